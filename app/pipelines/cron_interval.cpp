/*
 * Splits the text on whitespace and matches its first five fields against a few fixed shapes;
 * further fields are ignored. The minute field is judged first and can settle the answer alone,
 * then the hour step, then the day, month and weekday. A shape that fits none of these gives
 * kFallbackMinutes.
 */
#include "app/pipelines/cron_interval.hpp"

#include <charconv>
#include <limits>
#include <optional>

#include "common/text.hpp"

namespace korvu {
namespace {

constexpr std::int64_t kFallbackMinutes = 60;

// Base-10 signed 64-bit: one optional sign, then digits only.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a minus but no plus.
    std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return v;
}

// The N of a "*/N" step field.
std::optional<std::int64_t> step_of(std::string_view field) {
    if (field.size() < 2 || !field.starts_with("*/")) return std::nullopt;
    return parse_i64(field.substr(2));
}

std::int64_t hours_to_minutes(std::int64_t hours) {
    std::int64_t out = 0;
    // A product too large for 64 bits is pinned to the end on its own side, since signed overflow
    // would be undefined.
    if (!__builtin_mul_overflow(hours, 60, &out)) return out;
    return hours < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

std::int64_t cron_interval_minutes(std::string_view cron) {
    const auto fields = split_unicode_ws(cron);
    if (fields.size() < 5) return kFallbackMinutes;
    const std::string_view minute = fields[0], hour = fields[1], day = fields[2], month = fields[3],
                           weekday = fields[4];
    if (minute.size() >= 2) {
        auto n = step_of(minute);
        if (!n) return kFallbackMinutes;
        return *n < 1 ? 1 : *n;
    }
    if (minute != "0") return kFallbackMinutes;
    if (auto n = step_of(hour)) return hours_to_minutes(*n);
    if (day == "*" && month == "*") return weekday == "*" ? 1440 : 10080;
    return kFallbackMinutes;
}

}  // namespace korvu
