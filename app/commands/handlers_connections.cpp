// Saved connection profiles: their rows in the active (or a named) workspace
// and their secret documents, which live only in the credential store.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/commands/profile_secrets.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/engine_factory.hpp"
#include "app/execution/engine_setup.hpp"
#include "app/execution/query_forms.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/catalog/connection_deps.hpp"
#include "app/memory/execution/execution.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/logging.hpp"
#include "app/records/answer_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/redaction.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// A profile whose host, port or URL changes keeps its stored secret only when
// that secret was saved for the new place; otherwise it is removed, so the
// change cannot carry it to another host. True when it was removed.
Result<bool> drop_secret_of_moved_profile(Context& ctx, const KnowledgeBase& kb, const std::string& workspace,
                                          const std::string& profile_key, const std::string& provider,
                                          const std::string& config) {
    auto old = KORVU_TRY(find_connection_profile_row(kb, workspace, profile_key));
    if (!old || !ctx.credentials) return false;
    const auto before = secret_origin(old->provider, public_config_object(old->public_config_json));
    const auto after = secret_origin(provider, public_config_object(config));
    if (before == after) return false;
    auto bound = KORVU_TRY(stored_secret_origin(*ctx.credentials, workspace, profile_key, &*old));
    if (after && bound == after) return false;
    auto removed = forget_profile_secret(*ctx.credentials, kb, workspace, profile_key);
    if (!removed)
        return fail(fmt::format("the stored secret of {} could not be removed before its host changed: {}",
                                profile_key, redact_secrets(removed.error().message())));
    return true;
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
        if (KORVU_TRY(drop_secret_of_moved_profile(ctx, *kb, workspace, profile_key, provider, config)))
            has_secret = false;
        auto row = upsert_connection_profile(*kb, workspace, profile_key, label, provider, config, has_secret);
        if (!row) return fail(row.error().message());
        // A cached engine was built from the settings this call replaced.
        drop_cached_engine(*ctx.app, workspace, profile_key);
        return records::encode(*row);
    });

    table.add_async("load_connection_credentials", [](Context& ctx, const Args& args) -> Result<Json> {
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto workspace_id = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto scope = KORVU_TRY(secret_scope(ctx, workspace_id));
        if (!ctx.credentials) return fail("credential store is not available");
        auto secret = load_profile_secret(*ctx.credentials, scope, profile_key);
        if (!secret) return fail(secret.error().message());
        // The page sees which fields are set, never their values; a save that
        // sends a mask back keeps the stored value.
        return *secret ? Json(mask_secret_document(**secret)) : Json(nullptr);
    });

    table.add_async("connection_delete_safe", [](Context& ctx, const Args& args) -> Result<Json> {
        auto workspace_id = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto mode_text = KORVU_TRY(args.required<std::string>("mode"));
        const std::string mode = unicode_lower(mode_text);
        if (mode != "block" && mode != "cascade")
            return fail(fmt::format("unknown delete mode '{}' — expected 'block' or 'cascade'", mode));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        auto workspace = KORVU_TRY(workspace_or_active(*kb, workspace_id));
        auto deps = list_connection_dependent_datasets(*kb, workspace, profile_key);
        if (!deps) return fail(deps.error().message());
        const auto& datasets = deps->dependent_datasets;
        if (mode == "block" && !datasets.empty())
            return fail(fmt::format("connection '{}' has {} dependent dataset(s); refusing to delete in block mode. Use "
                                    "cascade mode to delete profile + dependents, or remove the datasets first.",
                                    profile_key, datasets.size()));
        auto done = delete_connection_profile_with_datasets(*kb, workspace, profile_key, datasets, mode == "cascade");
        if (!done) return fail(done.error().message());
        const std::uint64_t deleted_datasets = done->deleted_datasets;
        const bool deleted_profile = done->deleted_profile;
        if (deleted_profile) {
            drop_cached_engine(*ctx.app, workspace, profile_key);
            // The profile is gone once the transaction committed: a secret store
            // that cannot be reached must not turn that into a failed delete.
            if (ctx.credentials) {
                // The unscoped entry of earlier versions stays while another
                // workspace's profile of this key may still read it.
                auto removed = forget_profile_secret(*ctx.credentials, *kb, workspace, profile_key);
                if (!removed)
                    KORVU_LOG_WARN("korvu_desktop::connections", "secret of profile {} not removed: {}", profile_key,
                                   redact_secrets(removed.error().message()));
            }
        }
        return records::encode(ConnectionDeleteReport{deleted_profile, deleted_datasets});
    });
}

}  // namespace korvu
