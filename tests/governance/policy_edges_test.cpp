// The policy runtime at its edges: blank entries, entries kept as written,
// letter case and blanks in kinds and tiers, and which rule gives the reason.
#include <gtest/gtest.h>

#include "app/agent_tools/agent_policy.hpp"

namespace korvu {
namespace {

// Calls `compile_policy` and `evaluate_policy` directly, without the command dispatcher. The first
// test compares normalized policies as dumped text, which also fixes the order of the keys and the
// spelling of the entries. The second builds its policies by hand and shows the order of the
// rules: denied kind, then owner allowlist, then risk tier, with allow left when none applies.
TEST(PolicyEdges, CompiledDiagnosticsAndNormalizedEntries) {
    auto empty = compile_policy("{}");
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.diagnostics.empty());
    EXPECT_EQ(empty.normalized_policy.dump(), R"({"denyKinds":[],"requireApprovalRiskTiers":[],"ownerAllowlist":[]})");

    auto blanks = compile_policy(
        R"({"denyKinds":[""," ","  "],"requireApprovalRiskTiers":[" "],"ownerAllowlist":[""],"extra":1})");
    EXPECT_EQ(blanks.diagnostics, (std::vector<std::string>{"deny_kinds contains empty value",
                                                            "require_approval_risk_tiers contains empty value"}));
    EXPECT_EQ(blanks.normalized_policy["denyKinds"].dump(), R"([""," ","  "])");

    // Entries are not trimmed, lowercased or merged, so the repeated "drop" stays twice.
    auto as_written = compile_policy(R"({"denyKinds":[" Drop ","drop","drop"]})");
    EXPECT_EQ(as_written.normalized_policy["denyKinds"].dump(), R"([" Drop ","drop","drop"])");
}

TEST(PolicyEdges, WhichRuleDecides) {
    const PolicyDocument allowlisted{{"drop"}, {"high"}, {"agent.a"}};
    // An empty allowlist restricts nobody: even a proposal without an owner gets past it.
    const PolicyDocument open{{"drop"}, {"high"}, {}};
    struct Case {
        const PolicyDocument* policy;
        const char* kind;
        const char* tier;
        std::optional<std::string> owner;
        const char* decision;
        const char* reason;
    };
    // The third case would match the tier rule as well, but the allowlist answers first. In the
    // last one the leading blank counts, so " high" misses "high" although letter case is ignored.
    const Case cases[] = {
        {&allowlisted, "drop", "high", "stranger", "deny", "kind 'drop' denied by policy"},
        {&allowlisted, "Drop", "low", "agent.a", "allow", "allowed by active policy"},
        {&allowlisted, "dq_rule", "HIGH", std::nullopt, "deny", "owner not in allowlist"},
        {&open, "dq_rule", "HIGH", std::nullopt, "require_approval", "risk tier 'HIGH' requires explicit human approval"},
        {&open, "dq_rule", " high", "anyone", "allow", "allowed by active policy"},
    };
    for (const auto& c : cases) {
        auto d = evaluate_policy(*c.policy, c.kind, c.tier, c.owner);
        EXPECT_EQ(d.decision, c.decision) << c.kind << "/" << c.tier;
        EXPECT_EQ(d.reasons, std::vector<std::string>{c.reason}) << c.kind << "/" << c.tier;
    }
}

}  // namespace
}  // namespace korvu
