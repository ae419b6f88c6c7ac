#pragma once
// The pretty form of the one JSON writer: each key and array element on its
// own line, two spaces per level, ": " after a key, "[]" and "{}" for empty
// containers, no line break at the end. Scalars are written exactly as the
// compact writer (`to_json_text`) writes them.
#include <string>

#include "common/json.hpp"

namespace korvu::records {

std::string to_json_text_pretty(const Json& value);

}  // namespace korvu::records
