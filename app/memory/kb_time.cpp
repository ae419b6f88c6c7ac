/*
 * Turns clock times into UTC text by splitting each into whole seconds and a fraction in
 * nanoseconds, which one shared formatter joins again.
 */
#include "app/memory/kb_time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace korvu {

namespace {

std::string format_rfc3339(std::time_t t, std::int64_t nanos) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos != 0) {
        // Picks the shortest of three widths that loses nothing: 250000000 ns gives ".250",
        // 1234000 gives ".001234" and 1500 gives ".000001500".
        if (nanos % 1000000 == 0) out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0) out += fmt::format(".{:06}", nanos / 1000);
        else out += fmt::format(".{:09}", nanos);
    }
    out += "+00:00";
    return out;
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Rounding down keeps the fraction non-negative before 1970 too: -0.25 s becomes second -1
    // plus 750000000 ns.
    auto secs = floor<seconds>(when);
    return format_rfc3339(system_clock::to_time_t(secs), duration_cast<nanoseconds>(when - secs).count());
}

std::string rfc3339_utc_after(std::chrono::system_clock::time_point when, std::int64_t plus_seconds) {
    using namespace std::chrono;
    auto secs = floor<seconds>(when);
    const std::time_t t = static_cast<std::time_t>(secs.time_since_epoch().count() + plus_seconds);
    return format_rfc3339(t, duration_cast<nanoseconds>(when - secs).count());
}

}  // namespace korvu
