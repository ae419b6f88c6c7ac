// Policy documents: reading, compiling and the order in which rules decide.
#include <gtest/gtest.h>

#include "app/agent_tools/agent_policy.hpp"

namespace korvu {
namespace {

// Covers truncated JSON, wrong value types, a repeated key, four positional lists, a bare string
// and trailing text. All of them must fail with the same prefix, so a caller can recognise the
// error whatever the cause.
TEST(AgentPolicy, UnreadableSourcesNameTheProblem) {
    for (const char* source : {"{", R"({"denyKinds":"x"})", R"({"denyKinds":[1]})", R"({"denyKinds":[],"denyKinds":[]})",
                               R"({"denyKinds":null})", R"([[],[],[],[]])", R"("deny")", R"({} x)"}) {
        auto parsed = policy_parse(source);
        ASSERT_FALSE(parsed) << source;
        EXPECT_TRUE(parsed.error().message().starts_with("policy_parse: invalid json policy source: ")) << source;
    }
    // The unknown key "other" is ignored, and lists that were not given are written out as empty
    // ones.
    auto ok = policy_parse(R"({"other":1,"ownerAllowlist":["a"]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(to_json_text(policy_document_json(*ok)), R"({"denyKinds":[],"requireApprovalRiskTiers":[],"ownerAllowlist":["a"]})");
    // The positional form: lists not given are empty, so an empty array denies nothing.
    struct Positional {
        const char* source;
        PolicyDocument policy;
    };
    // The positions stand for denyKinds, requireApprovalRiskTiers and ownerAllowlist. The
    // snake-case "deny_kinds" counts as an unknown key, so its "drop" is not read and the policy
    // stays empty.
    for (const auto& [source, policy] : {Positional{"[]", {}}, Positional{R"([["drop"],["HIGH"]])", {{"drop"}, {"HIGH"}, {}}},
                                          Positional{R"({"deny_kinds":["drop"]})", {}}}) {
        auto read = policy_parse(source);
        ASSERT_TRUE(read) << source << ": " << read.error().message();
        EXPECT_EQ(*read, policy) << source;
    }
    // Column 38, counted from 1, is the colon just after the repeated name, ahead of its value.
    auto twice = policy_parse(R"({"ownerAllowlist":[],"ownerAllowlist":["a"]})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(),
              "policy_parse: invalid json policy source: duplicate field `ownerAllowlist` at line 1 column 38");
}

TEST(AgentPolicy, CompileReportsBlankEntriesOncePerList) {
    // Two blank entries in denyKinds, a space and a tab, give a single diagnostic. The messages
    // spell the list names in snake case although the source uses camel case.
    auto compiled = compile_policy(R"({"denyKinds":[" ","\t"],"requireApprovalRiskTiers":["high",""]})");
    EXPECT_FALSE(compiled.ok);
    EXPECT_EQ(compiled.diagnostics, (std::vector<std::string>{"deny_kinds contains empty value",
                                                              "require_approval_risk_tiers contains empty value"}));
    // Blank entries stay in the normalized policy even though compiling failed.
    EXPECT_EQ(compiled.normalized_policy["denyKinds"].size(), 2u);
    auto bad = compile_policy("nope");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.normalized_policy, Json::object());
}

// The first case meets both the denied kind and the approval tier, and the denial wins. Kinds
// compare by exact case, so "Lake_Provision" is not denied, while tiers ignore case: "High"
// matches "HIGH" and the reason repeats the caller's spelling. A missing owner is denied once an
// allowlist exists.
TEST(AgentPolicy, FirstApplyingRuleDecides) {
    const PolicyDocument policy{{"lake_provision"}, {"HIGH"}, {"agent.x"}};
    struct Case {
        const char* kind;
        const char* tier;
        std::optional<std::string> owner;
        const char* decision;
        const char* reason;
    } cases[] = {
        {"lake_provision", "high", "agent.x", "deny", "kind 'lake_provision' denied by policy"},
        {"Lake_Provision", "low", "agent.x", "allow", "allowed by active policy"},
        {"dq_rule", "low", std::nullopt, "deny", "owner not in allowlist"},
        {"dq_rule", "High", "agent.x", "require_approval", "risk tier 'High' requires explicit human approval"},
    };
    for (const auto& c : cases) {
        auto d = evaluate_policy(policy, c.kind, c.tier, c.owner);
        EXPECT_EQ(d.decision, c.decision) << c.kind << "/" << c.tier;
        EXPECT_EQ(d.reasons, std::vector<std::string>{c.reason}) << c.kind << "/" << c.tier;
    }
    // An empty allowlist restricts nobody, so a missing owner passes here, even at tier "high".
    EXPECT_EQ(evaluate_policy(PolicyDocument{}, "x", "high", std::nullopt).decision, "allow");
}

}  // namespace
}  // namespace korvu
