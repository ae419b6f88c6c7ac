// Approving operator-plane proposals: an approved proposal with a goal
// becomes one planned agent run with its steps, bridge event and link, also
// when two approvals race.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

class OperatorBridge : public testsupport::CommandFixture {
protected:
    // The schema signature is two spaces, not empty, so the bridge has to treat whitespace as a
    // missing signature.
    void SetUp() override {
        open_kb();
        exec("INSERT INTO operator_plane_sessions (session_id, intent_text, schema_signature) VALUES ('s1', 'i', '  ')");
    }
    // The payload is deliberately not JSON: approval must still produce a run. Taking the highest
    // id works because nothing else inserts proposals meanwhile.
    std::int64_t proposal(const std::string& kind) {
        exec("INSERT INTO operator_plane_proposals (session_id, kind, title, payload_json) VALUES ('s1', '" + kind +
             "', 't', 'not json')");
        return scalar("SELECT MAX(id) FROM operator_plane_proposals");
    }
    Json args(std::int64_t id, const std::string& status) { return {{"proposalId", id}, {"approvalStatus", status}}; }
};

TEST_F(OperatorBridge, TwoParallelApprovalsMakeOneRun) {
    const auto id = proposal("dag_stub");
    // Each thread writes its own slot and both are joined before the slots are read, so the
    // answers need no lock.
    Json answers[2];
    std::thread a([&] { answers[0] = value("set_operator_plane_proposal_status_with_bridge", args(id, "approved")); });
    std::thread b([&] { answers[1] = value("set_operator_plane_proposal_status_with_bridge", args(id, "approved")); });
    a.join();
    b.join();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_runs"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM operator_plane_proposal_run_links"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_events WHERE event_type = 'operator_proposal_bridged'"), 1);
    const std::string run_id = scalar<std::string>("SELECT run_id FROM agent_runs");
    // The approval that comes second must report the run the first one made, not an error or an
    // empty link.
    for (const auto& answer : answers) {
        EXPECT_EQ(answer["runId"], run_id);
        EXPECT_EQ(answer["auditLinked"], true);
    }
    EXPECT_TRUE(run_id.starts_with("oprun_" + std::to_string(id) + "_")) << run_id;
    // A blank session signature: the run is signed by its context document.
    EXPECT_EQ(scalar<std::string>("SELECT schema_signature FROM agent_runs").size(), 64u);
    // No planned step asks for approval of its own; the approval of the proposal covers them.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_steps WHERE approval_required <> 0"), 0);
    // Approving again reuses the run.
    Json again = value("set_operator_plane_proposal_status_with_bridge", args(id, "approved"));
    EXPECT_EQ(again["auditMessage"], "Existing audit linkage reused");
    EXPECT_EQ(again["runId"], run_id);
}

// Approval without a mapped goal still succeeds and stores the status, but the run fields stay
// null and the message says why.
TEST_F(OperatorBridge, StatusesWithoutARun) {
    const auto memo = proposal("memo");
    Json out = value("set_operator_plane_proposal_status_with_bridge", args(memo, "approved"));
    EXPECT_EQ(out.dump(), R"({"proposalId":)" + std::to_string(memo) +
                              R"(,"approvalStatus":"approved","runId":null,"runStatus":null,"auditLinked":false,)"
                              R"("auditMessage":"No mapped run for proposal kind 'memo'"})");
    const auto dag = proposal("dag_stub");
    // The kind has a goal here, yet a rejection makes no run.
    EXPECT_EQ(value("set_operator_plane_proposal_status_with_bridge", args(dag, "rejected"))["runId"], nullptr);
    EXPECT_EQ(error("set_operator_plane_proposal_status_with_bridge", args(dag, "Approved")), "invalid approval_status");
    // Unlike the plain status command, which answers null for an unknown id, the bridging one
    // reports it.
    EXPECT_EQ(error("set_operator_plane_proposal_status_with_bridge", args(999, "approved")), "Proposal not found: 999");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_runs"), 0);
}

}  // namespace
}  // namespace korvu
