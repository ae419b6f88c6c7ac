// The governance-policy commands through the dispatcher, and what the
// operator-plane, queue, policy, sync, ingest-listing and rating commands
// answer before the knowledge base is open.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

using PolicyCommands = testsupport::CommandFixture;

// Sends the governance commands through the dispatcher by name and compares their JSON answers or
// error texts. Most arguments are nested under an "input" key by `input`; the fixture's `value`
// then takes a successful answer and `error` a refusal. The compile and check tests need no
// knowledge base, while the simulate and define test opens it first because it queues proposals
// and stores policies. The last test leaves it closed and fixes which faults are reported ahead of
// that.
Json input(Json fields) { return {{"input", std::move(fields)}}; }
// The values are arbitrary: they only have to be complete, since the call is made while the
// knowledge base is closed and no proposal 1 is looked up.
Json revise_any() {
    return input({{"proposalId", 1}, {"beforeJson", "b"}, {"proposedJson", "p"}, {"afterPreviewJson", "a"}});
}

TEST_F(PolicyCommands, CompileReportsDiagnosticsInsideItsAnswer) {
    struct Case {
        const char* source;
        bool ok;
        std::vector<std::string> diagnostics;
    };
    // A list gives one diagnostic however many blank entries it holds: the second source has both
    // "" and " " in denyKinds and yields a single line. A blank ownerAllowlist entry yields none,
    // so the third source reports two lists, not three. The extra "comment" key is not a fault.
    const Case cases[] = {
        {"{}", true, {}},
        {R"({"denyKinds":[""," ","drop"],"comment":1})", false, {"deny_kinds contains empty value"}},
        {R"({"denyKinds":[""],"requireApprovalRiskTiers":[" "],"ownerAllowlist":[""]})", false,
         {"deny_kinds contains empty value", "require_approval_risk_tiers contains empty value"}},
    };
    for (const auto& c : cases) {
        const Json out = value("policy_compile", input({{"policySourceJson", c.source}}));
        EXPECT_EQ(out["ok"], c.ok) << c.source;
        EXPECT_EQ(out["diagnostics"], Json(c.diagnostics)) << c.source;
        // The three lists are present even for "{}", and the extra "comment" key is dropped, so
        // the size is 3 in each case.
        EXPECT_EQ(out["normalizedPolicy"].size(), 3u) << c.source;
    }
    // Blank entries make the compile fail but are not stripped from the normalized policy.
    const Json kept = value("policy_compile", input({{"policySourceJson", R"({"denyKinds":[""," ","drop"]})"}}));
    EXPECT_EQ(kept["normalizedPolicy"]["denyKinds"], Json({"", " ", "drop"}));
    // Text that cannot be parsed still gets an ordinary answer with ok false, and its
    // normalizedPolicy is an empty object rather than three empty lists. "{} x" shows that text
    // after a complete document is refused too.
    for (const char* unreadable : {"", "{} x"}) {
        const Json out = value("policy_compile", input({{"policySourceJson", unreadable}}));
        EXPECT_FALSE(out["ok"]);
        EXPECT_EQ(out["normalizedPolicy"], Json::object());
        EXPECT_EQ(out["diagnostics"][0].get<std::string>().rfind("policy_parse: invalid json policy source: ", 0), 0u);
    }
}

TEST_F(PolicyCommands, CheckTakesTheFirstMatchingRule) {
    const std::string policy = R"({"denyKinds":["drop",""],"requireApprovalRiskTiers":["high"]})";
    const std::string allowlisted = R"({"ownerAllowlist":["ann"],"requireApprovalRiskTiers":["high"]})";
    struct Case {
        std::string source, kind, tier;
        Json owner;
        const char* decision;
        const char* reason;
    };
    // Kinds are compared with their letter case and tiers without it: "Drop" gets past the "drop"
    // entry, while "HIGH" matches "high" and is quoted in the reason as the caller wrote it. An
    // empty kind is caught by the blank denyKinds entry. With an allowlist a null owner is denied,
    // whereas "ann" passes it and goes on to the tier rule.
    const Case cases[] = {
        {policy, "drop", "high", nullptr, "deny", "kind 'drop' denied by policy"},
        {policy, "Drop", "HIGH", nullptr, "require_approval", "risk tier 'HIGH' requires explicit human approval"},
        {policy, "", "low", nullptr, "deny", "kind '' denied by policy"},
        {policy, "add", "low", nullptr, "allow", "allowed by active policy"},
        {allowlisted, "add", "low", nullptr, "deny", "owner not in allowlist"},
        {allowlisted, "add", "high", "ann", "require_approval", "risk tier 'high' requires explicit human approval"},
    };
    for (const auto& c : cases) {
        Json fields = {{"policySourceJson", c.source}, {"kind", c.kind}, {"riskTier", c.tier}, {"owner", c.owner}};
        const Json out = value("policy_check", input(fields));
        EXPECT_EQ(out["decision"], c.decision) << c.kind << "/" << c.tier;
        EXPECT_EQ(out["reasons"], Json::array({c.reason})) << c.kind << "/" << c.tier;
    }
    // Here a parse failure fails the whole command, whereas policy_compile reports the same text
    // inside its answer.
    EXPECT_EQ(error("policy_check", input({{"policySourceJson", "["}, {"kind", "k"}, {"riskTier", "t"}}))
                  .rfind("policy_parse: invalid json policy source: ", 0),
              0u);
}

