#pragma once
// The operator plane's proposals per session, and the listing of monitor specs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/operator/rows.hpp"
#include "app/memory/semantic/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! Stores a new session ("ops_" and 32 random hex digits) with the values as
//! given, each guarded in the order intent, constraints, signature; answers it
//! as stored.
Result<OperatorPlaneSessionRow> create_operator_plane_session(const KnowledgeBase& kb, std::string_view intent_text,
                                                              std::string_view constraints_json,
                                                              std::string_view schema_signature,
                                                              bool require_approval);

//! Adds one "pending" proposal to a session; a session that does not exist is
//! refused by its foreign key.
Result<void> insert_operator_plane_proposal(const KnowledgeBase& kb, std::string_view session_id,
                                            std::string_view kind, std::string_view title,
                                            std::string_view payload_json, std::string_view evidence_json);
//! Every proposal of the session, whatever its approval status, oldest first.
Result<std::vector<OperatorPlaneProposalRow>> list_operator_plane_proposals(const KnowledgeBase& kb,
                                                                            std::string_view session_id);
//! Replaces the session's pending proposals with one profiling proposal per
//! catalog dataset (the 200 most recently updated; a hint to register
//! datasets when there are none) and, when asked, the four phase stubs.
//! Decided proposals stay. Every new proposal is guarded before anything is
//! deleted; the statements then commit one by one, so a store failure keeps
//! what was done before it. Answers the session's proposals afterwards.
Result<std::vector<OperatorPlaneProposalRow>> refresh_operator_plane_stub_proposals(const KnowledgeBase& kb,
                                                                                    std::string_view session_id,
                                                                                    bool include_phase_stubs);

//! Sets the approval status as given (the caller checks the word); an id that
//! names no proposal changes nothing.
Result<void> set_operator_plane_proposal_status(const KnowledgeBase& kb, std::int64_t id, std::string_view status);
Result<std::optional<OperatorPlaneProposalRow>> get_operator_plane_proposal(const KnowledgeBase& kb, std::int64_t id);
Result<std::optional<OperatorPlaneSessionRow>> get_operator_plane_session(const KnowledgeBase& kb,
                                                                          std::string_view session_id);
Result<std::optional<ProposalRunLinkRow>> get_operator_plane_proposal_run_link(const KnowledgeBase& kb,
                                                                               std::int64_t proposal_id);

//! One step of the plan a bridged run starts with.
struct PlannedAgentStep {
    std::int64_t step_index = 0;  //!< counted from 1
    std::string title;
    std::string tool_name;
    std::string input_json;  //!< compact JSON object
};

//! The agent run an approved operator proposal becomes.
struct BridgedAgentRun {
    std::int64_t proposal_id = 0;
    std::string run_id;
    std::string goal;
    std::string schema_signature;
    std::string lane;
    std::vector<PlannedAgentStep> steps;  //!< stored "pending", no approval needed
    std::string event_payload_json;       //!< of the "operator_proposal_bridged" event
};

struct BridgedRunLink {
    std::string run_id;
    bool reused = false;  //!< the proposal was linked already; nothing was written
};

//! In one transaction: when the proposal has a linked run, that run (nothing
//! written); otherwise the planned run, its steps, its bridge event and the
//! link. Of two bridges racing for one proposal one writes, the other gets
//! its run; a failure leaves none of the rows.
Result<BridgedRunLink> record_bridged_agent_run(const KnowledgeBase& kb, const BridgedAgentRun& run);

//! Monitor specs, enabled or not, most recently updated first; with a dataset
//! only those that watch it.
Result<std::vector<MonitorSpecRow>> list_monitor_specs(const KnowledgeBase& kb,
                                                       const std::optional<std::string>& dataset_id);

}  // namespace korvu
