// The LLM settings record read from the settings file's text and from a
// command's value: the defaults of a short object or array, the keys that
// refuse null, and integer widths.
#include <gtest/gtest.h>

#include "app/records/json_text.hpp"
#include "app/records/llm_forms.hpp"

namespace korvu::records {
namespace {

const std::string kFour = R"("provider":"openai","base_url":"b","model":"m","api_key":"")";

TEST(LlmConfigForm, ShortFormsTakeTheDefaults) {
    for (const std::string& text : {"{" + kFour + "}", std::string(R"(["openai","b","m",""])")}) {
        auto r = decode_text<LlmConfig>(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        LlmConfig want;
        want.provider = "openai";
        want.base_url = "b";
        want.model = "m";
        want.api_key = "";
        EXPECT_EQ(*r, want) << text;
        EXPECT_FALSE(r->planner_model);
        EXPECT_EQ(r->daily_budget_usd, 10.0);
        EXPECT_EQ(r->budget_alert_threshold, 0.8);
        EXPECT_EQ(r->per_query_max_tokens, 16000u);
        EXPECT_EQ(r->per_session_max_calls, 100u);
        EXPECT_FALSE(r->enforce_budget_hard_limit);
        EXPECT_TRUE(r->enable_prompt_cache);
        EXPECT_EQ(r->prompt_cache_ttl_seconds, 300u);
        EXPECT_TRUE(r->enable_context_reuse);
        EXPECT_EQ(r->context_reuse_ttl_seconds, 1800u);
        EXPECT_EQ(r->context_reuse_max_messages, 12u);
    }
}

TEST(LlmConfigForm, ValuesAndFaultsFromText) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    const std::vector<Case> cases = {
        {"{}", "missing field `provider` at line 1 column 2"},
        {R"({"provider":"p","base_url":"b","model":"m"})", "missing field `api_key` at line 1 column 43"},
        {"{" + kFour + R"(,"planner_model":null})", ""},
        {"{" + kFour + R"(,"enable_prompt_cache":null})",
         "invalid type: null, expected a boolean at line 1 column 87"},
        {"{" + kFour + R"(,"per_query_max_tokens":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 87"},
        {"{" + kFour + R"(,"per_session_max_calls":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 87"},
        {"{" + kFour + R"(,"per_session_max_calls":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 95"},
        {"{" + kFour + R"(,"per_session_max_calls":4294967295})", ""},
        {"{" + kFour + R"(,"daily_budget_usd":null})", "invalid type: null, expected f64 at line 1 column 84"},
        {"{" + kFour + R"(,"temperature":{"deep":[1,2,{"x":null}]}})", ""},
        {R"({"model":"a","model":"b"})", "duplicate field `model` at line 1 column 21"},
        {R"(["p","b","m"])", "invalid length 3, expected struct LlmConfig with 15 elements at line 1 column 13"},
        {"[]", "invalid length 0, expected struct LlmConfig with 15 elements at line 1 column 2"},
        {"null", "invalid type: null, expected struct LlmConfig at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"(["p","b","m","",null,1,0.5,1,1,true,false,1,false,1,1,"x"])",
         "trailing characters at line 1 column 55"},
    };
    for (const auto& c : cases) {
        auto r = decode_text<LlmConfig>(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

TEST(LlmConfigForm, ValuesReadAsGiven) {
    auto r = decode_text<LlmConfig>("{" + kFour + R"(,"planner_model":"small","daily_budget_usd":5,"enable_prompt_cache":false})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->planner_model, "small");
    EXPECT_EQ(r->daily_budget_usd, 5.0);
    EXPECT_FALSE(r->enable_prompt_cache);
    // Read from a value the same record refuses a surplus element by length.
    EXPECT_EQ(decode<LlmConfig>(Json::parse(R"(["p","b","m","",null,1,0.5,1,1,true,false,1,false,1,1,"x"])")).error(),
              "invalid length 16, expected fewer elements in array");
}

}  // namespace
}  // namespace korvu::records