TEST_F(PolicyCommands, SimulateCountsTheQueueAndDefineStoresTheSource) {
    open_kb();
    const Json empty = value("policy_simulate_impact", input({{"policySourceJson", "{}"}}));
    EXPECT_EQ(empty, Json({{"totalExamined", 0}, {"denyCount", 0}, {"requireApprovalCount", 0}, {"allowCount", 0}}));
    const std::pair<const char*, const char*> queued[] = {{"drop", "ann"}, {"add", "bob"}, {"add", nullptr}};
    int n = 0;
    for (const auto& [kind, owner] : queued) {
        Json in = {{"requestId", "r" + std::to_string(++n)}, {"kind", kind}, {"title", "t"}, {"riskTier", "high"},
                   {"beforeJson", "{}"}, {"proposedJson", "{}"}, {"afterPreviewJson", "{}"}};
        // For the third proposal the key is left out altogether, so it is queued without an owner.
        if (owner) in["owner"] = owner;
        value("enqueue_unified_proposal", input(in));
    }
    const std::string source = R"({"denyKinds":["drop"],"requireApprovalRiskTiers":["HIGH"],"ownerAllowlist":["ann","bob"]})";
    // "drop" is denied by its kind, and the "add" without an owner by the allowlist, which makes
    // two. Bob's "add" passes both rules, then its tier "high" matches "HIGH" and needs approval.
    EXPECT_EQ(value("policy_simulate_impact", input({{"policySourceJson", source}})),
              Json({{"totalExamined", 3}, {"denyCount", 2}, {"requireApprovalCount", 1}, {"allowCount", 0}}));
    // A negative limit is neither refused nor read as unlimited: one of the three queued proposals
    // is examined.
    EXPECT_EQ(value("policy_simulate_impact", input({{"policySourceJson", source}, {"limit", -5}}))["totalExamined"], 1);

    // The "comment" key would be lost in the normalized form, so finding it in policyJson proves
    // that the source text is stored as sent.
    const std::string with_comment = R"({"comment":"kept","denyKinds":["drop"]})";
    const Json first = value("policy_define", input({{"policyId", "p"}, {"name", "one"}, {"policySourceJson", "{}"}}));
    // Defining the same policyId again replaces name and source in the one row and keeps its
    // creation time.
    const Json second =
        value("policy_define", input({{"policyId", "p"}, {"name", "two"}, {"policySourceJson", with_comment}}));
    EXPECT_EQ(second["name"], "two");
    EXPECT_EQ(second["policyJson"], with_comment);
    EXPECT_EQ(second["createdAt"], first["createdAt"]);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_policies"), 1);

    // 2 bytes of "{}" plus 262142 blanks make exactly 262144, the largest payload accepted.
    // Trailing blanks are valid JSON, so the one added below changes nothing but the size.
    const std::string padded_fits = "{}" + std::string(262'142, ' ');
    value("policy_define", input({{"policyId", "big"}, {"name", "n"}, {"policySourceJson", padded_fits}}));
    EXPECT_EQ(error("policy_define", input({{"policyId", "big2"}, {"name", "n"}, {"policySourceJson", padded_fits + " "}})),
              "KB metadata contract violation: 'agent_policies.policy_json' payload is 262145 bytes (limit 262144 "
              "bytes)");
}

TEST_F(PolicyCommands, ClosedKnowledgeBaseIsNamedAfterAnyPolicyFault) {
    // The policy is compiled before the knowledge base is asked for, so a faulty one is named even
    // while it is closed.
    EXPECT_EQ(error("policy_define", input({{"policyId", "p"}, {"name", "n"}, {"policySourceJson", R"({"denyKinds":[""]})"}})),
              "policy_compile_failed: deny_kinds contains empty value");
    EXPECT_EQ(error("policy_simulate_impact", input({{"policySourceJson", "x"}})).rfind("policy_parse:", 0), 0u);
    // Several calls carry doubtful values, such as the status "bogus", an empty originKind or the
    // rating "Up". They must still be answered with the closed knowledge base, which fixes that
    // check ahead of any complaint about those values.
    const std::pair<std::string, Json> calls[] = {
        {"create_operator_plane_session", {{"intentText", std::string(262'145, 'x')}}},
        {"list_operator_plane_proposals", {{"sessionId", "s"}}},
        {"refresh_operator_plane_proposals", {{"sessionId", "s"}}},
        {"set_operator_plane_proposal_status", {{"proposalId", 1}, {"approvalStatus", "bogus"}}},
        {"list_unified_proposals", Json::object()},
        {"list_unified_proposal_revisions", {{"proposalId", 1}}},
        {"revise_unified_proposal", revise_any()},
        {"policy_simulate_impact", input({{"policySourceJson", "{}"}})},
        {"policy_define", input({{"policyId", "p"}, {"name", "n"}, {"policySourceJson", "{}"}})},
        {"upsert_sync_remote_origin", input({{"originKind", ""}, {"remoteUrl", ""}})},
        {"get_sync_remote_origin", Json::object()},
        {"get_sync_status_summary", Json::object()},
        {"push_sync_snapshot", Json::object()},
        {"pull_sync_snapshot", Json::object()},
        {"list_sync_conflicts", Json::object()},
        {"list_sync_audit_log", Json::object()},
        {"resolve_sync_conflict", input({{"conflictId", "c"}, {"resolution", "bogus"}})},
        {"list_ingest_registrations", Json::object()},
        {"record_reasoning_feedback", {{"traceId", "t"}, {"rating", "Up"}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "Knowledge base not initialized") << name;
}

}  // namespace
}  // namespace korvu
