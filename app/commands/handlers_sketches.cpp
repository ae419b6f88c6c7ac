// Column-sketch commands: the rebuild of a workspace's column sketches from
// the active engine's data.
#include <fmt/format.h>

#include <mutex>
#include <unordered_map>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/active_engine.hpp"
#include "app/index_build/materialize_sketches.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/answer_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/query_limits.hpp"

namespace korvu {

namespace {

// Rebuilds take turns: two at once would scan the same columns twice and
// race on the same rows. Neither slot lock is held while the scans run, so
// other commands go on meanwhile.
std::mutex& rebuild_turn() {
    static std::mutex mu;
    return mu;
}

Result<Json> rebuild_workspace_sketches(Context& ctx, const Args& args) {
    auto workspace_id = KORVU_TRY(args.required<std::string>("workspaceId"));
    const bool force = KORVU_TRY(args.optional<bool>("force")).value_or(false);
    const std::uint64_t sample_limit =
        KORVU_TRY(args.optional<std::uint64_t>("sampleLimit")).value_or(kDefaultSketchSampleLimit);

    std::lock_guard turn(rebuild_turn());
    std::shared_ptr<KnowledgeBase> kb;
    std::shared_ptr<QueryEngine> engine;
    {
        auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
        auto engine_slot = ctx.app->engine->lock();
        if (!*engine_slot) return fail("No active engine — connect a source first");
        kb = *kb_slot;
        engine = *engine_slot;
    }

    const std::uint64_t timeout_ms = query_limits_from_env().timeout_ms;
    auto schema = fetch_schema_bounded(engine, timeout_ms);
    if (!schema) return fail(fmt::format("get_schema_info failed: {}", schema.error().message()));
    std::unordered_map<std::string, TableInfo> tables;
    for (TableInfo& table : schema->tables) tables.insert_or_assign(table.name, std::move(table));

    auto stats = materialize_workspace_sketches(sample_limit, force, *kb, workspace_id, tables, engine, timeout_ms);
    if (!stats) return fail(stats.error().message());
    return records::encode(*stats);
}

}  // namespace

void register_sketch_commands(CommandTable& table) {
    table.add_async("rebuild_workspace_sketches", rebuild_workspace_sketches);
}

}  // namespace korvu
