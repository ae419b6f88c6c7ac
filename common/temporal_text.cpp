/*
 * Writes day counts and clock counts as text at a raw cursor, each step returning the end of what
 * it wrote. A timestamp is split by floor division into days, second of day and fraction, which
 * the date and clock helpers then write in turn. The append forms run a write form on a stack
 * buffer and copy the result, and the string forms wrap those. The write forms neither check their
 * room nor add a terminator, so the caller provides kTemporalTextBound bytes.
 */
#include "common/temporal_text.hpp"

#include <cstring>
#include <limits>
#include <string_view>

namespace korvu {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;
constexpr std::int64_t kNanosPerDay = kMicrosPerDay * 1000;

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count; exact for every 64-bit day count
// an engine can hold (the 400-year era keeps the arithmetic non-negative).
Civil civil_from_days(std::int64_t z) {
    // Moves the origin to 0000-03-01, so a leap day comes last in its counted year. Day 0 becomes
    // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives 1 January of 1969 + 1.
    z += 719468;
    // Division truncates toward zero, so a negative count is lowered first: z = -1 gives era -1
    // and doe 146096, not a negative remainder.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that what is left divides evenly by 365; the
    // result stays within 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, where each run of five has 153 days.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the counted year that began the March before.
    return {m <= 2 ? y + 1 : y, m, d};
}

// Fills the buffer from its end, then pads with zeros up to `width`; a longer number is written
// whole, and zero still gives one digit.
char* put_digits(char* p, std::uint64_t v, int width) {
    char buf[24];
    char* end = buf + sizeof buf;
    char* q = end;
    do {
        *--q = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (end - q < width) *--q = '0';
    std::memcpy(p, q, static_cast<std::size_t>(end - q));
    return p + (end - q);
}

// `v` must be below 100, or the first character is no digit.
void put2(char* at, unsigned v) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
}

char* put_text(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// "YYYY-MM-DD" and the era suffix " (BC)" when the year is before 1.
char* put_civil(char* p, std::int64_t days) {
    const Civil c = civil_from_days(days);
    // Year 0 is 1 BC and year -43 is 44 BC.
    const bool bc = c.year <= 0;
    const std::int64_t year = bc ? 1 - c.year : c.year;
    if (year <= 9999) {  // the common width, written in one piece
        put2(p, static_cast<unsigned>(year / 100));
        put2(p + 2, static_cast<unsigned>(year % 100));
        p += 4;
    } else {
        p = put_digits(p, static_cast<std::uint64_t>(year), 4);
    }
    p[0] = '-';
    put2(p + 1, c.month);
    p[3] = '-';
    put2(p + 4, c.day);
    p += 6;
    return bc ? put_text(p, " (BC)") : p;
}

// "HH:MM:SS" and the fraction of `sub` units of `digits` digits when non-zero.
char* put_clock(char* p, std::int64_t seconds, std::int64_t sub, int digits) {
    put2(p, static_cast<unsigned>(seconds / 3600));
    p[2] = ':';
    put2(p + 3, static_cast<unsigned>(seconds / 60 % 60));
    p[5] = ':';
    put2(p + 6, static_cast<unsigned>(seconds % 60));
    p += 8;
    if (sub != 0) {
        *p++ = '.';
        // The padding holds the fraction's value: 5000 microseconds must read ".005000", not
        // ".5000".
        p = put_digits(p, static_cast<std::uint64_t>(sub), digits);
    }
    return p;
}

char* put_offset(char* p, std::int32_t offset_seconds) {
    *p++ = offset_seconds < 0 ? '-' : '+';
    // Widened before negating, because the lowest 32-bit value has no positive counterpart. An
    // offset of -19800 gives "-05:30".
    const std::int64_t a = offset_seconds < 0 ? -static_cast<std::int64_t>(offset_seconds) : offset_seconds;
    p = put_digits(p, static_cast<std::uint64_t>(a / 3600), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<std::uint64_t>(a / 60 % 60), 2);
    if (a % 60 != 0) {
        *p++ = ':';
        p = put_digits(p, static_cast<std::uint64_t>(a % 60), 2);
    }
    return p;
}

// Floor division that keeps the remainder non-negative (times before 1970).
std::int64_t floor_div(std::int64_t a, std::int64_t b, std::int64_t& rem) {
    // `b` must be positive. For -1 over 86400, the quotient 0 and remainder -1 become -1 and
    // 86399.
    std::int64_t q = a / b;
    rem = a % b;
    if (rem < 0) {
        rem += b;
        --q;
    }
    return q;
}

}  // namespace

char* write_date_text(char* p, std::int32_t days) {
    // The largest value and its negation stand for the infinities, so they are caught before any
    // calendar arithmetic; the lowest value, one further down, is written as an ordinary date.
    if (days == std::numeric_limits<std::int32_t>::max()) return put_text(p, "infinity");
    if (days == -std::numeric_limits<std::int32_t>::max()) return put_text(p, "-infinity");
    return put_civil(p, days);
}

char* write_time_text(char* p, std::int64_t micros) {
    std::int64_t rem = 0;
    // Dividing by one more than a day keeps 86400000000 as it is, which prints "24:00:00"; one
    // microsecond more wraps to "00:00:00". Only the remainder is used.
    floor_div(micros, kMicrosPerDay + 1, rem);  // 24:00:00 is a valid time of day
    return put_clock(p, rem / 1'000'000, rem % 1'000'000, 6);
}

char* write_time_ns_text(char* p, std::int64_t nanos) {
    std::int64_t rem = 0;
    floor_div(nanos, kNanosPerDay + 1, rem);
    return put_clock(p, rem / 1'000'000'000, rem % 1'000'000'000, 9);
}

char* write_time_tz_text(char* p, std::int64_t micros, std::int32_t offset_seconds) {
    return put_offset(write_time_text(p, micros), offset_seconds);
}

char* write_timestamp_text(char* p, std::int64_t value, TimestampUnit unit, bool utc_offset) {
    if (value == std::numeric_limits<std::int64_t>::max()) return put_text(p, "infinity");
    if (value == -std::numeric_limits<std::int64_t>::max()) return put_text(p, "-infinity");
    std::int64_t per_second = 1;
    int digits = 0;
    switch (unit) {
        case TimestampUnit::Second: break;
        case TimestampUnit::Milli: per_second = 1'000, digits = 3; break;
        case TimestampUnit::Micro: per_second = 1'000'000, digits = 6; break;
        case TimestampUnit::Nano: per_second = 1'000'000'000, digits = 9; break;
    }
    std::int64_t sub = 0, second_of_day = 0;
    // Both splits round down, so times before 1970 keep a forward-running clock: -1 millisecond is
    // second -1 with 999 left, then day -1 with second 86399, written "1969-12-31
    // 23:59:59.999000".
    const std::int64_t seconds = floor_div(value, per_second, sub);
    const std::int64_t days = floor_div(seconds, 86'400, second_of_day);
    // Milliseconds are written with the microsecond width, as every other
    // timestamp below a nanosecond is.
    if (unit == TimestampUnit::Milli) sub *= 1000, digits = 6;
    p = put_civil(p, days);
    *p++ = ' ';
    p = put_clock(p, second_of_day, sub, digits);
    // Only adds the suffix; the clock is not shifted.
    return utc_offset ? put_text(p, "+00:00") : p;
}

void append_date_text(std::string& out, std::int32_t days) {
    char b[kTemporalTextBound];
    // The returned end marks the length, so the buffer needs no terminator.
    out.append(b, write_date_text(b, days));
}

void append_time_text(std::string& out, std::int64_t micros) {
    char b[kTemporalTextBound];
    out.append(b, write_time_text(b, micros));
}

void append_time_ns_text(std::string& out, std::int64_t nanos) {
    char b[kTemporalTextBound];
    out.append(b, write_time_ns_text(b, nanos));
}

void append_time_tz_text(std::string& out, std::int64_t micros, std::int32_t offset_seconds) {
    char b[kTemporalTextBound];
    out.append(b, write_time_tz_text(b, micros, offset_seconds));
}

void append_timestamp_text(std::string& out, std::int64_t value, TimestampUnit unit, bool utc_offset) {
    char b[kTemporalTextBound];
    out.append(b, write_timestamp_text(b, value, unit, utc_offset));
}

std::string date_text(std::int32_t days) {
    std::string out;
    append_date_text(out, days);
    return out;
}

std::string timestamp_text(std::int64_t value, TimestampUnit unit, bool utc_offset) {
    std::string out;
    append_timestamp_text(out, value, unit, utc_offset);
    return out;
}

}  // namespace korvu
