#pragma once
// Parsing JSON text into a value with the strict rules of record reading: a key
// that stands twice in one object is an error ("duplicate field `k`"), as is
// anything but white space after the value, and nesting deeper than 128.
#include <string_view>

#include "app/records/decode.hpp"

namespace korvu::records {

inline constexpr int kMaxJsonDepth = 128;

//! The parsed value, or the error text ending in " at line L column C".
Decoded<Json> parse_json_text(std::string_view text);

}  // namespace korvu::records
