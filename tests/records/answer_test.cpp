// Command answers: the direct writer gives the same bytes as writing the
// record's JSON value, absent and empty results, rejections, and a failing
// writer.
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/records/answer.hpp"
#include "app/records/json_text.hpp"

namespace korvu {

// Checks how a command's result becomes answer text and a success flag. This sample record mixes
// text, numbers, a map, a list and raw JSON, and its one declaration serves both ways of writing
// that are compared: straight to text, and through a JSON value. A second type has a writer that
// throws, to show what is left of an answer when writing breaks off. Further tests cover plain
// values and the outcomes of a command body, where failures give their message as the text.
struct AnswerSample {
    std::string name;
    std::optional<std::string> note;
    // Declared with omit_when_absent, so its key disappears when there is no value, whereas an
    // absent note is written as null.
    std::optional<std::string> hidden;
    double score = 0.0;
    float weight = 0.0f;
    std::int64_t count = 0;
    std::uint64_t size = 0;
    std::map<std::string, std::string> tags;
    std::vector<std::optional<bool>> flags;
    Json raw;

    // The order of the fields here is the order of the keys in the text.
    static constexpr auto record_decl() {
        using records::field;
        using R = AnswerSample;
        return records::record<R>("AnswerSample", field("name", &R::name), field("note", &R::note),
                                  field("hidden", &R::hidden).defaulted().omit_when_absent(),
                                  field("score", &R::score), field("weight", &R::weight), field("count", &R::count),
                                  field("size", &R::size), field("tags", &R::tags), field("flags", &R::flags),
                                  field("raw", &R::raw));
    }
};

//! A value whose writing fails halfway, as no real record's can.
struct Unwritable {
    int n = 0;
};

namespace records {
// The specialization has to be declared before the tests that write this type, or the general
// template would be chosen for it.
template <>
struct Writer<Unwritable> {
    // Adds text before it throws, so the buffer holds half an object at the moment of failure.
    static void write(std::string& out, const Unwritable&) {
        out += "{\"partial\":";
        throw std::runtime_error("key must be a string");
    }
};
}  // namespace records

namespace {

using records::Answer;
using records::write_answer;

TEST(CompactWriter, BytesEqualTheRecordsJsonValueWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<AnswerSample> cases;
    cases.push_back({});
    // Covers the characters that need escaping, control bytes and a two-byte letter. 0.1 + 0.2
    // needs all its digits, as 0.30000000000000004, and the size is the largest 64-bit value,
    // which a signed integer could not hold.
    cases.push_back({"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", "n", "h", 0.1 + 0.2, 0.1f, -5, 18446744073709551615ull,
                     {{"b", "2"}, {"a", "1"}, {"\xC3\xA9", "3"}, {"B", "0"}},
                     {true, std::nullopt, false},
                     Json::parse(R"({"z":1,"a":[1.5,null,{"y":"x"}],"m":{}})")});
    // Broken UTF-8: a stray byte, a cut-off three-byte sequence and an encoded surrogate, then a
    // valid four-byte character. The literal is split because b and c are hex digits and would
    // otherwise be read as part of the escape before them.
    cases.push_back({"a\xFF" "b\xE2\x82" "c\xED\xA0\x80" "\xF0\x9F\x98\x80", std::nullopt, std::nullopt, nan, 1e30f, 0,
                     0, {}, {}, Json(inf)});
    // Number limits: a large round real, negative zero, the smallest signed integer and the
    // smallest positive double.
    cases.push_back({"", std::nullopt, "", 1e16, -0.0f, std::numeric_limits<std::int64_t>::min(), 1, {}, {},
                     Json(5e-324)});
    for (const auto& sample : cases) {
        const std::string direct = records::to_text(sample);
        EXPECT_EQ(direct, to_json_text(records::encode(sample)));
        auto answer = write_answer(sample);
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.text, direct);
        // Two equal texts could both be broken, so the result also has to parse as JSON.
        EXPECT_TRUE(records::parse_json_text(direct)) << direct;
    }
}

TEST(CompactWriter, ExactBytesOfOneRecord) {
    // The absent hidden member leaves no key in the text, and 250.0 keeps its decimal part.
    AnswerSample s{"x", std::nullopt, std::nullopt, 250.0, 0.5f, 3, 4, {{"b", "2"}, {"a", "1"}}, {true}, nullptr};
    EXPECT_EQ(records::to_text(s),
              R"({"name":"x","note":null,"score":250.0,"weight":0.5,"count":3,"size":4,"tags":{"a":"1","b":"2"},)"
              R"("flags":[true],"raw":null})");
    // Map keys in ascending byte order: upper case, then lower case, then non-ASCII.
    const std::map<std::string, std::string> tags = {{"\xC3\xA9", "3"}, {"b", "2"}, {"B", "1"}};
    EXPECT_EQ(records::to_text(tags), "{\"B\":\"1\",\"b\":\"2\",\"\xC3\xA9\":\"3\"}");
}

// A 32-bit float is written in its own shortest form, in the value and the text alike.
TEST(CompactWriter, Float32ShortestForm) {
    // Includes the largest float and a small one: a positive exponent is written with its plus
    // sign, as in e+38. Infinity and NaN become null.
    const std::vector<std::pair<float, const char*>> cases = {
        {0.1f, "0.1"}, {0.5f, "0.5"}, {1.0f, "1.0"}, {3.4028235e38f, "3.4028235e+38"}, {1e-7f, "1e-7"},
        {-2.75f, "-2.75"}, {std::numeric_limits<float>::infinity(), "null"}, {std::nanf(""), "null"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(records::to_text(value), text) << value;
        EXPECT_EQ(to_json_text(records::encode(value)), text) << value;
    }
}

TEST(WriteAnswer, ResultKinds) {
    struct Case {
        const char* what;
        Answer answer;
        const char* text;
    };
    // An absent record and a command without a result both give null, and both count as success.
    // The pair is written as an array of two elements.
    const std::vector<Case> cases = {
        {"empty list", write_answer(std::vector<AnswerSample>{}), "[]"},
        {"absent optional record", write_answer(std::optional<AnswerSample>{}), "null"},
        {"command without result", records::write_answer_nothing(), "null"},
        {"text", write_answer(std::string("say \"hi\"\\\nbye")), R"("say \"hi\"\\\nbye")"},
        {"boolean", write_answer(true), "true"},
        {"non-finite float", write_answer(std::numeric_limits<double>::infinity()), "null"},
        {"draft pair", write_answer(std::pair<std::string, std::vector<std::string>>{"{}", {}}), R"(["{}",[]])"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.answer.ok) << c.what;
        EXPECT_EQ(c.answer.text, c.text) << c.what;
    }
}

TEST(WriteAnswer, BodyOutcomes) {
    // The text is the outer context alone; the inner "cause" does not reach the answer.
    auto rejected = records::answer_of(Result<AnswerSample>(fail(Error("cause").context("workspace not found"))));
    EXPECT_FALSE(rejected.ok);
    EXPECT_EQ(rejected.text, "workspace not found");

    auto nothing = records::answer_of(Result<void>{});
    EXPECT_TRUE(nothing.ok);
    EXPECT_EQ(nothing.text, "null");
    auto failed_void = records::answer_of(Result<void>(fail("Knowledge base not initialized")));
    EXPECT_FALSE(failed_void.ok);
    EXPECT_EQ(failed_void.text, "Knowledge base not initialized");

    // Success without a value is not a failure: the flag stays true and the text is null.
    auto absent = records::answer_of(Result<std::optional<AnswerSample>>(std::nullopt));
    EXPECT_TRUE(absent.ok);
    EXPECT_EQ(absent.text, "null");

    auto list = records::answer_of(Result<std::vector<std::int64_t>>(std::vector<std::int64_t>{1, -2}));
    EXPECT_EQ(list.text, "[1,-2]");
}

TEST(WriteAnswer, WriterFailureDropsThePartialText) {
    // The exception does not leave write_answer. It becomes a failed answer whose text is just the
    // message with its prefix, without the half-written object.
    auto answer = write_answer(Unwritable{});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "JSON error: key must be a string");
    // A failure inside a list discards the whole answer, including the opening bracket.
    auto nested = write_answer(std::vector<Unwritable>{{}, {}});
    EXPECT_FALSE(nested.ok);
    EXPECT_EQ(nested.text, "JSON error: key must be a string");
}

}  // namespace
}  // namespace korvu
