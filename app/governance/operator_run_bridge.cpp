/*
 * Plans an agent run for one proposal and hands it to the store to be recorded. The goal and the
 * context document are built first, the route is classified from both, and the route's lane and
 * decomposition flag then shape the plan and the audit event. Nothing is written before the final
 * call, so an earlier failure leaves no trace in the knowledge base.
 */
#include "app/governance/operator_run_bridge.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/llm/routing.hpp"
#include "common/digest.hpp"
#include "common/json.hpp"
#include "app/governance/operator_bridge.hpp"
#include "common/text.hpp"

namespace korvu {

Result<OperatorBridgeRun> bridge_operator_proposal_to_agent_run(const KnowledgeBase& kb,
                                                             const OperatorPlaneSessionRow& session,
                                                             const OperatorPlaneProposalRow& proposal) {
    // Both views borrow their text from the rows, which must therefore outlive them; here they are
    // used only within this call.
    const OperatorSessionView s{session.session_id, session.constraints_json, session.schema_signature,
                                session.require_approval};
    const OperatorProposalView p{proposal.id, proposal.kind, proposal.title, proposal.payload_json,
                                 proposal.evidence_json};
    auto goal = proposal_goal_for_kind(p, [](const OperatorProposalView& v, std::string_view error) {
        spdlog::warn("{} (proposal {}, kind {}): {}", kProposalPayloadWarning, v.id, v.kind, error);
    });
    if (!goal) return fail(fmt::format("No agent-run mapping for proposal kind: {}", proposal.kind));
    const std::string context = operator_bridge_payload(s, p);
    const AnalysisRoute route = classify_analysis_intent(*goal, context);

    BridgedAgentRun run;
    run.proposal_id = proposal.id;
    run.run_id = operator_run_id(proposal.id);
    run.goal = *goal;
    // A signature that is empty or only white space is replaced by a hash of the context, which
    // contains the proposal id and so differs between proposals. Any other signature is kept as
    // stored, untrimmed.
    run.schema_signature =
        trim_unicode_ws(session.schema_signature).empty() ? sha256_hex(context) : session.schema_signature;
    run.lane = route.lane;
    // The context document takes the place of the schema text in the plan's arguments.
    run.steps = build_default_agent_plan(*goal, context, route.lane, route.should_decompose);
    Json audit = Json::object();
    audit["proposal_id"] = proposal.id;
    audit["proposal_kind"] = proposal.kind;
    audit["operator_session_id"] = session.session_id;
    audit["lane"] = route.lane;
    audit["should_decompose"] = route.should_decompose;
    audit["recommended_horizon"] = route.recommended_horizon;
    audit["reasons"] = route.reasons;
    run.event_payload_json = to_json_text(audit);
    // A new run id has been made by now even for a proposal that is linked already, so callers
    // should take the run from the returned link.
    auto link = KORVU_TRY(record_bridged_agent_run(kb, run));
    return OperatorBridgeRun{std::move(link), context};
}

}  // namespace korvu
