// Unified proposals queued, listed, revised and decided at this desktop; the
// operator-plane sessions with their generated proposals, whose approval may
// start an agent run; and the governance-policy commands.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/agent_tools/agent_policy.hpp"
#include "app/agentic/run_engine.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/governance/operator_bridge.hpp"
#include "app/governance/operator_run_bridge.hpp"
#include "app/governance/proposal_decision.hpp"
#include "app/memory/agents/proposals.hpp"
#include "app/memory/agents/runs.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/memory/operator/operator.hpp"
#include "app/records/agent_answers.hpp"
#include "app/records/input_forms.hpp"
#include "app/records/operator_forms.hpp"
#include "app/records/row_forms.hpp"
#include "app/records/value_forms.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

// Takes proposals from being queued to being decided, and lets an approved operator-plane proposal
// start an agent run. Short store commands hold the knowledge base's slot until they return.
// Deciding and bridging may run SQL or an agent step, so they take a shared handle from this
// helper, which gives the lock back as it returns. Policy commands compile, test, simulate or
// store a rule text; simulating reads the same unified queue that the enqueue command fills.
Result<std::shared_ptr<KnowledgeBase>> kb_handle(Context& ctx) {
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    return *slot;
}

// Both commands that set an operator-plane status share this word list. The comparison is exact,
// so "Approved" is refused.
bool is_approval_status(std::string_view status) {
    return status == "pending" || status == "approved" || status == "rejected";
}

Result<Json> enqueue(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<UnifiedProposalEnqueueInput>("input"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    UnifiedProposalEnqueue q;
    q.request_id = std::move(in.request_id);
    q.kind = std::move(in.kind);
    q.title = std::move(in.title);
    // A request that names no risk or priority is queued as "medium" and 50.
    q.risk_tier = in.risk_tier.value_or("medium");
    q.priority = in.priority.value_or(50);
    q.owner = std::move(in.owner);
    q.source_tool = std::move(in.source_tool);
    q.source_run_id = std::move(in.source_run_id);
    q.before_json = std::move(in.before_json);
    q.proposed_json = std::move(in.proposed_json);
    q.after_preview_json = std::move(in.after_preview_json);
    // The two JSON texts default to an empty list and an empty object, so what is stored is valid
    // JSON even when the caller sent neither.
    q.critic_reasons_json = in.critic_reasons_json.value_or("[]");
    q.cost_preview_json = in.cost_preview_json.value_or("{}");
    auto row = enqueue_unified_proposal(**kb_slot, q);
    if (!row) return fail(row.error().message());
    return records::to_value_unified_proposal_row(*row);
}

Result<Json> decide(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<UnifiedProposalDecisionInput>("input"));
    // The engine's lock ends with this statement, and the copied pointer keeps that engine alive
    // through the decision. It may be null, since deciding does not require an engine at this
    // point.
    std::shared_ptr<QueryEngine> engine = *ctx.app->engine->lock();
    // Decisions serialise on the proposal row, not on the slot: an approved
    // SQL patch runs with no slot lock held.
    auto kb = KORVU_TRY(kb_handle(ctx));
    auto row = decide_unified_proposal(*kb, engine, input);
    if (!row) return fail(row.error().message());
    return records::to_value_unified_proposal_row(*row);
}

// The answer for a proposal without a run: run id and run status stay empty and the flag is false.
// Only an approval whose kind maps to no run adds a message.
ProposalStatusBridgeResult unlinked(std::int64_t id, std::string status, std::optional<std::string> message = {}) {
    return ProposalStatusBridgeResult{id, std::move(status), std::nullopt, std::nullopt, false, std::move(message)};
}

