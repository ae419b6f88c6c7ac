// The lakehouse summary, and publishing a table to a lakehouse catalog with
// the configuration the page sends or one stored by name for a workspace.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/lakehouse/overview.hpp"
#include "app/lakehouse/publish.hpp"
#include "app/memory/catalog/lakehouse_configs.hpp"
#include "app/records/record.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

Result<Json> answer(const CatalogResult<PublishedTableHandle>& published) {
    if (!published) return fail(published.error().command_text());
    return records::encode(*published);
}

Result<Json> publish_to_lakehouse(Context&, const Args& args) {
    auto request = KORVU_TRY(args.required<PublishToLakehouseRequest>("request"));
    auto kind = parse_lakehouse_catalog_kind(request.catalog_kind);
    if (!kind)
        return fail(fmt::format("lakehouse_catalog/invalid_spec: unknown catalog_kind `{}` (expected glue|unity|biglake)",
                                request.catalog_kind));
    return answer(publish_table_to_catalog(*kind, request.catalog_config_json, request.spec));
}

Result<Json> publish_via_named_config(Context& ctx, const Args& args) {
    auto request = KORVU_TRY(args.required<PublishViaNamedConfigRequest>("request"));
    std::optional<LakehouseCatalogConfigRow> row;
    {
        // Only the row is read under the lock: the catalog's requests run
        // after it is released, so other commands do not wait on the network.
        auto slot = KORVU_TRY(lock_kb(*ctx.app));
        auto found = get_lakehouse_catalog_config_by_name(**slot, request.workspace_id, request.catalog_config_name);
        if (!found) return fail(fmt::format("lakehouse_catalog/resolve: {}", found.error().message()));
        row = std::move(*found);
    }
    if (!row)
        return fail(fmt::format("lakehouse_catalog/not_found: no config named `{}` in workspace `{}`",
                                request.catalog_config_name, request.workspace_id));
    auto text = named_catalog_config_text(*row, ctx.credentials.get());
    if (!text) return fail(fmt::format("lakehouse_catalog/resolve: {}", text.error().message()));
    auto kind = parse_lakehouse_catalog_kind(row->kind);
    if (!kind) return fail(fmt::format("lakehouse_catalog/invalid_spec: stored kind `{}` is unknown", row->kind));
    return answer(publish_table_to_catalog(*kind, *text, request.spec));
}

Result<Json> get_lakehouse_overview(Context& ctx, const Args&) {
    // Held for the whole read, so the summary is of one moment.
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    return records::encode(build_lakehouse_overview(**slot));
}

}  // namespace

void register_lakehouse_commands(CommandTable& table) {
    table.add_async("get_lakehouse_overview", get_lakehouse_overview);
    table.add_async("publish_to_lakehouse", publish_to_lakehouse);
    table.add_async("publish_to_lakehouse_via_named_config", publish_via_named_config);
}

}  // namespace korvu
