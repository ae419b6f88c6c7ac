/*
 * Checks the text forms of dates, timestamps and times of day against fixed strings. Dates are day
 * counts and timestamps are unit counts from 1970-01-01, both of which may be negative. The date
 * and timestamp functions return their text, while the time functions append to a string, so small
 * lambdas bring them to the same shape for one table.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/temporal_text.hpp"

namespace korvu {
namespace {

// Values at the edges that the engines' own casts rarely reach: day and second
// boundaries below zero, the era change, offsets with seconds.
TEST(TemporalText, EdgesOfTheCalendarAndTheClock) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::string text;
        const char* expected;
    };
    // Each lambda starts from an empty string because the append functions add to what is there.
    auto time = [](std::int64_t v) { std::string s; append_time_text(s, v); return s; };
    auto time_ns = [](std::int64_t v) { std::string s; append_time_ns_text(s, v); return s; };
    auto time_tz = [](std::int64_t v, std::int32_t off) { std::string s; append_time_tz_text(s, v, off); return s; };
    // Negative counts must round down to the day: -86401 seconds is two days back plus 86399
    // seconds, so 1969-12-30 23:59:59. There is no year zero, so day -719163, one before
    // 0001-01-01, is in 1 BC. The infinities are the type's maximum and its negation, not its
    // minimum. An offset is printed beside the time without shifting it: -29700 seconds gives
    // -08:15.
    const Case cases[] = {
        {date_text(0), "1970-01-01"},
        {date_text(-1), "1969-12-31"},
        {date_text(-719162), "0001-01-01"},
        {date_text(-719163), "0001-12-31 (BC)"},
        {date_text(-719528), "0001-01-01 (BC)"},
        {date_text(-719529), "0002-12-31 (BC)"},
        {date_text(11016), "2000-02-29"},
        {date_text(2932897), "10000-01-01"},
        {date_text(std::numeric_limits<std::int32_t>::max()), "infinity"},
        {date_text(-std::numeric_limits<std::int32_t>::max()), "-infinity"},
        {timestamp_text(-1, TimestampUnit::Micro), "1969-12-31 23:59:59.999999"},
        {timestamp_text(-86401, TimestampUnit::Second), "1969-12-30 23:59:59"},
        {timestamp_text(-1, TimestampUnit::Milli), "1969-12-31 23:59:59.999000"},
        {timestamp_text(1'000'000'001, TimestampUnit::Nano), "1970-01-01 00:00:01.000000001"},
        {timestamp_text(1'732'320'000'000'000, TimestampUnit::Micro), "2024-11-23 00:00:00"},
        {timestamp_text(1'732'320'000'000'000, TimestampUnit::Micro, true), "2024-11-23 00:00:00+00:00"},
        {timestamp_text(-62'135'596'800'000'001, TimestampUnit::Micro), "0001-12-31 (BC) 23:59:59.999999"},
        {timestamp_text(kMax, TimestampUnit::Nano), "infinity"},
        {timestamp_text(-kMax, TimestampUnit::Micro, true), "-infinity"},
        {time(0), "00:00:00"},
        {time(86'400'000'000), "24:00:00"},
        {time(3'723'000'001), "01:02:03.000001"},
        {time_ns(3'723'000'000'010), "01:02:03.000000010"},
        {time_tz(36'000'000'000, -(8 * 3600 + 15 * 60)), "10:00:00-08:15"},
        {time_tz(0, 5 * 3600 + 30 * 60 + 7), "00:00:00+05:30:07"},
        {time_tz(0, 0), "00:00:00+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace korvu
