// Deciding unified proposals: who may approve what, what each kind's approval
// applies and records, and that an approval applies its change once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/governance/decisions_fixture.hpp"

namespace korvu {
namespace {

using testsupport::DecisionFixture;
using Decisions = DecisionFixture;

// The refusals are compared as whole texts, so a change of wording in the command has to be made
// here too.
constexpr const char* kEditorRefusal =
    "Local RBAC: editors may not approve lake_provision, publish_embed, or mapping_spec proposals.";
constexpr const char* kViewerRefusal = "Local RBAC: role is viewer \u2014 approving unified proposals is blocked.";
// A mapping that approval accepts; its mapping_id is looked for in the recorded evidence further
// down.
constexpr const char* kMapping =
    R"({"mapping_id":"m1","version":1,"source":{"dataset_id":"s"},"target":{"dataset_id":"t"},"transforms":[{}]})";

// Checks which role may approve which kind. A refused approval has to leave the proposal pending
// and write no fact.
TEST_F(Decisions, LocalRoles) {
    struct Case {
        std::optional<std::string> role;  // none: no role fact at all
        std::string kind;
        std::string payload;
        std::string refusal;  // empty: approved
    };
    // A missing role and an empty one both allow what an editor is refused. Roles are matched
    // without regard to letter case or outer blanks: " APPROVER " may approve a mapping_spec, and
    // "Editor" is held to the editor rule. An editor is stopped by the kind, so custom_kind goes
    // through, while a viewer is stopped for that kind too.
    const std::vector<Case> cases = {
        {std::nullopt, "mapping_spec", kMapping, ""},
        {"", "publish_embed", "{}", ""},
        {" APPROVER ", "mapping_spec", kMapping, ""},
        {"editor", "mapping_spec", kMapping, kEditorRefusal},
        {"Editor", "lake_provision", "{}", kEditorRefusal},
        {"editor", "custom_kind", "{}", ""},
        {"admin", "lake_provision", "{}", ""},
        {"viewer", "custom_kind", "{}", kViewerRefusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role.value_or("<none>") + " " + c.kind);
        // The role is itself a row in this table. Clearing it drops the role of the case before,
        // and the count of 1 below relies on starting from an empty table.
        exec("DELETE FROM workspace_memory_facts");
        if (c.role) set_role(*c.role);
        const auto id = enqueue(c.kind, c.payload);
        if (c.refusal.empty()) {
            EXPECT_EQ(approve(id)["status"], "approved");
        } else {
            EXPECT_EQ(refuse(id), c.refusal);
            EXPECT_EQ(status_of(id), "pending");
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_memory_facts"), 1);  // the role fact alone
        }
    }
}

// The viewer block is on approving, so a viewer's rejection goes through.
TEST_F(Decisions, ViewerRejectsAndTheRejectionIsRecorded) {
    set_role("viewer");
    const auto id = enqueue("dq_rule", "{}");
    // decidedBy is left out here, which is why the evidence holds null for it while the decided_by
    // column falls back to unified_proposal_queue.
    Json out = value("decide_unified_proposal",
                     {{"input", {{"proposalId", id}, {"status", "rejected"}, {"revisionIndex", 1}}}});
    EXPECT_EQ(out["status"], "rejected");
    // With no reason given, value_text falls back to the word rejected; a given reason takes its
    // place, as a later test shows.
    EXPECT_EQ(scalar<std::string>("SELECT value_text || '|' || evidence_json || '|' || decided_by "
                                  "FROM workspace_memory_facts WHERE scope = 'proposal_rejections'"),
              "rejected|{\"proposalId\":" + std::to_string(id) +
                  ",\"category\":null,\"reason\":null,\"decidedBy\":null}|unified_proposal_queue");
    // Decided once: neither approving nor re-opening changes it.
    EXPECT_EQ(error("decide_unified_proposal", decide_input(id, "pending")),
              "unified proposal " + std::to_string(id) + " is already decided (rejected)");
    // The status is matched exactly, unlike a role, so the capital letter makes it invalid. That
    // is reported even though the proposal is already decided.
    EXPECT_EQ(error("decide_unified_proposal", decide_input(id, "Approved")), "invalid unified proposal status");
    // The role is still viewer, yet the answer is that the proposal was not found, so an unknown
    // id is noticed before the role is held against the approval.
    EXPECT_EQ(refuse(42), "Unified proposal not found: 42");
}

// Follows an approved payload into the dq_rules table and into the fact that records it. A payload
// that cannot be applied must leave the proposal pending and the table empty.
TEST_F(Decisions, DqRulePayloads) {
    struct Case {
        std::string payload;
        std::string rule_id;  // "{id}" stands for rule_p and the proposal id
        std::string name, severity;
        std::string error;  // empty: approved
    };
    // The rule may stand at the top level or under rule, and its id may be called rule_id or
    // ruleId. In the third case rule_id is a number, which is not taken as an id, and ruleId is
    // not tried in its place; the id is made from the proposal instead, so proposal 7 would give
    // rule_p7. A missing name becomes Approved DQ rule and a missing severity medium.
    const std::vector<Case> cases = {
        {R"({"checks":[{"expectation":"not_null","column":"id"}]})", "{id}", "Approved DQ rule", "medium", ""},
        {R"({"rule":{"rule_id":"r1","name":"N","severity":"high","rule_json":"SELECT 1"}})", "r1", "N", "high", ""},
        {R"({"rule_id":5,"ruleId":"x","checks":[{"expectation":"unique","column":"id"}]})", "{id}",
         "Approved DQ rule", "medium", ""},
        {R"({"ruleId":"camel","assertion_sql":"SELECT 1"})", "camel", "Approved DQ rule", "medium", ""},
        {R"({"foo":1})", "", "", "", "dq_rule apply failed: DQ JSON must include checks[] or assertion_sql"},
        {R"({"checks":)", "", "", "", "dq_rule proposed_json parse error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // The queries on this table have no WHERE clause, so rules of earlier cases must be gone.
        exec("DELETE FROM dq_rules");
        const auto id = enqueue("dq_rule", c.payload);
        if (!c.error.empty()) {
            // Only the start is compared, which leaves the detail after the parse error's colon
            // free to vary.
            EXPECT_TRUE(refuse(id).starts_with(c.error));
            EXPECT_EQ(status_of(id), "pending");
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM dq_rules"), 0);
            continue;
        }
        EXPECT_EQ(approve(id)["decidedBy"], "ana");
        const std::string rule_id = c.rule_id == "{id}" ? "rule_p" + std::to_string(id) : c.rule_id;
        EXPECT_EQ(scalar<std::string>("SELECT rule_id || '|' || name || '|' || severity FROM dq_rules"),
                  rule_id + "|" + c.name + "|" + c.severity);
        // Facts are not cleared between cases, so the newest row of the scope is the one this
        // approval wrote.
        EXPECT_EQ(scalar<std::string>("SELECT evidence_json FROM workspace_memory_facts WHERE scope = 'dq_rules' "
                                      "ORDER BY id DESC LIMIT 1"),
                  "{\"proposalId\":" + std::to_string(id) + ",\"ruleId\":\"" + rule_id + "\",\"decidedBy\":\"ana\"}");
    }
}

// Approves one proposal of each remaining kind and finds the fact it left by scope and value text.
TEST_F(Decisions, OtherKindsRecordTheirOutcome) {
    struct Case {
        std::string kind, payload, scope, value;
        std::string evidence_part;
    };
    // In the sql_patch case patch.sql is a number, so there is no SQL to run; the DELETE beside it
    // is not used instead, and the evidence says executed false. A governance_rule without a
    // policy key is taken as the policy itself. The publish_embed payload need not be JSON. For
    // dq_gate the promotion id from the top level is joined with the status inside dq_gate, and
    // with no evidence listed the count is 0.
    const std::vector<Case> cases = {
        {"sql_patch", R"({"patch":{"sql":42},"sql":"DELETE FROM t"})", "applied_patches", "approved_sql_patch_no_sql",
         R"("executed":false)"},
        {"governance_rule", R"({"deny":["x"]})", "governance_policies", "active_policy",
         R"("policy":{"deny":["x"]},"maskingRules":null)"},
        {"mapping_spec", kMapping, "curation_mappings", "approved_mapping_spec_v1", R"("mapping_id":"m1")"},
        {"publish_embed", "not json", "outcome_artifacts", "approved_phase4_outcome_placeholder",
         R"("kind":"publish_embed")"},
        {"dq_gate", R"({"promotion_id":"p1","dq_gate":{"status":"pass"}})", "dq_gate_evidence", "approved_dq_gate",
         R"("validated":{"promotion_id":"p1","status":"pass","evidence_count":0})"},
        {"dashboard_spec", R"({"version":2,"widgets":[{"id":"w","sql":"SELECT 1","title":"T"}]})",
         "outcome_artifacts", "approved_dashboard_layout_snapshot", R"("snapshotId":"snap_)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto id = enqueue(c.kind, c.payload);
        EXPECT_EQ(approve(id)["status"], "approved");
        // publish_embed and dashboard_spec share the scope outcome_artifacts, so the value text is
        // needed to tell their facts apart.
        const std::string evidence = scalar<std::string>(
            "SELECT evidence_json FROM workspace_memory_facts WHERE scope = '" + c.scope + "' AND value_text = '" +
            c.value + "'");
        EXPECT_TRUE(evidence.starts_with("{\"proposalId\":" + std::to_string(id))) << evidence;
        EXPECT_NE(evidence.find(c.evidence_part), std::string::npos) << evidence;
        // Approved once: a second approval applies nothing.
        EXPECT_FALSE(dispatcher_->invoke_blocking("decide_unified_proposal", decide_input(id, "approved")).ok);
    }
    // Counted after the repeated approvals, so 1 shows that they added no second dashboard and no
    // second piece of gate evidence.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboards"), 1);
    EXPECT_EQ(facts("dq_gate_evidence"), 1);
}

// This patch does hold SQL, so approving it needs an engine and none is configured. The failure
// has to leave the proposal open and record no patch as applied.
TEST_F(Decisions, SqlPatchWithoutEngineWritesNothing) {
    const auto id = enqueue("sql_patch", R"({"sql":"SELECT 1"})");
    EXPECT_EQ(refuse(id), "No engine configured. Please configure a data source first.");
    EXPECT_EQ(status_of(id), "pending");
    EXPECT_EQ(facts("applied_patches"), 0);
}

// Races eight approvals of the same revision. One has to win, and the losers have to be told that
// the proposal is already decided.
TEST_F(Decisions, EightApprovalsOfOneRuleApplyItOnce) {
    const auto id = enqueue("dq_rule", R"({"rule_id":"r8","checks":[{"expectation":"not_null","column":"id"}]})");
    std::atomic<int> approved{0};
    // Sized before the threads start, and each thread writes only its own slot, so no lock is
    // needed. The winner's slot stays empty and is passed over in the check.
    std::vector<std::string> errors(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto o = dispatcher_->invoke_blocking("decide_unified_proposal", decide_input(id, "approved"));
            if (o.ok) ++approved;
            else errors[i] = o.text;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(approved.load(), 1);
    for (const auto& e : errors)
        if (!e.empty()) EXPECT_EQ(e, "unified proposal " + std::to_string(id) + " is already decided (approved)");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dq_rules"), 1);
    EXPECT_EQ(facts("dq_rules"), 1);
}

// Request id and kind together identify a request: repeating both returns the stored proposal,
// while another kind under the same id makes a new one.
TEST_F(Decisions, EnqueueFillsDefaultsAndIsIdempotentPerRequestAndKind) {
    // riskTier and priority are sent as null, while owner, criticReasonsJson and costPreviewJson
    // are left out. Both ways lead to the defaults, and the default owner is null.
    Json input = {{"requestId", "r"},     {"kind", "dq_rule"},       {"title", "first"},       {"beforeJson", "b"},
                  {"proposedJson", "p"}, {"afterPreviewJson", "a"}, {"riskTier", nullptr}, {"priority", nullptr}};
    Json first = value("enqueue_unified_proposal", {{"input", input}});
    EXPECT_EQ(first["riskTier"], "medium");
    EXPECT_EQ(first["priority"], 50);
    EXPECT_EQ(first["criticReasonsJson"], "[]");
    EXPECT_EQ(first["costPreviewJson"], "{}");
    EXPECT_EQ(first["owner"], nullptr);
    EXPECT_EQ(first["status"], "pending");
    // The changed title has no effect, since the answer must equal the first one in every field.
    input["title"] = "second";
    EXPECT_EQ(value("enqueue_unified_proposal", {{"input", input}}), first);
    input["kind"] = "sql_patch";
    EXPECT_NE(value("enqueue_unified_proposal", {{"input", input}})["proposalId"], first["proposalId"]);
    // Each of the two proposals starts with one revision, so 2 also shows that the repeated
    // request added none.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_proposal_revisions"), 2);

    // A new id is needed here, or the request would name a proposal that is already stored.
    input["requestId"] = "big";
    // One byte more than the limit of 262144, the smallest title that must be refused.
    input["title"] = std::string(262145, 'x');
    EXPECT_EQ(error("enqueue_unified_proposal", {{"input", input}}),
              "KB metadata contract violation: 'unified_proposals.title' payload is 262145 bytes (limit 262144 bytes)");
    // Still the two from before, so the refused title left no row behind.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_proposals"), 2);
}

// An approval covers the revision the person saw: a decision on a proposal
// revised since, or one naming no revision, is refused and changes nothing;
// the new revision is decided once named. A viewer may not revise either.
TEST_F(Decisions, ADecisionCoversTheRevisionItNames) {
    // Queuing creates revision 1, and the revision accepted further down becomes 2.
    const auto id = enqueue("governance_rule", R"({"policy":{"v":1}})");
    // Hands back the raw outcome, because this test needs both a refused and an accepted revision.
    const auto revise = [&](const std::string& proposed) {
        return dispatcher_->invoke_blocking(
            "revise_unified_proposal",
            {{"input", {{"proposalId", id}, {"beforeJson", "{}"}, {"proposedJson", proposed}, {"afterPreviewJson", "{}"}}}});
    };
    set_role("viewer");
    auto by_viewer = revise(R"({"policy":{"v":"viewer"}})");
    EXPECT_FALSE(by_viewer.ok);
    EXPECT_EQ(by_viewer.text, "Local RBAC: role is viewer \u2014 revising unified proposals is blocked.");
    // Still 1, so the viewer's attempt stored nothing.
    EXPECT_EQ(latest_revision(id), 1);

    // With no role set the person here is the owner, who may revise.
    exec("DELETE FROM workspace_memory_facts");
    ASSERT_TRUE(revise(R"({"policy":{"v":2}})").ok);
    const std::string stale = "Unified proposal " + std::to_string(id) +
                              " was revised since revision 1; review revision 2 and decide again.";
    struct Case {
        const char* status;
        Json revision;  // null: none named
        std::string error;
    };
    // The named revision has to equal the latest, which is 2. The older 1 and the 3 that does not
    // exist yet are refused in the same words, and a rejection is held to this just as an approval
    // is.
    const Case cases[] = {
        {"approved", 1, stale},
        {"rejected", 1, stale},
        {"approved", nullptr,
         "A decision on unified proposal " + std::to_string(id) +
             " must name the revision it decides; review revision 2 and decide again."},
        {"approved", 3, "Unified proposal " + std::to_string(id) +
                            " was revised since revision 3; review revision 2 and decide again."},
    };
    for (const auto& c : cases) {
        Json input = {{"proposalId", id}, {"status", c.status}, {"decidedBy", "ana"}};
        // For the null case the key is left out altogether, not sent with a null value.
        if (!c.revision.is_null()) input["revisionIndex"] = c.revision;
        EXPECT_EQ(error("decide_unified_proposal", {{"input", input}}), c.error) << input.dump();
        EXPECT_EQ(status_of(id), "pending");
    }
    // None of the four refused decisions may have put a policy in force.
    EXPECT_EQ(facts("governance_policies"), 0);

    // approve looks up the latest revision and names 2, so the recorded policy must carry v 2 and
    // not the 1 that was first queued.
    EXPECT_EQ(approve(id)["status"], "approved");
    EXPECT_NE(scalar<std::string>("SELECT evidence_json FROM workspace_memory_facts WHERE scope = 'governance_policies'")
                  .find(R"("v":2)"),
              std::string::npos);
}

// Category and reason must come back in the answer and also reach the recorded fact, where the
// reason becomes the value text.
TEST_F(Decisions, RejectionKeepsItsReasonAndAMissingProposalIsNamed) {
    const auto id = enqueue("custom_kind", "{}");
    Json out = value("decide_unified_proposal",
                     {{"input",
                       {{"proposalId", id},
                        {"status", "rejected"},
                        {"decidedBy", "bo"},
                        {"rejectionCategory", "scope"},
                        {"rejectionReasonText", "too wide"},
                        {"revisionIndex", 1}}}});
    EXPECT_EQ(out["rejectionCategory"], "scope");
    EXPECT_EQ(out["rejectionReasonText"], "too wide");
    EXPECT_EQ(scalar<std::string>("SELECT value_text || '|' || evidence_json FROM workspace_memory_facts "
                                  "WHERE scope = 'proposal_rejections'"),
              "too wide|{\"proposalId\":" + std::to_string(id) +
                  ",\"category\":\"scope\",\"reason\":\"too wide\",\"decidedBy\":\"bo\"}");
    // Rejecting an unknown id gives a different message from approving one, which answers that the
    // proposal was not found.
    EXPECT_EQ(error("decide_unified_proposal", decide_input(42, "rejected")),
              "unified proposal missing after status update");
    // The proposal was rejected above, yet the missing workspace is what gets reported, so that
    // error comes ahead of the one for a decided proposal.
    exec("DELETE FROM workspaces");
    EXPECT_EQ(error("decide_unified_proposal", decide_input(id, "rejected")), "no workspaces exist");
}

}  // namespace
}  // namespace korvu
