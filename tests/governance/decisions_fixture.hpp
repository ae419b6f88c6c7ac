/*
 * Gives governance tests short helpers to queue a proposal, decide it by command and read the
 * resulting rows with SQL. Each test opens its knowledge base first, since commands and queries
 * both work on it. Decisions name the latest revision, looked up while the input is built, so a
 * test that wants an outdated decision has to write its own input.
 */
#pragma once
// Unified proposals queued and decided through the dispatcher on a private
// knowledge base.
#include <string>

#include "app/memory/workspaces/memory.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu::testsupport {

class DecisionFixture : public CommandFixture {
protected:
    void SetUp() override { open_kb(); }

    std::int64_t enqueue(const std::string& kind, const std::string& proposed, const std::string& request = "") {
        // The counter lasts for the whole process, so default request ids do not repeat. A
        // repeated id with the same kind would return the earlier proposal instead of queuing a
        // new one.
        static int n = 0;
        Json input = {{"requestId", request.empty() ? "req-" + std::to_string(++n) : request},
                      {"kind", kind},
                      {"title", "t"},
                      {"beforeJson", "{}"},
                      {"proposedJson", proposed},
                      {"afterPreviewJson", "{}"}};
        return value("enqueue_unified_proposal", {{"input", input}})["proposalId"].get<std::int64_t>();
    }
    //! The revision a person deciding now would see: the latest.
    std::int64_t latest_revision(std::int64_t id) {
        // COALESCE gives 0 for an id without revisions, so input can also be built for a proposal
        // that does not exist.
        return scalar("SELECT COALESCE(MAX(revision_index), 0) FROM unified_proposal_revisions WHERE proposal_id = " +
                      std::to_string(id));
    }
    Json decide_input(std::int64_t id, const std::string& status) {
        return {{"input",
                 {{"proposalId", id}, {"status", status}, {"decidedBy", "ana"}, {"revisionIndex", latest_revision(id)}}}};
    }
    Json approve(std::int64_t id) { return value("decide_unified_proposal", decide_input(id, "approved")); }
    // Sends the same input as approve, but expects a failure and returns its message.
    std::string refuse(std::int64_t id) { return error("decide_unified_proposal", decide_input(id, "approved")); }
    void set_role(const std::string& role) {
        ASSERT_TRUE(upsert_workspace_memory_fact(*kb_, "ws_default", "governance", "local_rbac_role", role,
                                                 std::nullopt, "{}", std::nullopt));
    }
    std::string status_of(std::int64_t id) {
        return scalar<std::string>("SELECT status FROM unified_proposals WHERE proposal_id = " + std::to_string(id));
    }
    std::int64_t facts(const std::string& scope) {
        return scalar("SELECT COUNT(*) FROM workspace_memory_facts WHERE scope = '" + scope + "'");
    }
};

}  // namespace korvu::testsupport
