#pragma once
// How analysis code reads a cell: its text form and, when it has one, its
// numeric value. Forecasting and profiling share these so that a number
// written as text counts the same way in both.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace korvu::analytics {

//! A whole text read as a real: optional sign, digits, optional fraction and
//! exponent, or the words inf, infinity and nan in any letter case. Leading or
//! trailing blanks, hexadecimal forms and anything else give none.
std::optional<double> parse_real_text(std::string_view text);

//! A JSON number as a real, a string whose whole text is a real, else none.
std::optional<double> numeric_cell(const Json& cell);

//! The string itself for a JSON string, else the compact JSON text.
std::string cell_text(const Json& cell);

}  // namespace korvu::analytics
