// The answer schemas: lookup by name, and which schemas and models take the
// strict mode.
#include <gtest/gtest.h>

#include "app/llm/provider.hpp"
#include "app/llm/schemas.hpp"

namespace korvu::llm {
namespace {

TEST(Schemas, LookupIsExactAndFresh) {
    for (const char* name : {"Agent_replan_check", " agent_replan_check", "agent_replan", "execute_decomposition_step", ""})
        EXPECT_FALSE(build_output_json_schema(name)) << name;
    auto a = build_output_json_schema("decompose_analysis");
    auto b = build_output_json_schema("execute_decomposition_plan");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    strip_additional_properties(*a);
    EXPECT_EQ(a->dump().find("additionalProperties"), std::string::npos);
    EXPECT_NE(b->dump().find("additionalProperties"), std::string::npos);  // the second copy is whole
    auto replan = build_output_json_schema("agent_replan_check");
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
    for (const char* op : {"agent_replan_check", "build_semantic_model", "decompose_analysis"})
        EXPECT_TRUE(is_strict_compatible_schema(*build_output_json_schema(op))) << op;
    struct Case {
        const char* model;
        bool strict;
        bool temperature_refused;
    };
    const Case cases[] = {{"gpt-4o", true, false},   {"GPT-4o-mini", true, false}, {"gpt-4.1", true, false},
                          {"gpt-4-turbo", false, false}, {"gpt-3.5-turbo", false, false}, {"o1-mini", true, true},
                          {"o3", true, true},         {"o4-mini", false, true},     {"llama3", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(supports_strict_json_schema(c.model), c.strict) << c.model;
        EXPECT_EQ(refuses_temperature(c.model), c.temperature_refused) << c.model;
    }
}

}  // namespace
}  // namespace korvu::llm
