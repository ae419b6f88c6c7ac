// The one reader of JSON string escapes, shared by the text decoder and the
// SQL layer's tree reader: what each escape appends, and where a fault leaves
// the position (the decoder's error offsets are read from it).
#include <gtest/gtest.h>

#include <string>

#include "common/text.hpp"

namespace korvu {
namespace {

TEST(JsonEscape, ReadsEachEscapeAndStopsAtItsFault) {
    using F = JsonEscapeFault;
    struct Case {
        const char* after_backslash;
        F fault;
        const char* appended;
        std::size_t pos;  // where the reader stops
    };
    const Case cases[] = {
        {"n rest", F::none, "\n", 1},
        {"\"", F::none, "\"", 1},
        {"\\", F::none, "\\", 1},
        {"/", F::none, "/", 1},
        {"b", F::none, "\b", 1},
        {"f", F::none, "\f", 1},
        {"r", F::none, "\r", 1},
        {"t", F::none, "\t", 1},
        {"u0041x", F::none, "A", 5},
        {"u00e9", F::none, "\xC3\xA9", 5},
        {"u20AC", F::none, "\xE2\x82\xAC", 5},
        {"ud83d\\ude00!", F::none, "\xF0\x9F\x98\x80", 11},
        {"", F::truncated, "", 0},
        {"u12", F::truncated, "", 3},
        {"x", F::invalid, "", 0},
        {"u00g1", F::invalid, "", 3},
        {"udc00", F::lone_surrogate, "", 5},
        {"ud800\\u0041", F::lone_surrogate, "", 11},
        {"ud800", F::unpaired_high, "", 5},
        {"ud800x\\udc00", F::unpaired_high, "", 5},
        {"ud800\\ud", F::truncated, "", 8},
    };
    for (const auto& c : cases) {
        std::string out = "<";
        std::size_t pos = 0;
        const std::string text = c.after_backslash;
        EXPECT_EQ(read_json_escape(text, pos, out), c.fault) << text;
        EXPECT_EQ(out, std::string("<") + c.appended) << text;
        EXPECT_EQ(pos, c.pos) << text;
    }
}

}  // namespace
}  // namespace korvu