Result<Json> set_status_with_bridge(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("proposalId"));
    auto status = KORVU_TRY(args.required<std::string>("approvalStatus"));
    auto kb = KORVU_TRY(kb_handle(ctx));
    // The word is checked before anything is written, but after the knowledge base is found, so a
    // missing knowledge base is reported first.
    if (!is_approval_status(status)) return fail("invalid approval_status");
    // The status is stored before any run is looked for or made. An error further down therefore
    // returns with the proposal already marked approved.
    if (auto set = set_operator_plane_proposal_status(*kb, id, status); !set) return fail(set.error().message());
    // Pending and rejected end here; just an approval goes on to the bridge.
    if (status != "approved") return records::encode(unlinked(id, status));

    auto proposal = get_operator_plane_proposal(*kb, id);
    if (!proposal) return fail(proposal.error().message());
    if (!*proposal) return fail(fmt::format("Proposal not found: {}", id));
    const OperatorProposalView view{(*proposal)->id, (*proposal)->kind, (*proposal)->title, (*proposal)->payload_json,
                                    (*proposal)->evidence_json};
    // A kind with no goal is still a successful approval, answered with a message instead of an
    // error.
    if (!proposal_goal_for_kind(view))
        return records::encode(
            unlinked(id, status, fmt::format("No mapped run for proposal kind '{}'", (*proposal)->kind)));

    // Answers with a run that is already linked and does not step it. If the run's row is not
    // found, the run id is still returned, with its status left empty.
    auto reused = [&](const std::string& run_id) -> Result<Json> {
        auto run = get_agent_run(*kb, run_id);
        if (!run) return fail(run.error().message());
        std::optional<std::string> run_status;
        if (*run) run_status = (*run)->status;
        return records::encode(ProposalStatusBridgeResult{id, status, run_id, std::move(run_status), true,
                                                          std::string("Existing audit linkage reused")});
    };
    // Looking for a link before the session makes a repeated approval harmless to the run: it
    // returns the first run and needs no session.
    auto link = get_operator_plane_proposal_run_link(*kb, id);
    if (!link) return fail(link.error().message());
    if (*link) return reused((*link)->run_id);

    auto session = get_operator_plane_session(*kb, (*proposal)->session_id);
    if (!session) return fail(session.error().message());
    if (!*session) return fail(fmt::format("Operator session not found: {}", (*proposal)->session_id));
    // Two approvals can both find no link above, as no lock is held between the look and this
    // call. The bridge's reused flag settles it, and only the approval that made the link goes on
    // to start the run.
    auto bridged = bridge_operator_proposal_to_agent_run(*kb, **session, **proposal);
    if (!bridged) return fail(bridged.error().message());
    // Another approval linked its run first; that run is the proposal's.
    if (bridged->link.reused) return reused(bridged->link.run_id);

    // Without a language-model state the call stays default-constructed and is still handed to the
    // step.
    AgentModelCall orchestrator;
    if (ctx.llm) orchestrator = orchestrator_model(*ctx.llm, kb.get());
    // The first step runs inside this command, so the status returned is the one after that step.
    // The kb handle keeps the store alive throughout, with no slot lock held.
    auto view_after = execute_next_agent_step(*kb, agent_engine_hooks().run_tool, orchestrator, bridged->link.run_id,
                                              bridged->context_json, {ctx.app, ctx.llm, ctx.credentials});
    if (!view_after) return fail(view_after.error().message());
    return records::encode(ProposalStatusBridgeResult{id, status, bridged->link.run_id, view_after->status, true,
                                                      std::string("Mapped agent run created and kicked off")});
}

// --- Operator-plane sessions ------------------------------------------------------

