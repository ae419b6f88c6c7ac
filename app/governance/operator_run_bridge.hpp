#pragma once
// An approved operator-plane proposal becomes a planned agent run: goal, route,
// default plan and an audit event, linked to the proposal once.
#include "app/memory/knowledge_base.hpp"
#include "app/memory/operator/operator.hpp"
#include "app/memory/operator/rows.hpp"
#include "common/result.hpp"

namespace korvu {

struct OperatorBridgeRun {
    BridgedRunLink link;
    std::string context_json;  //!< the document the run was planned over
};

//! Builds the run and records it with its steps, event and link in one
//! transaction; a proposal that is linked already answers its linked run
//! (`reused`) and nothing is written. The run's first step is the caller's.
Result<OperatorBridgeRun> bridge_operator_proposal_to_agent_run(const KnowledgeBase& kb,
                                                             const OperatorPlaneSessionRow& session,
                                                             const OperatorPlaneProposalRow& proposal);

}  // namespace korvu
