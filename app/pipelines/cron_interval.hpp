#pragma once
// The scheduler's look-back window of a five-field cron text. The scheduler
// does not evaluate calendars: a few common shapes give their interval, every
// other text an hour.
#include <cstdint>
#include <string_view>

namespace korvu {

//! Minutes: "*/N ..." gives N (at least 1), "0 */N ..." N hours (as written,
//! so 0 and negative steps stay), "0 h * * *" a day, "0 h * * d" a week,
//! anything else 60. Unbounded: callers turning it into a span must cope.
std::int64_t cron_interval_minutes(std::string_view cron);

}  // namespace korvu
