#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace korvu {
namespace {

std::string raw_string(std::string_view s) {
    std::string buf(json_string_bound(s.size()), '\0');
    buf.resize(static_cast<std::size_t>(write_json_string(buf.data(), s) - buf.data()));
    return buf;
}

std::string appended_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

// The raw cursor writer skips plain ASCII eight bytes at a time, so every
// kind of byte that needs care is tried at each offset of such a word, and
// at the end of the text where no whole word is left; the exact measure
// agrees with both.
TEST(JsonWriters, RawStringMatchesTheAppendedOne) {
    const std::vector<std::string> specials = {
        "\"", "\\", "\n", "\x01", "\x1f", std::string(1, '\0'), "\x7f", " ", "/",
        "\xC3\xA9",                      // two-byte sequence
        "\xE2\x82\xAC",                  // three-byte
        "\xF0\x9F\x98\x80",              // four-byte
        "\xFF", "\xC0\xAF", "\xE0\x80",  // ill-formed: stray byte, overlong
        "\xED\xA0\x80",                  // a surrogate
        "\xF4\x90\x80\x80",              // past U+10FFFF
        "\xE2\x82",                      // cut short
        "\x80\x80\x80",                  // continuation bytes alone
    };
    for (const auto& special : specials) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string s = std::string(before, 'a') + special + std::string(after, 'z');
                EXPECT_EQ(raw_string(s), appended_string(s)) << "special #" << (&special - specials.data())
                                                             << " after " << before << " bytes";
                EXPECT_EQ(json_string_size(s), appended_string(s).size())
                    << "special #" << (&special - specials.data()) << " after " << before << " bytes";
            }
        }
    }
    const std::string long_ascii(1000, 'q');
    EXPECT_EQ(raw_string(long_ascii), "\"" + long_ascii + "\"");
    EXPECT_EQ(raw_string(""), "\"\"");
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
    EXPECT_EQ(raw_string(all_bytes + all_bytes), appended_string(all_bytes + all_bytes));
    EXPECT_EQ(json_string_size(all_bytes + all_bytes), appended_string(all_bytes + all_bytes).size());
    // The worst case fills the bound exactly.
    const std::string controls(50, '\x02');
    EXPECT_EQ(raw_string(controls).size(), json_string_bound(controls.size()));
}

TEST(JsonWriters, RawNumberMatchesTheAppendedOne) {
    const double cases[] = {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 1e-5, 1.5e-5, 9.99999e-6, 1e-6, 123.456, -2.5e-3,
                            1e15, 1e16, 123456789012345.6, 1234567890123456.0, 1.5e20, -7.25e-300, 4.9e-324,
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), 0.30000000000000004,
                            std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double d : cases) {
        char buf[kJsonNumberBound];
        const std::string raw(buf, write_json_number(buf, d));
        std::string appended;
        append_json_number(appended, d);
        EXPECT_EQ(raw, appended) << d;
    }
}

// The digits-only path must give what reading the text as a double and
// writing that gives, wherever it answers at all; the texts that must take
// the double's way (exponents, 16+ significant digits, the edges of the
// positional range, not a plain decimal) answer nothing.
TEST(JsonWriters, DecimalTextMatchesItsDouble) {
    auto via_double = [](std::string_view text) {
        double d = 0;
        std::from_chars(text.data(), text.data() + text.size(), d);
        char buf[kJsonNumberBound];
        return std::string(buf, write_json_number(buf, d));
    };
    auto direct = [](std::string_view text) -> std::optional<std::string> {
        std::string buf(json_decimal_text_bound(text.size()), '\0');
        const char* end = write_json_decimal_text(buf.data(), text);
        if (!end) return std::nullopt;
        return buf.substr(0, static_cast<std::size_t>(end - buf.data()));
    };
    const std::pair<const char*, bool> cases[] = {
        {"0", true}, {"-0", true}, {"0.000", true}, {"-0.000", true}, {"007", true}, {"007.50", true},
        {"250", true}, {"0.5", true}, {"-1.25", true}, {"0.1", true}, {"0.00001", true}, {"-0.00001234", true},
        {"1000000000000000", true}, {"123456789012345", true}, {"12345678901234.5", true},
        {"0.123456789012345", true}, {"1.50000000000000000000000", true},
        {"0.000001", false}, {"10000000000000000", false}, {"1234567890123456", false},
        {"0.1234567890123456", false}, {"1e+16", false}, {"1.5e-06", false}, {"NaN", false}, {"Infinity", false},
        {"", false}, {"-", false}, {".5", false}, {"5.", false}, {"+5", false}, {"1.2.3", false}, {"1 ", false},
    };
    for (const auto& [text, fast] : cases) {
        const auto got = direct(text);
        EXPECT_EQ(got.has_value(), fast) << text;
        if (got) EXPECT_EQ(*got, via_double(text)) << text;
    }
    std::mt19937_64 random(20241219);
    auto digits = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + random() % 10);
        return s;
    };
    int answered = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string text = random() % 2 ? "-" : "";
        text += std::string(random() % 3, '0') + digits(1 + random() % 18);
        if (random() % 4) text += "." + std::string(random() % 6, '0') + digits(random() % 17 + 1) +
                                  std::string(random() % 3, '0');
        if (const auto got = direct(text)) {
            ++answered;
            ASSERT_EQ(*got, via_double(text)) << text;
        }
    }
    EXPECT_GT(answered, 10000);
}

}  // namespace
}  // namespace korvu
