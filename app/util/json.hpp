#pragma once
// The one JSON value type of the code: insertion-ordered, because key order is
// part of every record's written form.
#include <nlohmann/json.hpp>
#include <string>

namespace korvu {

using Json = nlohmann::ordered_json;

//! Compact JSON text: no whitespace, invalid UTF-8 replaced (never throws),
//! non-finite numbers as null, floats always with a fraction or exponent.
std::string to_json_text(const Json& value);

}  // namespace korvu
