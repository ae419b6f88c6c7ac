// Workspace memory facts: keyed texts per workspace and scope that the page
// lists, writes and removes, and the agent context reads.
//
// One scope is not the page's to write: the finalisation gate of a pipeline
// trusts "dq_gate_evidence" as the record of an approved dq_gate proposal, so
// a generic upsert that could mint a "pass" there is refused. Deleting such a
// fact stays allowed: it can only take evidence away.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/records/llm_row_forms.hpp"
#include "app/records/workspace_forms.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

constexpr const char* kGateEvidenceScope = "dq_gate_evidence";
constexpr std::int64_t kDefaultFactLimit = 64;

Result<Json> list_facts(Context& ctx, const Args& args) {
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    const std::int64_t limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(kDefaultFactLimit);
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    const std::string workspace_id = KORVU_TRY(workspace_or_active(**kb, workspace));
    return records::encode(KORVU_TRY(list_workspace_memory_facts(**kb, workspace_id, limit)));
}

Result<Json> upsert_fact(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<WorkspaceMemoryFactUpsertInput>("input"));
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    const std::string scope = input.scope.value_or("default");
    const std::string evidence = input.evidence_json.value_or("{}");
    // Refusals come before the workspace is resolved, which may store the
    // fallback as the active workspace.
    if (scope == kGateEvidenceScope)
        return fail(fmt::format("scope {} is written only by approving a dq_gate proposal", kGateEvidenceScope));
    KORVU_TRY_VOID(check_workspace_memory_fact_sizes(scope, input.key, input.value_text, evidence, input.expires_at));
    const std::string workspace_id = KORVU_TRY(workspace_or_active(**kb, workspace));
    return records::encode(KORVU_TRY(upsert_workspace_memory_fact(**kb, workspace_id, scope, input.key,
                                                                  input.value_text, input.decided_by, evidence,
                                                                  input.expires_at)));
}

Result<Json> delete_fact(Context& ctx, const Args& args) {
    const std::int64_t id = KORVU_TRY(args.required<std::int64_t>("id"));
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    const std::string workspace_id = KORVU_TRY(workspace_or_active(**kb, workspace));
    return Json(KORVU_TRY(delete_workspace_memory_fact(**kb, id, workspace_id)));
}

}  // namespace

void register_workspace_memory_commands(CommandTable& table) {
    table.add_async("list_workspace_memory_facts", list_facts);
    table.add_async("upsert_workspace_memory_fact", upsert_fact);
    table.add_async("delete_workspace_memory_fact", delete_fact);
}

}  // namespace korvu