Result<Json> create_session(Context& ctx, const Args& args) {
    auto intent = KORVU_TRY(args.required<std::string>("intentText"));
    auto constraints = KORVU_TRY(args.optional<std::string>("constraintsJson"));
    auto signature = KORVU_TRY(args.optional<std::string>("schemaSignature"));
    auto require_approval = KORVU_TRY(args.optional<bool>("requireApproval"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // Left out, the constraints are an empty object, the signature is empty and approval is
    // required; a session goes without approval only when the caller says so.
    return records::encode(KORVU_TRY(create_operator_plane_session(
        kb, intent, constraints.value_or("{}"), signature.value_or(""), require_approval.value_or(true))));
}

Result<Json> list_session_proposals(Context& ctx, const Args& args) {
    auto session_id = KORVU_TRY(args.required<std::string>("sessionId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(list_operator_plane_proposals(kb, session_id)));
}

Result<Json> refresh_session_proposals(Context& ctx, const Args& args) {
    auto session_id = KORVU_TRY(args.required<std::string>("sessionId"));
    auto stubs = KORVU_TRY(args.optional<bool>("includePhaseStubs"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // Phase stubs are included unless the caller passes false.
    return records::encode(KORVU_TRY(refresh_operator_plane_stub_proposals(kb, session_id, stubs.value_or(true))));
}

// Statuses move freely in every direction; only the word itself is checked.
Result<Json> set_session_proposal_status(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("proposalId"));
    auto status = KORVU_TRY(args.required<std::string>("approvalStatus"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    if (!is_approval_status(status)) return fail("invalid approval_status");
    // This only stores the status. Approving here starts no run; that is left to
    // set_status_with_bridge.
    KORVU_TRY_VOID(set_operator_plane_proposal_status(kb, id, status));
    return Json(nullptr);
}

// --- Unified proposal queue ---------------------------------------------------------

Result<Json> list_unified(Context& ctx, const Args& args) {
    // A missing filter is treated as one with no field set, so both an absent filter and an absent
    // limit lead to the limit of 200.
    auto filter = KORVU_TRY(args.optional<UnifiedProposalListFilter>("filter")).value_or(UnifiedProposalListFilter{});
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    auto rows = KORVU_TRY(list_unified_proposals(kb, filter.status, filter.kind, filter.risk_tier, filter.owner,
                                                 filter.limit.value_or(200)));
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(records::to_value_unified_proposal_row(r));
    return out;
}

Result<Json> list_unified_revisions(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("proposalId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(list_unified_proposal_revisions(kb, id)));
}

Result<Json> revise_unified(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<UnifiedProposalReviseInput>("input"));
    // A revision replaces the critic's reasons and the cost preview too: left out, they become
    // "[]" and "{}" and are not carried over by this handler.
    UnifiedProposalRevision revision{std::move(in.before_json), std::move(in.proposed_json),
                                     std::move(in.after_preview_json), in.critic_reasons_json.value_or("[]"),
                                     in.cost_preview_json.value_or("{}")};
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::to_value_unified_proposal_row(
        KORVU_TRY(revise_unified_proposal_as_local_role(kb, in.proposal_id, revision)));
}

// --- Governance policies --------------------------------------------------------------
// The policy is read before the knowledge base is looked at, so a bad policy
// is reported first and never reaches the store.

Result<Json> policy_compile_cmd(Context&, const Args& args) {
    auto in = KORVU_TRY(args.required<PolicyCompileInput>("input"));
    // A policy that does not compile is a normal answer here, with its findings in the JSON, so an
    // editor can show them. Only unreadable arguments make the command fail.
    return compile_policy(in.policy_source_json).to_json();
}

Result<Json> policy_check_cmd(Context&, const Args& args) {
    auto in = KORVU_TRY(args.required<PolicyCheckInput>("input"));
    // Unlike compiling, checking needs a usable policy, so a parse error ends the command.
    auto policy = KORVU_TRY(policy_parse(in.policy_source_json));
    // The kind, risk tier and owner come from the caller; no stored proposal is read.
    return evaluate_policy(policy, in.kind, in.risk_tier, in.owner).to_json();
}

Result<Json> policy_simulate_cmd(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<PolicySimulateInput>("input"));
    auto policy = KORVU_TRY(policy_parse(in.policy_source_json));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // No filter is set, so proposals of any status, kind, risk or owner can be among the rows. The
    // policy is applied to them for counting only, and no row is changed.
    auto rows = KORVU_TRY(list_unified_proposals(kb, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                 in.limit.value_or(200)));
    // Each row lands in exactly one count, so the three add up to totalExamined. Five rows with
    // two "require_approval" and one "deny" leave two allowed, because any other decision word
    // counts as allow.
    std::int64_t deny = 0, approval = 0, allow = 0;
    for (const auto& r : rows) {
        const auto decision = evaluate_policy(policy, r.kind, r.risk_tier, r.owner).decision;
        if (decision == "require_approval")
            ++approval;
        else if (decision == "deny")
            ++deny;
        else
            ++allow;
    }
    Json out = Json::object();
    // This is the number of rows read under the limit, which can be smaller than the queue.
    out["totalExamined"] = static_cast<std::int64_t>(rows.size());
    out["denyCount"] = deny;
    out["requireApprovalCount"] = approval;
    out["allowCount"] = allow;
    return out;
}

Result<Json> policy_define_cmd(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<PolicyDefineInput>("input"));
    const auto compiled = compile_policy(in.policy_source_json);
    // The findings are joined into one line, as in "policy_compile_failed: first; second", and
    // nothing is stored.
    if (!compiled.ok) return fail(fmt::format("policy_compile_failed: {}", fmt::join(compiled.diagnostics, "; ")));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // The source text is what gets stored, not the compiled form; compiling served only as the
    // gate.
    return records::encode(KORVU_TRY(upsert_agent_policy(kb, in.policy_id, in.name, in.policy_source_json)));
}

}  // namespace

// Two names differ only by "_with_bridge" but not in a small way: the plain one sets a status, the
// other may also create and start an agent run.
void register_operator_commands(CommandTable& table) {
    table.add_async("create_operator_plane_session", create_session);
    table.add_async("list_operator_plane_proposals", list_session_proposals);
    table.add_async("refresh_operator_plane_proposals", refresh_session_proposals);
    table.add_async("set_operator_plane_proposal_status", set_session_proposal_status);
    table.add_async("list_unified_proposals", list_unified);
    table.add_async("list_unified_proposal_revisions", list_unified_revisions);
    table.add_async("revise_unified_proposal", revise_unified);
    table.add_async("policy_compile", policy_compile_cmd);
    table.add_async("policy_check", policy_check_cmd);
    table.add_async("policy_simulate_impact", policy_simulate_cmd);
    table.add_async("policy_define", policy_define_cmd);
    table.add_async("enqueue_unified_proposal", enqueue);
    table.add_async("decide_unified_proposal", decide);
    table.add_async("set_operator_plane_proposal_status_with_bridge", set_status_with_bridge);
}

}  // namespace korvu
