#pragma once
// The one form of an SCD template: a JSON object or free SQL-like text with
// declarations (TYPE SCD1, BUSINESS KEY (...), TRACKED COLUMNS (...),
// VALID_FROM x, VALID_TO y, CURRENT_FLAG z), both normalized to one document.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace korvu {

//! The normalized template document (two-space indented JSON); the SQL form
//! keeps its trimmed source text as `source_sql`. Errors carry the user-facing
//! message alone.
Result<std::string> validate_scd_template(std::string_view payload);

}  // namespace korvu
