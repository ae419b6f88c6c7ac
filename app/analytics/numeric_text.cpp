/*
 * Turns JSON cells into numbers and text. A number cell is converted directly, while a string must
 * first pass a hand-written grammar scan and only then reaches std::from_chars, so the accepted
 * spellings are decided here. No state is kept between calls.
 */
#include "app/analytics/numeric_text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/text.hpp"

namespace korvu::analytics {

std::optional<double> parse_real_text(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    const std::string lower = ascii_lower(body);
    if (lower == "inf" || lower == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] [(e|E) [sign] digits], with at least one digit in the
    // mantissa; "1." and ".5" are numbers, "." and "e5" are not.
    std::size_t i = 0, mantissa_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++mantissa_digits;
    }
    // Also stops a second sign: "+-5" leaves "-5", which from_chars would accept.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Leftover characters, such as the x in "0x10", reject the whole text.
    if (i != body.size()) return std::nullopt;

    double value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // from_chars leaves value unchanged when out of range, so it must be set here.
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as a float parser does.
        bool tiny = lower.find("e-") != std::string::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    // The sign returns last: "-1e999" overflows to infinity and comes back as negative infinity.
    return negative ? -value : value;
}

// The result may be NaN or infinite, so callers needing finite numbers must check.
std::optional<double> numeric_cell(const Json& cell) {
    if (cell.is_number()) return cell.get<double>();
    if (cell.is_string()) return parse_real_text(cell.get_ref<const std::string&>());
    return std::nullopt;
}

std::string cell_text(const Json& cell) {
    // Returned directly, since JSON text would add quotes and escapes.
    if (cell.is_string()) return cell.get<std::string>();
    return to_json_text(cell);
}

}  // namespace korvu::analytics
