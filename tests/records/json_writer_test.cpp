// The bytes of the one JSON writer: numbers, escapes, invalid UTF-8 and the
// pretty layout.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/records/json_text.hpp"
#include "app/records/json_writer.hpp"

namespace korvu {
namespace {

// Pins the exact text written for doubles, strings and the indented layout. Numbers and strings go
// through to_json_text and also through the append functions, which must leave the text already in
// the buffer alone. Finite numbers are parsed back as well, so the text has to carry enough digits
// to restore the same double.
TEST(JsonWriter, FloatForms) {
    // The pairs sit around the switch points: 0.00001 is still written plainly but 0.000001
    // becomes 1e-6, and 1e15 keeps its digits while 1e16 takes an exponent. Whole values in plain
    // form keep a .0, and NaN and infinity become null.
    const std::vector<std::pair<double, const char*>> cases = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {12.0, "12.0"}, {-3.5, "-3.5"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},
        {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1.5e20, "1.5e+20"}, {250.0, "250.0"}, {12.34, "12.34"},
        {0.00123, "0.00123"}, {0.1 + 0.2, "0.30000000000000004"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"}, {123456789012345.6, "123456789012345.6"},
        {std::numeric_limits<double>::quiet_NaN(), "null"}, {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(to_json_text(Json(value)), text) << value;
        // The primitive appends to what the buffer already holds.
        std::string appended = "[";
        append_json_number(appended, value);
        EXPECT_EQ(appended, std::string("[") + text) << value;
        if (std::isfinite(value)) {
            auto back = records::parse_json_text(text);
            ASSERT_TRUE(back) << text;
            // -0.0 equals 0.0 in this comparison, so a lost sign shows in the text checks above,
            // not here.
            EXPECT_EQ(back->get<double>(), value) << text;
        }
    }
}

TEST(JsonWriter, StringsAndStructure) {
    Json v = Json::object();
    v["z"] = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9";
    v["a"] = Json::array({1, -2, nullptr, true});
    v["m"] = Json::object();
    // Members come out in insertion order z, a, m, and the byte 7F is left unescaped.
    EXPECT_EQ(to_json_text(v),
              "{\"z\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\",\"a\":[1,-2,null,true],\"m\":{}}");
    // Each ill-formed part of the UTF-8 becomes one replacement character.
    EXPECT_EQ(to_json_text(Json(std::string("a\xFF" "b\xE2\x82" "c\xED\xA0\x80"))),
              "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
    // The length of 4 takes in the quote. The byte C3 alone is replaced, because the bracket after
    // it cannot continue the sequence and is kept.
    std::string appended = "k:";
    append_json_string(appended, std::string_view("t\xC3(\"", 4));
    EXPECT_EQ(appended, "k:\"t\xEF\xBF\xBD(\\\"\"");
}

TEST(JsonWriter, PrettyLayout) {
    Json v = Json::object();
    // Empty containers stay on one line as [] and {}, even inside an indented parent.
    v["tables"] = Json::array({Json{{"name", "t"}, {"columns", Json::array()}}});
    v["e"] = Json::object();
    v["n"] = 1.0;
    EXPECT_EQ(records::to_json_text_pretty(v),
              "{\n  \"tables\": [\n    {\n      \"name\": \"t\",\n      \"columns\": []\n    }\n  ],\n"
              "  \"e\": {},\n  \"n\": 1.0\n}");
    EXPECT_EQ(records::to_json_text_pretty(Json(3)), "3");
}

}  // namespace
}  // namespace korvu
