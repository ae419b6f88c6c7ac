// Named lakehouse catalog configurations of a workspace. Their secrets live in
// the credential store only; rows and answers carry the reference at most.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/catalog/lakehouse_configs.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

// Saves, reads, lists and deletes a workspace's named catalog configurations. Each command decodes
// its arguments, takes the knowledge base through lock_kb and hands the work to a store function;
// the first step that fails ends the command with its error. Saving and deleting also need the
// credential store, which the helper below lends as a plain pointer still owned by the context.
// Without that store both fail before any row is touched.
Result<CredentialStore*> credential_store(Context& ctx) {
    if (!ctx.credentials) return fail(std::string("credential store is not available"));
    return ctx.credentials.get();
}

}  // namespace

void register_lakehouse_catalog_config_commands(CommandTable& table) {
    table.add_async("upsert_lakehouse_catalog_config", [](Context& ctx, const Args& args) -> Result<Json> {
        const auto in = KORVU_TRY(args.required<UpsertLakehouseCatalogConfigArgs>("args"));
        // The slot holds the knowledge base until the handler returns, so the reference taken from
        // it must not be kept beyond this scope.
        auto slot = KORVU_TRY(lock_kb(*ctx.app));
        const KnowledgeBase& kb = **slot;
        CredentialStore* store = KORVU_TRY(credential_store(ctx));
        return Json(KORVU_TRY(upsert_lakehouse_catalog_config(kb, *store, in)));
    });
    table.add_async("get_lakehouse_catalog_config", [](Context& ctx, const Args& args) -> Result<Json> {
        const auto ws = KORVU_TRY(args.required<std::string>("workspaceId"));
        const auto name = KORVU_TRY(args.required<std::string>("name"));
        auto slot = KORVU_TRY(lock_kb(*ctx.app));
        const KnowledgeBase& kb = **slot;
        auto row = KORVU_TRY(get_lakehouse_catalog_config_by_name(kb, ws, name));
        // An unknown name is not an error: an empty row is answered as JSON null, while a failed
        // read has already returned above.
        return row ? records::encode(*row) : Json(nullptr);
    });
    table.add_async("list_lakehouse_catalog_configs", [](Context& ctx, const Args& args) -> Result<Json> {
        const auto ws = KORVU_TRY(args.required<std::string>("workspaceId"));
        auto slot = KORVU_TRY(lock_kb(*ctx.app));
        const KnowledgeBase& kb = **slot;
        return records::encode(KORVU_TRY(list_lakehouse_catalog_configs(kb, ws)));
    });
    table.add_async("delete_lakehouse_catalog_config", [](Context& ctx, const Args& args) -> Result<Json> {
        const auto ws = KORVU_TRY(args.required<std::string>("workspaceId"));
        const auto name = KORVU_TRY(args.required<std::string>("name"));
        auto slot = KORVU_TRY(lock_kb(*ctx.app));
        const KnowledgeBase& kb = **slot;
        CredentialStore* store = KORVU_TRY(credential_store(ctx));
        return Json(KORVU_TRY(delete_lakehouse_catalog_config(kb, *store, ws, name)));
    });
}

}  // namespace korvu
