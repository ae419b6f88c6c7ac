// Maintenance of a workspace's grounding: its health, the index rebuild with
// the active embedding model, the evidence-cache clearing and the sketch
// count. None checks that the workspace exists: an unknown one has empty
// stores.
//
// Each takes a copy of the knowledge-base handle and releases the slot at
// once: the rebuild embeds and writes for as long as the workspace needs, and
// no other command waits on the slot meanwhile.
#include <spdlog/spdlog.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/index_build/materialize.hpp"
#include "app/memory/documents/grounding.hpp"
#include "app/memory/documents/index_documents.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/records/catalog_answers.hpp"
#include "app/records/llm_answers.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

//! The vector length of a known model; 0 for any other name.
std::uint64_t model_dim(std::string_view model) {
    if (model == "bge-small-en-v1.5") return 384;
    if (model == "bge-base-en-v1.5") return 768;
    return 0;
}

Result<Json> grounding_health(Context& ctx, const Args& args) {
    auto workspace_id = KORVU_TRY(args.required<std::string>("workspaceId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    SqliteDocStore store(kb->pool());
    GroundingHealth health;
    health.workspace_id = workspace_id;
    health.store_kind = std::string(store.backend_name());
    health.doc_count = KORVU_TRY(store.count_docs(workspace_id));
    health.cache_entries = KORVU_TRY(count_evidence_cache_entries(*kb, workspace_id));
    auto model = KORVU_TRY(get_schema_meta(*kb, index::kActiveModelKey));
    health.active_model = model.value_or(index::kDefaultEmbeddingModel);
    health.model_dim = model_dim(health.active_model);
    health.last_root_computed_at_ms = KORVU_TRY(last_root_computed_at(*kb, workspace_id));
    return records::encode(health);
}

Result<Json> rebuild_workspace_index(Context& ctx, const Args& args) {
    auto workspace_id = KORVU_TRY(args.required<std::string>("workspaceId"));
    // Read for the call's form; the materialiser takes no profile.
    (void)KORVU_TRY(args.optional<std::string>("profileKey"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return records::encode(KORVU_TRY(index::rebuild_index_with_active_model(*kb, workspace_id)));
}

Result<Json> clear_evidence_cache_command(Context& ctx, const Args& args) {
    auto workspace_id = KORVU_TRY(args.required<std::string>("workspaceId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    const std::uint64_t removed = KORVU_TRY(clear_evidence_cache(*kb, workspace_id));
    spdlog::info("evidence_pack_cache cleared workspace_id={} removed={}", workspace_id, removed);
    return Json(removed);
}

Result<Json> workspace_sketches_health(Context& ctx, const Args& args) {
    auto workspace_id = KORVU_TRY(args.required<std::string>("workspaceId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    SketchHealth health;
    health.workspace_id = workspace_id;
    health.sketch_count = KORVU_TRY(count_column_sketches(*kb, workspace_id));
    return records::encode(health);
}

}  // namespace

void register_index_op_commands(CommandTable& table) {
    table.add_async("grounding_health", grounding_health);
    table.add_async("rebuild_workspace_index", rebuild_workspace_index);
    table.add_async("clear_evidence_cache", clear_evidence_cache_command);
    table.add_async("workspace_sketches_health", workspace_sketches_health);
}

}  // namespace korvu
