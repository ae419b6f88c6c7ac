#pragma once
// Time texts stored in the knowledge base beside SQLite's own CURRENT_TIMESTAMP.
#include <chrono>
#include <cstdint>
#include <string>

namespace korvu {

//! RFC 3339 UTC with the offset "+00:00" and fractions of a second only when
//! they are not zero (3, 6 or 9 digits), as "2024-05-01T08:30:00.250+00:00".
//! Expiry times of dry-run artifacts are written and compared in this form.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
//! The same text for `when` plus `plus_seconds`, computed in whole seconds so that
//! a date past the clock type's range (2262) is still written exactly.
std::string rfc3339_utc_after(std::chrono::system_clock::time_point when, std::int64_t plus_seconds);

}  // namespace korvu
