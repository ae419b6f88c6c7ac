// A workspace's semantic layer kept as YAML files: loading it, fingerprinting
// it with BLAKE3 content roots (recorded per workspace for grounding health),
// and the check of a semantic-layer bundle. File reading and hashing run on a
// worker of their own, never under the knowledge-base lock.
#include <filesystem>

#include "app/memory/documents/grounding.hpp"
#include "app/agentic/spec_checks.hpp"
#include "app/commands/handlers.hpp"
#include "app/commands/handlers_semantic.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/state/app_state.hpp"
#include "app/util/time.hpp"
#include "app/util/workspace_tasks.hpp"
#include "workspace_index/semantic_workspace.hpp"

namespace korvu {

namespace {

Result<std::string> absolute_workspace_path(const Args& args) {
    auto path = KORVU_TRY(args.required<std::string>("workspaceRootPath"));
    if (!std::filesystem::path(path).is_absolute())
        return fail(fmt::format("workspaceRootPath must be an absolute path: {}", path));
    return path;
}

// Absent, null or empty: the zero digest.
Result<WorkspaceDigest> digest_argument(const Args& args, std::string_view key) {
    auto text = KORVU_TRY(args.optional<std::string>(key));
    if (!text || text->empty()) return kZeroWorkspaceDigest;
    auto root = index::root_from_hex(*text);
    if (!root) return fail(root.error());
    return *root;
}

// A worker that fails by throwing reaches the caller as an error, not as a
// torn-down task.
template <class T>
Result<T> wait_for(std::future<Result<T>> future) {
    try {
        return future.get();
    } catch (const std::exception& e) {
        return fail(fmt::format("workspace task failed: {}", e.what()));
    } catch (...) {
        return fail("workspace task failed");
    }
}

Result<Json> load_workspace_yaml(Context&, const Args& args) {
    auto path = KORVU_TRY(absolute_workspace_path(args));
    auto loaded = KORVU_TRY(
        wait_for(load_semantic_workspace_task(Runtime::global(), index::semantic_workspace_index(), std::move(path))));
    return records::encode(index::to_answer(std::move(loaded)));
}

sqlite::Blob blob(const index::Root& root) { return sqlite::Blob(root.begin(), root.end()); }

Result<Json> recompute_workspace_root(Context& ctx, const Args& args) {
    auto workspace_id = KORVU_TRY(args.required<std::string>("workspaceId"));
    auto path = KORVU_TRY(absolute_workspace_path(args));
    // Both digests are checked before any file is read.
    auto catalog_root = KORVU_TRY(digest_argument(args, "catalogRootHex"));
    auto index_meta = KORVU_TRY(digest_argument(args, "indexMetaHex"));
    auto roots = KORVU_TRY(wait_for(recompute_workspace_roots_task(
        Runtime::global(), index::semantic_workspace_index(), std::move(path), catalog_root, index_meta)));
    // Without a knowledge base the roots are still worth answering; only the
    // record of them is skipped.
    if (auto kb = ctx.app->kb->snapshot()) {
        // Milliseconds: grounding health reads `computed_at` as such, and two
        // recomputations within one second keep both rows.
        KORVU_TRY_VOID(record_workspace_roots(*kb,
                                              workspace_id,
                                              {blob(roots.semantic_root), blob(roots.catalog_root),
                                               blob(roots.index_meta), blob(roots.root)},
                                              unix_millis_now()));
    }
    return records::encode(index::to_form(roots));
}

Result<Json> validate_bundle_v2(Context&, const Args& args) {
    auto text = KORVU_TRY(args.required<std::string>("bundleJson"));
    if (auto outside = parse_outside_json(text); !outside)
        return fail(fmt::format("invalid bundle json: {}", outside.error().message()));
    return check_semantic_layer_bundle_v2(text);
}

}  // namespace

void register_semantic_workspace_commands(CommandTable& table) {
    table.add_async("load_semantic_workspace_yaml", load_workspace_yaml);
    table.add_async("recompute_and_persist_workspace_root", recompute_workspace_root);
    table.add_async("validate_semantic_layer_bundle_v2", validate_bundle_v2);
}

}  // namespace korvu
