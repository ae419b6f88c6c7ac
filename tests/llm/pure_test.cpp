// The pure parts of the LLM client: routing, estimates, cache keys, schemas,
// answer parsing and the LLM records' forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/llm/answers.hpp"
#include "app/llm/cache_keys.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/model_routing.hpp"
#include "app/llm/schemas.hpp"
#include "app/records/json_text.hpp"
#include "app/records/llm_forms.hpp"

namespace korvu::llm {
namespace {

using Models = std::vector<std::string>;

// Only the provider and the model are set. The other settings keep their defaults, so the routing
// cases below depend on these two strings alone. Both arguments are taken by value and moved in.
LlmConfig config_of(std::string provider, std::string model) {
    LlmConfig c;
    c.provider = std::move(provider);
    c.model = std::move(model);
    return c;
}

// Each expected list starts with the model the score picks, then the configured model, then the
// rest of the provider's models, with no name twice. The order matters because the whole vector is
// compared.
TEST(Routing, CandidatesByTier) {
    struct Case {
        const char* provider;
        const char* model;
        const char* operation;
        std::uint32_t tokens;
        std::uint32_t attempt;
        Models expected;
    };
    // For `generate_sql` on OpenAI, a score of 0 picks `gpt-4o-mini`, 1 or 2 picks `gpt-4o`, and 3
    // picks `gpt-4.1`. With 6000 tokens, size 1 plus attempt 1 gives 2; one more token makes the
    // size 2 and the score 3. The configured name is trimmed, and an empty one is left out when
    // the provider has its own list. The ollama and `local_embedded` rows return just the
    // configured name, whatever the score, even when it is empty.
    const Case cases[] = {
        {"OpenAI", "gpt-4o", "generate_sql", 1000, 0, {"gpt-4o-mini", "gpt-4o", "gpt-3.5-turbo"}},
        {"openai", "gpt-4o", "generate_sql", 7000, 0, {"gpt-4o", "gpt-4o-mini", "gpt-4.1"}},
        // size points change at 2,500 and 6,000 exactly
        {"openai", "gpt-4o-mini", "generate_sql", 2500, 0, {"gpt-4o-mini", "gpt-3.5-turbo", "gpt-4o"}},
        {"openai", "gpt-4o-mini", "generate_sql", 2501, 0, {"gpt-4o", "gpt-4o-mini", "gpt-4.1"}},
        {"openai", "x", "generate_sql", 6000, 1, {"gpt-4o", "x", "gpt-4o-mini", "gpt-4.1"}},
        {"openai", "x", "generate_sql", 6001, 1, {"gpt-4.1", "x", "gpt-4o", "gpt-4o-mini"}},
        // semantic (2) + attempt 1 + size 1 = 4: the top tier; attempt 5 counts as 2
        {"anthropic", "", "semantic_model_build", 3000, 1,
         {"claude-3-opus-20240229", "claude-3-7-sonnet-20250219", "claude-3-5-haiku-20241022"}},
        {"gemini", "  my-model  ", "decompose_analysis", 10, 5,
         {"gemini-2.5-pro", "my-model", "gemini-2.0-flash", "gemini-1.5-flash"}},
        {"ollama", "llama3", "decompose_analysis", 9000, 3, {"llama3"}},
        {"local_embedded", "", "generate_sql", 0, 0, {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_model_candidates(config_of(c.provider, c.model), c.operation, c.tokens, c.attempt), c.expected)
            << c.provider << " " << c.operation << " " << c.tokens << " " << c.attempt;
    }
}

// The estimate is the character count divided by four, rounded up, so 4 characters give 1 and 5
// give 2. UTF-8 sequences count once, otherwise the eight bytes of the umlaut case would give 2.
TEST(Routing, TokenEstimateCountsCharacters) {
    EXPECT_EQ(estimate_tokens(""), 0u);
    EXPECT_EQ(estimate_tokens("abc"), 1u);
    EXPECT_EQ(estimate_tokens("abcd"), 1u);
    EXPECT_EQ(estimate_tokens("abcde"), 2u);
    EXPECT_EQ(estimate_tokens("äöüß"), 1u);  // eight bytes, four characters
    std::vector<ChatMessage> messages{{"user", "abcde"}, {"assistant", "abcd"}};
    // The total matches rounding each part by itself: 3, 5 and 4 characters give 1 + 2 + 1 = 4.
    // The same 12 characters joined together would give only 3. The role names add nothing.
    EXPECT_EQ(estimate_prompt_tokens("abc", messages), 4u);
}

// Prices are per 1000 tokens, with separate rates for prompt and completion. Rows with zero
// completion tokens isolate the prompt rate: 2000 prompt tokens of `gpt-3.5-turbo` cost 0.001, so
// 1000 cost 0.0005.
TEST(Routing, CostTable) {
    struct Case {
        const char* provider;
        const char* model;
        std::uint32_t prompt, completion;
        double usd;
    };
    // Provider and model match without regard to case. A model without a rule, such as `o1`, costs
    // 0 instead of failing, and so does the local provider. Rules are tried in order and the first
    // match wins, so reordering them changes prices.
    const Case cases[] = {
        {"anthropic", "claude-3-opus-20240229", 1000, 1000, 0.09},
        {"anthropic", "claude-3-7-sonnet-20250219", 1000, 1000, 0.018},
        {"anthropic", "claude-3-5-haiku-20241022", 1000, 0, 0.0008},
        {"openai", "gpt-4o-mini", 1000, 1000, 0.02},  // the "gpt-4o" rule comes first
        {"openai", "GPT-4.1", 1000, 0, 0.01},
        {"openai", "gpt-3.5-turbo", 2000, 0, 0.001},
        {"openai", "o1", 1000, 1000, 0.0},
        {"Gemini", "gemini-2.5-pro", 1000, 1000, 0.00625},
        {"gemini", "gemini-2.0-flash", 1000, 1000, 0.0005},
        {"ollama", "llama3", 1000, 1000, 0.0},
    };
    // The costs are sums of products of binary fractions, so they are compared with a small
    // tolerance instead of exactly.
    for (const auto& c : cases)
        EXPECT_NEAR(estimate_llm_cost_usd(c.provider, c.model, c.prompt, c.completion), c.usd, 1e-12) << c.model;
    // The hosted check ignores case but does not trim: a trailing space already makes the name
    // unknown.
    EXPECT_TRUE(is_hosted_provider("Gemini"));
    EXPECT_FALSE(is_hosted_provider("gemini "));
    EXPECT_FALSE(is_hosted_provider("ollama"));
}

// Finite values are clamped to a closed range: budget 1 to 10000, threshold 0.1 to 1, tokens per
// query 512 to 128000, calls per session 1 to 10000. Values that are not finite are replaced, not
// clamped.
TEST(Routing, EffectiveLimitsClamp) {
    struct Case {
        double budget, threshold;
        std::uint32_t per_query, per_session;
        double want_budget, want_threshold;
        std::uint32_t want_query, want_session;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The first row lies below every lower bound and the second above every upper bound. In the
    // last two rows the NaN and infinite amounts become 10.0 and 0.8, so an infinite budget does
    // not turn into the 10000 maximum. Their integers lie on or inside the bounds and pass
    // unchanged.
    const Case cases[] = {
        {0.5, 0.0, 0, 0, 1.0, 0.1, 512, 1},
        {20000, 1.5, 200000, 50000, 10000.0, 1.0, 128000, 10000},
        {nan, nan, 513, 100, 10.0, 0.8, 513, 100},
        {inf, -inf, 512, 10000, 10.0, 0.8, 512, 10000},
    };
    for (const auto& c : cases) {
        LlmConfig cfg;
        cfg.daily_budget_usd = c.budget;
        cfg.budget_alert_threshold = c.threshold;
        cfg.per_query_max_tokens = c.per_query;
        cfg.per_session_max_calls = c.per_session;
        auto l = effective_limits(cfg);
        // Exact comparison is fine here because the results are bounds or fallback values, not the
        // outcome of arithmetic.
        EXPECT_EQ(l.daily_budget_usd, c.want_budget);
        EXPECT_EQ(l.budget_alert_threshold, c.want_threshold);
        EXPECT_EQ(l.per_query_max_tokens, c.want_query);
        EXPECT_EQ(l.per_session_max_calls, c.want_session);
    }
}

// The digest pins the byte layout of the key: any change in the order of the parts, the separators
// or the case folding changes the keys and makes earlier entries unreachable.
TEST(CacheKeys, ExactKeyIsTheDigestOfTheFixedBytes) {
    std::vector<ChatMessage> m{{"user", "Hi"}};
    // sha256("openaigpt-4ogenerate_sqljsonSuser\nHi\n---\n")
    const std::string expected = "1704146ce25a89018c2e25bfb24de253146b2d1528c305c175d77bebb9852371";
    // Provider and model are lower-cased before hashing, so both spellings share a key. The final
    // flag adds the `json` part to the bytes, which keeps answers in JSON mode apart from plain
    // ones for the same prompt.
    EXPECT_EQ(prompt_cache_key("OpenAI", "GPT-4o", "generate_sql", "S", m, true), expected);
    EXPECT_EQ(prompt_cache_key("openai", "gpt-4o", "generate_sql", "S", m, true), expected);
    EXPECT_NE(prompt_cache_key("openai", "gpt-4o", "generate_sql", "S", m, false), expected);
    // Roles are hashed as they stand. Even the normalised key, which folds case elsewhere, must
    // keep `User` and `user` apart.
    std::vector<ChatMessage> upper{{"User", "Hi"}};
    EXPECT_NE(prompt_cache_key("openai", "gpt-4o", "generate_sql", "S", upper, true), expected);
    EXPECT_NE(normalized_prompt_cache_key("openai", "gpt-4o", "generate_sql", "S", upper, true),
              normalized_prompt_cache_key("openai", "gpt-4o", "generate_sql", "S", m, true));
}

// The two texts differ in case, in a run of spaces and in a line break. The exact key tells them
// apart; the normalised key reduces both to `select the top rows` and so finds the same entry.
TEST(CacheKeys, NormalisedKeyIgnoresCaseAndSpacingOnly) {
    std::vector<ChatMessage> none;
    const std::string a = "Select   the\nTOP rows", b = "select the top rows";
    EXPECT_NE(prompt_cache_key("openai", "m", "op", a, none, false), prompt_cache_key("openai", "m", "op", b, none, false));
    EXPECT_EQ(normalized_prompt_cache_key("openai", "m", "op", a, none, false),
              normalized_prompt_cache_key("openai", "m", "op", b, none, false));
    // Leading and trailing blanks are dropped, not reduced to one space, so text made only of
    // whitespace becomes empty.
    EXPECT_EQ(normalize_whitespace("  \t\n "), "");
    // The fixed digest guards the layout of this key as well, while the next check shows that case
    // and outer spaces of the question do not matter.
    EXPECT_EQ(decomposition_cache_key("  WHY DID REVENUE DROP?  ", "abc"),
              "9d883602494534c75195da5af88dc529cbba12a5f15789e9e814be5203925982");
    EXPECT_EQ(decomposition_cache_key("Why did revenue drop?", "abc"), decomposition_cache_key(" why DID revenue drop? ", "abc"));
}

// A name that differs by case, a leading space or a cut-off ending yields an empty optional, not a
// nearby schema. Two operation names share one schema, but each call must return its own copy.
TEST(Schemas, LookupIsExactAndFresh) {
    for (const char* name : {"Agent_replan_check", " agent_replan_check", "agent_replan", "execute_decomposition_step", ""})
        EXPECT_FALSE(build_output_json_schema(name)) << name;
    auto a = build_output_json_schema("decompose_analysis");
    auto b = build_output_json_schema("execute_decomposition_plan");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // This edits the schema in place. If the lookup handed out shared data, the second schema
    // would lose its `additionalProperties` too, and the check on `b` below would fail.
    strip_additional_properties(*a);
    EXPECT_EQ(a->dump().find("additionalProperties"), std::string::npos);
    EXPECT_NE(b->dump().find("additionalProperties"), std::string::npos);  // the second copy is whole
    auto replan = build_output_json_schema("agent_replan_check");
    // Comparing the dumped text also pins the key order, which a comparison of values might not
    // show. The order here is not alphabetical, so the Json type has to keep insertion order.
    EXPECT_EQ(replan->dump(),
              R"({"type":"object","additionalProperties":false,"properties":{"replan":{"type":"boolean"},)"
              R"("reasoning":{"type":"string"},"inject_steps":{"type":"array","items":{"type":"object",)"
              R"("additionalProperties":false,"properties":{"tool":{"type":"string"},"rationale":{"type":"string"}},)"
              R"("required":["tool","rationale"]}}},"required":["replan","reasoning","inject_steps"]})");
}

TEST(Schemas, StrictCompatibility) {
    // The director plan leaves `input_overrides` optional and open: OpenAI's
    // strict mode refuses it, so it goes as a plain JSON object request.
    EXPECT_FALSE(is_strict_compatible_schema(*build_output_json_schema("agent_director_plan")));
    // These schemas qualify for strict mode, which demands that every object is closed and lists
    // all its properties as required. Adding an optional property to one of them would break this
    // check.
    for (const char* op : {"agent_replan_check", "build_semantic_model", "decompose_analysis"})
        EXPECT_TRUE(is_strict_compatible_schema(*build_output_json_schema(op))) << op;
    struct Case {
        const char* model;
        bool strict;
        bool temperature_refused;
    };
    // The two answers are independent, so neither can be derived from the other: `o1-mini` is
    // strict and refuses a temperature, `o4-mini` refuses it without being strict, and `gpt-4o` is
    // strict yet accepts one. `GPT-4o-mini` shows that case is ignored.
    const Case cases[] = {{"gpt-4o", true, false},   {"GPT-4o-mini", true, false}, {"gpt-4.1", true, false},
                          {"gpt-4-turbo", false, false}, {"gpt-3.5-turbo", false, false}, {"o1-mini", true, true},
                          {"o3", true, true},         {"o4-mini", false, true},     {"llama3", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(supports_strict_json_schema(c.model), c.strict) << c.model;
        EXPECT_EQ(refuses_temperature(c.model), c.temperature_refused) << c.model;
    }
}

// The mask has a fixed width of eight stars, so it does not reveal the length of the key. Matches
// do not overlap: `aaaa` holds `aa` twice and becomes sixteen stars.
TEST(Masking, EveryOccurrenceExactCase) {
    EXPECT_EQ(mask_api_key("k=sk-1 and sk-1", "sk-1"), "k=******** and ********");
    EXPECT_EQ(mask_api_key("SK-1 stays", "sk-1"), "SK-1 stays");
    // An empty key must leave the text alone. A plain search for an empty string succeeds at every
    // position, so replacing without this case would never finish or would fill the text with
    // stars.
    EXPECT_EQ(mask_api_key("nothing", ""), "nothing");
    EXPECT_EQ(mask_api_key("aaaa", "aa"), "****************");
}

TEST(Answers, JsonObjectExtraction) {
    struct Case {
        const char* answer;
        const char* json;  //!< null: the extraction fails
    };
    // A text that is valid JSON as a whole is taken as it is, even when it is an array or a
    // number. Otherwise the slice from the first `{` to the last `}` is tried. That is why
    // `{"a":1} and {"b":2}` fails, as the slice spans both objects and the words between, and why
    // a bare array inside prose is not found.
    const Case cases[] = {
        {"```json\n{\"a\":1}\n```", R"({"a":1})"},
        {"Here it is: {\"a\":{\"b\":[1]}} hope it helps.", R"({"a":{"b":[1]}})"},
        {"  [1,2]  ", "[1,2]"},
        {"42", "42"},
        {"the list: [{\"a\":1}]", R"({"a":1})"},
        {"{\"a\":1} and {\"b\":2}", nullptr},
        {"list [1,2]", nullptr},
        {"} before {", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto v = parse_llm_json_object(c.answer);
        if (!c.json) {
            ASSERT_FALSE(v) << c.answer;
            EXPECT_EQ(v.error().message(), "LLM response did not contain valid JSON object");
        } else {
            ASSERT_TRUE(v) << c.answer;
            EXPECT_EQ(v->dump(), c.json);
        }
    }
}

TEST(Answers, DecompositionPlans) {
    // The lenient parser finds the plan behind leading prose and fills gaps in each step: id 0
    // becomes the position counted from 1, a blank title becomes `Step 1`, and an empty hint takes
    // the intent.
    auto lenient = parse_decomposition_plan(
        R"(Plan: {"steps":[{"id":0,"title":"  ","intent":"count orders","query_hint":""},{"id":0,"title":"T","intent":"i","query_hint":"h"},{"id":2,"title":"x","intent":"y","query_hint":"z"}]})");
    ASSERT_TRUE(lenient) << lenient.error().message();
    ASSERT_EQ(lenient->steps.size(), 3u);
    EXPECT_EQ(lenient->steps[0], (DecompositionStep{1, "Step 1", "count orders", "count orders"}));
    // The second step had id 0 and takes its position, 2. The third already carried 2 and keeps
    // it, so later code must not use the id as a unique key.
    EXPECT_EQ(lenient->steps[1].id, 2u);
    EXPECT_EQ(lenient->steps[2].id, 2u);  // ids may repeat once normalised

    struct Case {
        const char* answer;
        bool strict;
        const char* error;
    };
    // The strict parser refuses code fences and a second object, which the lenient one would
    // search through. Both refuse a plan without steps, and a missing `steps` key counts as an
    // empty list. A missing title is an error, although a blank one is filled in, and `1.0` is not
    // accepted as an integer id.
    const Case cases[] = {
        {"```json\n{\"steps\":[]}\n```", true, "LLM response must be a single top-level JSON object"},
        {"   ", true, "LLM response was empty"},
        {"{} {}", true, "LLM strict JSON parse failed: "},
        {R"({"steps":[]})", true, "Decomposition plan contains no steps"},
        {R"({"assumptions":[]})", false, "Decomposition plan contains no steps"},
        {R"({"steps":[{"id":1,"intent":"i","query_hint":"h"}]})", false,
         "Invalid decomposition plan JSON: missing field `title`"},
        {R"({"steps":[{"id":1.0,"title":"t","intent":"i","query_hint":"h"}]})", true,
         "Invalid strict decomposition plan JSON: invalid type: floating point `1.0`, expected u32"},
        {R"({"merge_strategy":null,"steps":[]})", false, "Invalid decomposition plan JSON: invalid type: null"},
    };
    for (const auto& c : cases) {
        auto r = c.strict ? parse_decomposition_plan_strict(c.answer) : parse_decomposition_plan(c.answer);
        ASSERT_FALSE(r) << c.answer;
        // `rfind` with position 0 returns 0 only when the message starts with the expected text,
        // so the rows may leave out the parser's own detail at the end.
        EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
    }
    // Strict mode still tolerates whitespace around the object.
    auto strict = parse_decomposition_plan_strict(" \n{\"steps\":[{\"id\":3,\"title\":\"t\",\"intent\":\"i\",\"query_hint\":\"h\"}]}\n");
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->steps[0].id, 3u);
}

TEST(Answers, ConversationTails) {
    std::vector<ChatMessage> m{{"user", "a"}, {"assistant", "b"}, {"system", "c"}, {"ai", "d"}, {"Assistant", "e"}};
    // The tail keeps the original order. Asking for more messages than there are returns them all,
    // and asking for 0 returns none.
    EXPECT_EQ(last_chat_messages(m, 2), (std::vector<ChatMessage>{{"ai", "d"}, {"Assistant", "e"}}));
    EXPECT_EQ(last_chat_messages(m, 9).size(), 5u);
    EXPECT_EQ(last_chat_messages(m, 0).size(), 0u);
    // Only the exact roles `assistant` and `ai` are shown to be passed over. `Assistant` with a
    // capital is not one of them, so the last message counts as the user's turn. With model
    // messages alone there is no result.
    EXPECT_EQ(last_user_turn(m)->content, "e");  // roles compare exactly
    std::vector<ChatMessage> models{{"assistant", "b"}, {"ai", "d"}};
    EXPECT_FALSE(last_user_turn(models));
}

// Settings may arrive as an object with named fields or as an array in field order. Either way the
// first four fields are required and the other twelve fall back to defaults.
TEST(LlmRecords, SettingsReadInBothForms) {
    struct Case {
        const char* text;
        const char* error;  //!< null: reads
    };
    // The rows separate a wrong kind of value (1.5 or null gives `invalid type`) from an integer
    // that does not fit (-1 or 4294967296, which is 2^32, gives `invalid value`). Null does not
    // stand for the default of a flag. An empty `api_key` is accepted, but a missing one is not.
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
        // The text itself is decoded here, which lets the reader report the repeated `model` key
        // as a duplicate.
        auto r = records::decode_text<LlmConfig>(c.text);
        if (!c.error) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            EXPECT_EQ(r->per_query_max_tokens, 16000u);
            EXPECT_FALSE(r->planner_model);
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        }
    }
    // All sixteen positions are filled and one more follows. Extra elements are an error, unlike
    // unknown keys in an object, which the next case ignores.
    auto seventeen = records::decode<LlmConfig>(Json::parse(
        R"(["p","u","m","",null,1,1,1,1,true,true,1,true,1,1,false,"extra"])"));
    ASSERT_FALSE(seventeen);
    EXPECT_EQ(seventeen.error(), "invalid length 17, expected fewer elements in array");
    // An integer is accepted for a floating-point field, 4294967295 is the largest value the
    // unsigned 32-bit field can hold, null means no planner model, and the unknown `temperature`
    // key is skipped.
    auto ints = records::decode<LlmConfig>(Json::parse(
        R"({"provider":"o","base_url":"u","model":"m","api_key":"","daily_budget_usd":25,"per_session_max_calls":4294967295,"planner_model":null,"temperature":0.3})"));
    ASSERT_TRUE(ints);
    EXPECT_EQ(ints->daily_budget_usd, 25.0);
    EXPECT_EQ(ints->per_session_max_calls, 4294967295u);
}

// The written forms include unset optional values as null instead of leaving them out, in a fixed
// key order.
TEST(LlmRecords, WrittenFormsKeepEveryKey) {
    LlmConfig c;
    c.api_key = "sk-secret";
    // The page form replaces the key with stars, so the stored value never reaches the page.
    EXPECT_EQ(to_json_text(llm_config_for_page(c)),
              R"({"provider":"ollama","base_url":"http://127.0.0.1:11434","model":"llama3","api_key":"********",)"
              R"("planner_model":null,"daily_budget_usd":10.0,"budget_alert_threshold":0.8,"per_query_max_tokens":16000,)"
              R"("per_session_max_calls":100,"enforce_budget_hard_limit":false,"enable_prompt_cache":true,)"
              R"("prompt_cache_ttl_seconds":300,"enable_context_reuse":true,"context_reuse_ttl_seconds":1800,)"
              R"("context_reuse_max_messages":12,"enable_model_routing":false})");
    c.api_key.clear();
    // An empty key stays empty, which lets the reader of this form tell a missing key from a
    // masked one.
    EXPECT_EQ(llm_config_for_page(c)["api_key"], "");
    c.api_key = "sk-secret";
    std::string file = serialize_llm_config_file(c);
    // The file form must not contain the key either. The next check pins its two-space indentation
    // and its first field.
    EXPECT_EQ(file.find("sk-secret"), std::string::npos);
    EXPECT_EQ(file.rfind("{\n  \"provider\": \"ollama\",\n", 0), 0u);

    DecompositionStepResult r;
    EXPECT_EQ(records::to_text(r),
              R"({"id":0,"title":"","status":"","retries":0,"query_hint":"","query":null,"row_count":null,"error":null})");
    EXPECT_EQ(serialize_decomposition_plan_pretty(DecompositionPlan{}),
              "{\n  \"assumptions\": [],\n  \"steps\": [],\n  \"merge_strategy\": \"\"\n}");
}

TEST(LlmRecords, MessagesToolCallsAndSemanticModels) {
    auto pair = records::decode<ChatMessage>(Json::parse(R"(["user","hi"])"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->content, "hi");
    // A pair must be complete, and the error names the length at which reading stopped.
    EXPECT_EQ(records::decode<ChatMessage>(Json::parse(R"(["user"])")).error(),
              "invalid length 1, expected struct ChatMessage with 2 elements");
    // The unknown `name` key is not what fails here; the missing content is.
    EXPECT_EQ(records::decode<ChatMessage>(Json::parse(R"({"role":"user","name":"x"})")).error(),
              "missing field `content`");
    // An error inside a list element comes out with no prefix for the position in the list.
    EXPECT_EQ(records::decode_text<std::vector<ChatMessage>>(R"([{"role":"u","content":"a","role":"v"}])").error().rfind(
                  "duplicate field `role`", 0),
              0u);

    // A director plan keeps the calls that read and drops the rest quietly.
    Json planned = Json::parse(R"([{"tool":"t","rationale":"r"},7,{"rationale":"r"},["t2","r2",{"k":1}]])");
    std::vector<PlannedToolCall> kept;
    for (const auto& e : planned)
        if (auto c = planned_tool_call_from_value(e)) kept.push_back(*c);
    ASSERT_EQ(kept.size(), 2u);
    // Omitted overrides read as null, not as an empty object, and are written back as null.
    EXPECT_TRUE(kept[0].input_overrides.is_null());
    EXPECT_EQ(records::to_text(kept[0]), R"({"tool":"t","rationale":"r","input_overrides":null})");
    EXPECT_EQ(kept[1].input_overrides, Json::parse(R"({"k":1})"));

    // The entity has only its first three elements, so the list of measures reads as empty. The
    // integer confidence 1 becomes 1.0.
    auto model = records::decode<SemanticModelPayload>(Json::parse(
        R"({"entities":[["orders","orders","one order"]],"relationships":[{"from_entity":"a","to_entity":"b","confidence":1}]})"));
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->entities[0].candidate_measures.empty());
    EXPECT_EQ(model->relationships[0].confidence, 1.0);
    // Two elements are given but the message says 3: the third may be absent, and reading stops at
    // the fourth, which is required and would follow three others.
    EXPECT_EQ(records::decode<SemanticRelationship>(Json::parse(R"(["a","b"])")).error(),
              "invalid length 3, expected struct SemanticRelationship with 4 elements");
    // `notes` may be left out, but when present it has to be a string; null is not treated as
    // absent.
    EXPECT_EQ(records::decode<SemanticModelPayload>(Json::parse(R"({"notes":null})")).error(),
              "invalid type: null, expected a string");
}

}  // namespace
}  // namespace korvu::llm
