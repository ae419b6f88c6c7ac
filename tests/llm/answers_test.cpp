// Reading model answers: JSON objects inside text, decomposition plans and
// conversation tails.
#include <gtest/gtest.h>

#include "app/llm/answers.hpp"
#include "app/records/json_text.hpp"

namespace korvu::llm {
namespace {

// Fixes how far the readers of model text bend before they refuse it. Table-driven cases go
// through a parser and compare either the parsed value or the error text, while separate plans
// show which fields are repaired and which are kept. The lenient and strict plan parsers share the
// same step type but differ in what may surround the JSON and in the wording of their errors.
TEST(Answers, JsonObjectExtraction) {
    struct Case {
        const char* answer;
        const char* json;  //!< null: the extraction fails
    };
    // Text that is valid JSON as a whole passes whatever its type, so `[1,2]` and `42` come back
    // as they are. Inside prose only an object counts: `list [1,2]` fails, and `the list:
    // [{"a":1}]` yields the inner object without its brackets. Two objects in one answer are
    // refused; the first one is not picked.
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
            // The comparison is on the compact dump, so fences, prose and spacing around the JSON
            // do not matter.
            EXPECT_EQ(v->dump(), c.json);
        }
    }
}

TEST(Answers, DecompositionPlans) {
    // The prose before the plan is tolerated and the first step is repaired: id 0 becomes its
    // position 1, the blank title becomes "Step 1" and the empty hint takes over the intent.
    auto lenient = parse_decomposition_plan(
        R"(Plan: {"steps":[{"id":0,"title":"  ","intent":"count orders","query_hint":""},{"id":0,"title":"T","intent":"i","query_hint":"h"},{"id":2,"title":"x","intent":"y","query_hint":"z"}]})");
    ASSERT_TRUE(lenient) << lenient.error().message();
    ASSERT_EQ(lenient->steps.size(), 3u);
    EXPECT_EQ(lenient->steps[0], (DecompositionStep{1, "Step 1", "count orders", "count orders"}));
    // The second step had id 0 and gets its position, 2, while the third keeps the 2 it came with.
    EXPECT_EQ(lenient->steps[1].id, 2u);
    EXPECT_EQ(lenient->steps[2].id, 2u);  // ids may repeat once normalised

    struct Case {
        const char* answer;
        bool strict;
        const char* error;
    };
    // A missing `steps` and an empty one give the same error. The last case has empty steps as
    // well, yet reports the null, so type errors win over the check for no steps.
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
        // Searching backwards from position 0 matches only at the start, so this is a prefix test
        // and parser detail may follow.
        EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
    }
    // Strict parsing still allows whitespace around the object, and a non-zero id is kept even
    // where it differs from the position.
    auto strict = parse_decomposition_plan_strict(" \n{\"steps\":[{\"id\":3,\"title\":\"t\",\"intent\":\"i\",\"query_hint\":\"h\"}]}\n");
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->steps[0].id, 3u);
}

TEST(Answers, ConversationTails) {
    std::vector<ChatMessage> m{{"user", "a"}, {"assistant", "b"}, {"system", "c"}, {"ai", "d"}, {"Assistant", "e"}};
    EXPECT_EQ(last_chat_messages(m, 2), (std::vector<ChatMessage>{{"ai", "d"}, {"Assistant", "e"}}));
    EXPECT_EQ(last_chat_messages(m, 9).size(), 5u);
    EXPECT_EQ(last_chat_messages(m, 0).size(), 0u);
    EXPECT_EQ(last_user_turn(m)->content, "e");  // roles compare exactly
    std::vector<ChatMessage> models{{"assistant", "b"}, {"ai", "d"}};
    // Both `assistant` and `ai` count as model roles, so no user turn is left to return.
    EXPECT_FALSE(last_user_turn(models));
}

}  // namespace
}  // namespace korvu::llm
