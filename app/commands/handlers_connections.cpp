// Saved connection profiles: their rows in the active (or a named) workspace
// and their secret documents, which live only in the credential store.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/engine_setup.hpp"
#include "app/execution/query_forms.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/store_execution.hpp"
#include "app/memory/store_workspaces.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

Result<std::string> workspace_or_active(const KnowledgeBase& kb, const std::optional<std::string>& given) {
    if (given) return *given;
    auto active = get_active_workspace_id(kb);
    if (!active) return fail(active.error().message());
    return std::move(*active);
}

}  // namespace

void register_connection_commands(CommandTable& table) {
    table.add_async("register_connection_profile", [](Context& ctx, const Args& args) -> Result<Json> {
        auto workspace_id = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto label = KORVU_TRY(args.required<std::string>("label"));
        auto provider = KORVU_TRY(args.required<std::string>("provider"));
        auto config = KORVU_TRY(args.required<std::string>("publicConfigJson"));
        auto has_secret = KORVU_TRY(args.required<bool>("hasSecret"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        auto workspace = KORVU_TRY(workspace_or_active(*kb, workspace_id));
        auto found = get_workspace(*kb, workspace);
        if (!found) return fail(found.error().message());
        if (!*found) return fail("workspace not found");
        auto row = upsert_connection_profile(*kb, workspace, profile_key, label, provider, config, has_secret);
        if (!row) return fail(row.error().message());
        // A cached engine was built from the settings this call replaced.
        drop_cached_engine(*ctx.app, profile_key);
        return records::encode(*row);
    });

    table.add_async("load_connection_credentials", [](Context& ctx, const Args& args) -> Result<Json> {
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto workspace_id = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        auto workspace = KORVU_TRY(workspace_or_active(*kb, workspace_id));
        if (!ctx.credentials) return fail("credential store is not available");
        auto secret = load_connection_secret(*ctx.credentials, workspace, profile_key);
        if (!secret) return fail(secret.error().message());
        return *secret ? Json(**secret) : Json(nullptr);
    });
}

}  // namespace korvu
