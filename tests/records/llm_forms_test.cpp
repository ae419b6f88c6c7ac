// The LLM settings record read from the settings file's text and from a
// command's value (the defaults of a short object or array, the keys that
// refuse null, integer widths), the SQL critic's verdict and the analysis route.
#include <gtest/gtest.h>

#include "app/records/json_text.hpp"
#include "app/records/llm_forms.hpp"

namespace korvu::records {
namespace {

// The four members a settings object must have, without braces, so that a test can append more
// members and close the object itself. The tests around it read the LLM records from text with
// decode_text, whose errors end in a line and column, and from parsed values with decode, whose
// errors carry no position. Later tests cover the critic's verdict, the analysis route and the
// forms written for the page and the settings file. The columns expected below depend on this
// string's length of 59 characters, so editing it shifts them.
const std::string kFour = R"("provider":"openai","base_url":"b","model":"m","api_key":"")";

// The object and the array form must give the same record when only the four required members are
// present.
TEST(LlmConfigForm, ShortFormsTakeTheDefaults) {
    for (const std::string& text : {"{" + kFour + "}", std::string(R"(["openai","b","m",""])")}) {
        auto r = decode_text<LlmConfig>(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        // Starts from the record's own initial values, so just the four given members are set.
        // Comparing whole records also covers members without a line of their own below, such as
        // enable_model_routing.
        LlmConfig want;
        want.provider = "openai";
        want.base_url = "b";
        want.model = "m";
        want.api_key = "";
        EXPECT_EQ(*r, want) << text;
        EXPECT_FALSE(r->planner_model);
        // The numbers are spelled out because the comparison with want cannot notice a changed
        // default: both sides would move together.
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
    // For a wrong value the column is that of its last character. An opening brace and kFour take
    // 60 columns, then a comma, the quoted enable_prompt_cache (21) and a colon reach 83, so null
    // ends at 87. A missing field is reported at the closing brace. The counts are unsigned 32-bit
    // numbers: 4294967295 reads and 4294967296 does not. Null is accepted for planner_model but
    // refused by the switches and budgets tried here, and an unknown key is skipped with its whole
    // nested value.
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
        {R"(["p","b","m"])", "invalid length 3, expected struct LlmConfig with 16 elements at line 1 column 13"},
        {"[]", "invalid length 0, expected struct LlmConfig with 16 elements at line 1 column 2"},
        {"null", "invalid type: null, expected struct LlmConfig at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        // The settings file's sixteenth member is the routing switch.
        {R"(["p","b","m","",null,1,0.5,1,1,true,false,1,false,1,1,true])", ""},
        {R"(["p","b","m","",null,1,0.5,1,1,true,false,1,false,1,1,true,"x"])",
         "trailing characters at line 1 column 60"},
    };
    for (const auto& c : cases) {
        auto r = decode_text<LlmConfig>(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << r.error();
        } else {
            // Stops the test if the read succeeded, so that error() is asked of a failed result
            // alone.
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

TEST(LlmConfigForm, ValuesReadAsGiven) {
    // The budget is written as the integer 5 on purpose: a floating point member takes an integer,
    // while the reverse, 1.5 for a token count, is refused above.
    auto r = decode_text<LlmConfig>("{" + kFour + R"(,"planner_model":"small","daily_budget_usd":5,"enable_prompt_cache":false})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->planner_model, "small");
    EXPECT_EQ(r->daily_budget_usd, 5.0);
    EXPECT_FALSE(r->enable_prompt_cache);
    // Read from a value the same record refuses a surplus element by length.
    EXPECT_EQ(decode<LlmConfig>(Json::parse(R"(["p","b","m","",null,1,0.5,1,1,true,false,1,false,1,1,true,"x"])")).error(),
              "invalid length 17, expected fewer elements in array");
}

// Runs raw model answers through extract_json_object, which has to find the verdict among prose
// and code fences and gives an empty result, not an error, when it cannot.
TEST(CriticVerdictForm, ExtractedFromTheCriticsAnswer) {
    struct Case {
        const char* answer;
        std::optional<std::string> verdict;
        // Compared just when a verdict is found; the rows without one carry 0 as a filler.
        std::size_t reasons;
    };
    // A bare object is read, and so is the content of a fence with or without the json tag, even
    // if the closing fence is absent. Words after the object inside the fence spoil the read. An
    // array is accepted inside a fence but not bare, and a fourth element is one more than the
    // record has members.
    const Case cases[] = {
        {R"({"verdict":"ok","reasons":[]})", "ok", 0},
        {"Here is my review.\n```json\n{\"verdict\":\"revise\",\"reasons\":[\"missing filter\"]}\n```", "revise", 1},
        {"Review:\n```json\n{\"verdict\":\"pass\",\"reasons\":[]}\n", "pass", 0},
        {"```\n{\"verdict\":\"ok\",\"reasons\":[],\"repair_hint\":\"h\"}\n```", "ok", 0},
        {"verdict: ok", std::nullopt, 0},
        {"```json\n{\"verdict\":\"ok\",\"reasons\":[]} and more words\n```", std::nullopt, 0},
        {"", std::nullopt, 0},
        // The record reader's rules: reasons default to empty, the array form
        // reads in member order, a missing verdict, a wrong type or a duplicate
        // member gives nothing.
        {R"({"verdict":"revise"})", "revise", 0},
        {"```json\n[\"revise\",[\"a\",\"b\"],null]\n```", "revise", 2},
        {"```json\n[\"ok\"]\n```", "ok", 0},
        {"```json\n[]\n```", std::nullopt, 0},
        {"```json\n[\"ok\",[],null,1]\n```", std::nullopt, 0},
        {R"(["ok",[]])", std::nullopt, 0},  // neither a brace nor a fence
        {R"({"reasons":[]})", std::nullopt, 0},
        {R"({"verdict":"ok","reasons":"none"})", std::nullopt, 0},
        {R"({"verdict":"ok","repair_hint":3})", std::nullopt, 0},
        {R"({"verdict":"ok","verdict":"revise"})", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto v = extract_json_object(c.answer);
        // After this check both sides either hold a verdict or do not, which is what allows
        // *c.verdict to be read below.
        ASSERT_EQ(v.has_value(), c.verdict.has_value()) << c.answer;
        if (v) {
            EXPECT_EQ(v->verdict, *c.verdict);
            EXPECT_EQ(v->reasons.size(), c.reasons);
        }
    }
    // Letter case is ignored for ok, approve and pass. The extra parentheses keep the commas in
    // the braces from splitting the macro's argument.
    for (const char* pass : {"OK", "Approve", "PASS", "ok"}) EXPECT_TRUE((CriticVerdict{pass, {}, {}}.is_pass())) << pass;
    // The whole word has to match: a leading space or a longer form such as approved does not
    // pass, and neither does an empty verdict.
    for (const char* no : {" ok", "approved", "yes", ""}) EXPECT_FALSE((CriticVerdict{no, {}, {}}.is_pass())) << no;
}

// Reads the verdict directly with decode_text, so the reasons behind the empty results of the
// extraction test become visible as messages.
TEST(CriticVerdictForm, ErrorsOfTheReader) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Leaving reasons out is fine, but an explicit null is refused. A fault inside the list is
    // placed at the element itself: in the fourth text the number 1 stands at column 32.
    for (const auto& c : {
             Case{"{}", "missing field `verdict` at line 1 column 2"},
             Case{"[]", "invalid length 0, expected struct CriticVerdict with 3 elements at line 1 column 2"},
             Case{R"({"verdict":"ok","reasons":null})", "invalid type: null, expected a sequence at line 1 column 30"},
             Case{R"({"verdict":"ok","reasons":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 32"},
             Case{R"("pass")", "invalid type: string \"pass\", expected struct CriticVerdict at line 1 column 6"},
         }) {
        auto r = decode_text<CriticVerdict>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    // A null repair_hint reads the same as an absent one, and the unknown member other is skipped
    // together with its nested array.
    auto hint = decode_text<CriticVerdict>(R"({"verdict":"revise","repair_hint":null,"other":{"x":[1]}})");
    ASSERT_TRUE(hint) << hint.error();
    EXPECT_EQ(*hint, (CriticVerdict{"revise", {}, std::nullopt}));
    EXPECT_FALSE(hint->is_pass());
}

// Writes a route, compares the text byte for byte, then reads that text and writes it again. The
// second comparison shows that nothing is lost or reordered on the way back.
TEST(AnalysisExecutionPlanForm, WrittenInOrderAndReadBack) {
    AnalysisRoute route;
    route.lane = "forecast";
    route.primary_reason = "trend";
    route.reasons = {"trend", "time column"};
    route.recommended_horizon = 6;
    // Given as parsed JSON, so the call's own key order and its explicit null must survive into
    // the output.
    route.planned_tools = {Json::parse(R"({"tool":"generate_sql","rationale":"r","input_overrides":null})")};
    const std::string text =
        R"({"lane":"forecast","primary_reason":"trend","reasons":["trend","time column"],"recommended_horizon":6,)"
        R"("should_decompose":false,"planned_tools":[{"tool":"generate_sql","rationale":"r","input_overrides":null}],)"
        R"("subagent_goals":[],"director_reasoning":""})";
    // The members not set above are written too: false for should_decompose, an empty list for
    // subagent_goals and an empty string for director_reasoning.
    EXPECT_EQ(route.to_json().dump(), text);
    auto back = decode_text<AnalysisRoute>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->to_json().dump(), text);
    // The lane alone is not enough. Of the missing members the error names primary_reason, at the
    // closing brace in column 12.
    EXPECT_EQ(decode_text<AnalysisRoute>(R"({"lane":"x"})").error(), "missing field `primary_reason` at line 1 column 12");
}

}  // namespace
}  // namespace korvu::records

// The LLM records' forms as the LLM client reads and writes them.
namespace korvu::llm {
namespace {

// Reads settings in object and array form and checks how each error begins, leaving the position
// to the tests above.
TEST(LlmRecords, SettingsReadInBothForms) {
    struct Case {
        const char* text;
        const char* error;  //!< null: reads
    };
    // baseUrl is skipped as an unknown key, so its row fails for the missing base_url. Rows with
    // just invalid type or invalid value fix the kind of fault and leave the rest of the message
    // open.
    const Case cases[] = {
        {R"({"provider":"openai","base_url":"u","model":"m","api_key":""})", nullptr},
        {R"(["openai","u","m",""])", nullptr},
        {R"(["openai","u","m"])", "invalid length 3, expected struct LlmConfig with 16 elements"},
        {R"({})", "missing field `provider`"},
        {R"({"provider":"openai","base_url":"u","model":"m"})", "missing field `api_key`"},
        {R"({"provider":"o","baseUrl":"u","model":"m","api_key":""})", "missing field `base_url`"},
        {R"({"provider":"o","base_url":"u","model":"m","model":"n","api_key":""})", "duplicate field `model`"},
        {R"({"provider":"o","base_url":"u","model":"m","api_key":"","per_query_max_tokens":1.5})", "invalid type"},
        {R"({"provider":"o","base_url":"u","model":"m","api_key":"","per_session_max_calls":-1})", "invalid value"},
        {R"({"provider":"o","base_url":"u","model":"m","api_key":"","per_session_max_calls":4294967296})",
         "invalid value"},
        {R"({"provider":"o","base_url":"u","model":"m","api_key":"","enable_prompt_cache":null})", "invalid type"},
        {R"(null)", "invalid type: null, expected struct LlmConfig"},
    };
    for (const auto& c : cases) {
        auto r = records::decode_text<LlmConfig>(c.text);
        if (!c.error) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            EXPECT_EQ(r->per_query_max_tokens, 16000u);
            EXPECT_FALSE(r->planner_model);
        } else {
            ASSERT_FALSE(r) << c.text;
            // Searching backwards from position 0 can match at the very start alone, so this is a
            // starts-with test. It is needed because errors from text go on with a line and
            // column.
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        }
    }
    // Sixteen elements fill the record; the seventeenth is refused by count, before it could match
    // any member.
    auto seventeen = records::decode<LlmConfig>(Json::parse(
        R"(["p","u","m","",null,1,1,1,1,true,true,1,true,1,1,false,"extra"])"));
    ASSERT_FALSE(seventeen);
    EXPECT_EQ(seventeen.error(), "invalid length 17, expected fewer elements in array");
    // Four rules in one read: the integer 25 becomes 25.0, the largest 32-bit count fits, a null
    // planner_model is allowed and the unknown temperature is skipped.
    auto ints = records::decode<LlmConfig>(Json::parse(
        R"({"provider":"o","base_url":"u","model":"m","api_key":"","daily_budget_usd":25,"per_session_max_calls":4294967295,"planner_model":null,"temperature":0.3})"));
    ASSERT_TRUE(ints);
    EXPECT_EQ(ints->daily_budget_usd, 25.0);
    EXPECT_EQ(ints->per_session_max_calls, 4294967295u);
}

// Checks written text: members left at their defaults still appear with their keys, and the API
// key does not show in clear in the page's form or in the file's.
TEST(LlmRecords, WrittenFormsKeepEveryKey) {
    LlmConfig c;
    c.api_key = "sk-secret";
    // The page gets eight asterisks in place of the key. The unset planner_model appears as null,
    // and whole budgets keep their .0.
    EXPECT_EQ(to_json_text(llm_config_for_page(c)),
              R"({"provider":"ollama","base_url":"http://127.0.0.1:11434","model":"llama3","api_key":"********",)"
              R"("planner_model":null,"daily_budget_usd":10.0,"budget_alert_threshold":0.8,"per_query_max_tokens":16000,)"
              R"("per_session_max_calls":100,"enforce_budget_hard_limit":false,"enable_prompt_cache":true,)"
              R"("prompt_cache_ttl_seconds":300,"enable_context_reuse":true,"context_reuse_ttl_seconds":1800,)"
              R"("context_reuse_max_messages":12,"enable_model_routing":false})");
    // An empty key stays empty instead of being masked, so the page can tell that no key is set.
    c.api_key.clear();
    EXPECT_EQ(llm_config_for_page(c)["api_key"], "");
    // The key was cleared just above and has to be set again; with an empty key the search in the
    // file text would find nothing whatever the writer did.
    c.api_key = "sk-secret";
    std::string file = serialize_llm_config_file(c);
    EXPECT_EQ(file.find("sk-secret"), std::string::npos);
    // The file text is indented by two spaces and begins with provider, the record's first member.
    EXPECT_EQ(file.rfind("{\n  \"provider\": \"ollama\",\n", 0), 0u);

    // A default step result still writes all eight keys, with null for query, row_count and error,
    // so a reader can rely on each key being there.
    DecompositionStepResult r;
    EXPECT_EQ(records::to_text(r),
              R"({"id":0,"title":"","status":"","retries":0,"query_hint":"","query":null,"row_count":null,"error":null})");
    // The pretty form keeps empty lists on one line, and the object ends without a final line
    // break.
    EXPECT_EQ(serialize_decomposition_plan_pretty(DecompositionPlan{}),
              "{\n  \"assumptions\": [],\n  \"steps\": [],\n  \"merge_strategy\": \"\"\n}");
}

// Covers the smaller records in their array and object forms, including lists in which some
// elements do not read.
TEST(LlmRecords, MessagesToolCallsAndSemanticModels) {
    auto pair = records::decode<ChatMessage>(Json::parse(R"(["user","hi"])"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->content, "hi");
    EXPECT_EQ(records::decode<ChatMessage>(Json::parse(R"(["user"])")).error(),
              "invalid length 1, expected struct ChatMessage with 2 elements");
    // The unknown name is skipped and does not stand in for content.
    EXPECT_EQ(records::decode<ChatMessage>(Json::parse(R"({"role":"user","name":"x"})")).error(),
              "missing field `content`");
    // The duplicate sits inside a list element, so the fault of one message fails the read of the
    // whole vector. Only the start is compared, since the position follows.
    EXPECT_EQ(records::decode_text<std::vector<ChatMessage>>(R"([{"role":"u","content":"a","role":"v"}])").error().rfind(
                  "duplicate field `role`", 0),
              0u);

    // A director plan keeps the calls that read and drops the rest quietly.
    Json planned = Json::parse(R"([{"tool":"t","rationale":"r"},7,{"rationale":"r"},["t2","r2",{"k":1}]])");
    std::vector<PlannedToolCall> kept;
    // Of the four elements, the number 7 and the object without a tool give no call. The first and
    // the fourth remain, in their original order, so kept[1] is the one written as an array.
    for (const auto& e : planned)
        if (auto c = planned_tool_call_from_value(e)) kept.push_back(*c);
    // Must hold before the indexing below, so it ends the test on a mismatch.
    ASSERT_EQ(kept.size(), 2u);
    // An override that was left out is held as a JSON null and written back as an explicit null.
    EXPECT_TRUE(kept[0].input_overrides.is_null());
    EXPECT_EQ(records::to_text(kept[0]), R"({"tool":"t","rationale":"r","input_overrides":null})");
    EXPECT_EQ(kept[1].input_overrides, Json::parse(R"({"k":1})"));

    // The entity is given as three elements, which fill name, table and grain, and the candidate
    // lists stay empty. The integer confidence 1 reads as 1.0.
    auto model = records::decode<SemanticModelPayload>(Json::parse(
        R"({"entities":[["orders","orders","one order"]],"relationships":[{"from_entity":"a","to_entity":"b","confidence":1}]})"));
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->entities[0].candidate_measures.empty());
    EXPECT_EQ(model->relationships[0].confidence, 1.0);
    // Two elements are given, yet the message says length 3: the number is not the array's own
    // size here, so it should not be changed to 2 to match the input.
    EXPECT_EQ(records::decode<SemanticRelationship>(Json::parse(R"(["a","b"])")).error(),
              "invalid length 3, expected struct SemanticRelationship with 4 elements");
    // notes may be left out, as the read above shows, but a null in its place is a type error.
    EXPECT_EQ(records::decode<SemanticModelPayload>(Json::parse(R"({"notes":null})")).error(),
              "invalid type: null, expected a string");
}

}  // namespace
}  // namespace korvu::llm
