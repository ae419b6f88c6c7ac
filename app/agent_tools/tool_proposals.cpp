/*
 * Queues a change proposed by a tool and answers with the stored row. queue_proposal passes the
 * call's ids and arguments to enqueue_tool_proposal, which fills the store's input record and
 * encodes the row it gets back; that row then becomes the "proposal" member of the tool's answer.
 */
#include "app/agent_tools/tool_proposals.hpp"

#include "app/agent_tools/tool_frame.hpp"
#include "app/memory/agents/proposals.hpp"
#include "app/records/operator_row_forms.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::tools {

Result<Json> enqueue_tool_proposal(const KnowledgeBase& kb, std::string_view run_id, std::string_view tool_name,
                                   const Json& args, const ToolProposal& proposal) {
    UnifiedProposalEnqueue input;
    // The id comes from the step's arguments and not from the proposal's content, so two different
    // proposals can carry the same request id.
    input.request_id = tool_request_id(args, run_id, tool_name);
    input.kind = proposal.kind;
    input.title = proposal.title;
    input.risk_tier = proposal.risk_tier;
    input.priority = proposal.priority;
    input.owner = proposal.owner;
    input.source_tool = std::string(tool_name);
    input.source_run_id = std::string(run_id);
    input.before_json = to_json_text(proposal.before);
    input.proposed_json = to_json_text(proposal.proposed);
    input.after_preview_json = to_json_text(proposal.after_preview);
    input.critic_reasons_json = to_json_text(proposal.critic_reasons);
    input.cost_preview_json = to_json_text(proposal.cost_preview);
    auto row = enqueue_unified_proposal(kb, input);
    // The store's message passes through redaction before it becomes the tool's error.
    if (!row) return fail(error_to_string(row.error().message()));
    return records::encode(*row);
}

Result<ToolOutput> queue_proposal(const ToolCall& call, const ToolProposal& proposal, double confidence,
                                  std::string_view rationale, const Json& extra) {
    // call.kb is dereferenced without a test, so it must not be null; dispatch_registry_tool
    // checks this before it runs an arm. If queuing fails, no answer is built.
    auto queued = KORVU_TRY(enqueue_tool_proposal(*call.kb, call.run_id, call.tool_name, call.input, proposal));
    return queued_proposal_output(call, std::move(queued), proposal.kind, confidence, rationale, extra);
}

}  // namespace korvu::tools
