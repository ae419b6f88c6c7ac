#pragma once
// The JSON reader of outcome payloads: member order kept, a key given twice
// keeps its last value, nesting bounded so hostile input cannot exhaust the
// stack. Failures carry the reader's message with its position.
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::outcome {

//! The one value of `text` (then only white space), or the reader's message.
Result<Json> read_json_value(std::string_view text);

}  // namespace korvu::outcome
