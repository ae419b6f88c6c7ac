#pragma once
#include <cstdint>

namespace korvu {

//! Unix time in milliseconds; a clock before 1970 reads as 0.
std::int64_t unix_millis_now();

}  // namespace korvu
