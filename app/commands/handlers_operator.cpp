// Unified proposals queued and decided at this desktop, and operator-plane
// proposals whose approval starts an agent run.
#include <fmt/format.h>

#include "app/agentic/run_engine.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/governance/operator_run_bridge.hpp"
#include "app/governance/proposal_decision.hpp"
#include "app/memory/agents/proposals.hpp"
#include "app/memory/agents/runs.hpp"
#include "app/memory/operator/operator.hpp"
#include "app/records/agent_answers.hpp"
#include "app/records/input_forms.hpp"
#include "app/records/operator_forms.hpp"
#include "app/records/value_forms.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

Result<std::shared_ptr<KnowledgeBase>> kb_handle(Context& ctx) {
    auto slot = ctx.app->kb->lock();
    if (!*slot) return fail("Knowledge base not initialized");
    return *slot;
}

Result<Json> enqueue(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<UnifiedProposalEnqueueInput>("input"));
    auto kb_slot = ctx.app->kb->lock();
    if (!*kb_slot) return fail("Knowledge base not initialized");
    UnifiedProposalEnqueue q;
    q.request_id = std::move(in.request_id);
    q.kind = std::move(in.kind);
    q.title = std::move(in.title);
    q.risk_tier = in.risk_tier.value_or("medium");
    q.priority = in.priority.value_or(50);
    q.owner = std::move(in.owner);
    q.source_tool = std::move(in.source_tool);
    q.source_run_id = std::move(in.source_run_id);
    q.before_json = std::move(in.before_json);
    q.proposed_json = std::move(in.proposed_json);
    q.after_preview_json = std::move(in.after_preview_json);
    q.critic_reasons_json = in.critic_reasons_json.value_or("[]");
    q.cost_preview_json = in.cost_preview_json.value_or("{}");
    auto row = enqueue_unified_proposal(**kb_slot, q);
    if (!row) return fail(row.error().message());
    return records::to_value_unified_proposal_row(*row);
}

Result<Json> decide(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<UnifiedProposalDecisionInput>("input"));
    std::shared_ptr<QueryEngine> engine = *ctx.app->engine->lock();
    // Decisions serialise on the proposal row, not on the slot: an approved
    // SQL patch runs with no slot lock held.
    auto kb = KORVU_TRY(kb_handle(ctx));
    auto row = decide_unified_proposal(*kb, engine, input);
    if (!row) return fail(row.error().message());
    return records::to_value_unified_proposal_row(*row);
}

ProposalStatusBridgeResult unlinked(std::int64_t id, std::string status, std::optional<std::string> message = {}) {
    return ProposalStatusBridgeResult{id, std::move(status), std::nullopt, std::nullopt, false, std::move(message)};
}

Result<Json> set_status_with_bridge(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("proposalId"));
    auto status = KORVU_TRY(args.required<std::string>("approvalStatus"));
    auto kb = KORVU_TRY(kb_handle(ctx));
    if (status != "pending" && status != "approved" && status != "rejected") return fail("invalid approval_status");
    if (auto set = set_operator_plane_proposal_status(*kb, id, status); !set) return fail(set.error().message());
    if (status != "approved") return records::encode(unlinked(id, status));

    auto proposal = get_operator_plane_proposal(*kb, id);
    if (!proposal) return fail(proposal.error().message());
    if (!*proposal) return fail(fmt::format("Proposal not found: {}", id));
    const OperatorProposalView view{(*proposal)->id, (*proposal)->kind, (*proposal)->title, (*proposal)->payload_json,
                                    (*proposal)->evidence_json};
    if (!proposal_goal_for_kind(view))
        return records::encode(
            unlinked(id, status, fmt::format("No mapped run for proposal kind '{}'", (*proposal)->kind)));

    auto reused = [&](const std::string& run_id) -> Result<Json> {
        auto run = get_agent_run(*kb, run_id);
        if (!run) return fail(run.error().message());
        std::optional<std::string> run_status;
        if (*run) run_status = (*run)->status;
        return records::encode(ProposalStatusBridgeResult{id, status, run_id, std::move(run_status), true,
                                                          std::string("Existing audit linkage reused")});
    };
    auto link = get_operator_plane_proposal_run_link(*kb, id);
    if (!link) return fail(link.error().message());
    if (*link) return reused((*link)->run_id);

    auto session = get_operator_plane_session(*kb, (*proposal)->session_id);
    if (!session) return fail(session.error().message());
    if (!*session) return fail(fmt::format("Operator session not found: {}", (*proposal)->session_id));
    auto bridged = bridge_operator_proposal_to_agent_run(*kb, **session, **proposal);
    if (!bridged) return fail(bridged.error().message());
    // Another approval linked its run first; that run is the proposal's.
    if (bridged->link.reused) return reused(bridged->link.run_id);

    AgentModelCall orchestrator;
    if (ctx.llm) orchestrator = orchestrator_model(*ctx.llm, kb.get());
    auto view_after = execute_next_agent_step(*kb, agent_engine_hooks().run_tool, orchestrator, bridged->link.run_id,
                                              bridged->context_json, {ctx.app, ctx.llm});
    if (!view_after) return fail(view_after.error().message());
    return records::encode(ProposalStatusBridgeResult{id, status, bridged->link.run_id, view_after->status, true,
                                                      std::string("Mapped agent run created and kicked off")});
}

}  // namespace

void register_operator_commands(CommandTable& table) {
    table.add_async("enqueue_unified_proposal", enqueue);
    table.add_async("decide_unified_proposal", decide);
    table.add_async("set_operator_plane_proposal_status_with_bridge", set_status_with_bridge);
}

}  // namespace korvu
