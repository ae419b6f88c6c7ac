// The first rows of a published asset whose data is Parquet on this machine.
//
// The asset row is copied and the knowledge-base slot released before the
// files are read: a large file delays only this command.
#include <algorithm>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/query_forms.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/state/app_state.hpp"
#include "app/util/text.hpp"
#include "query_engine/parquet_peek.hpp"

namespace korvu {

namespace {

constexpr std::uint64_t kDefaultPeekRows = 500;
constexpr std::uint64_t kMaxPeekRows = 10'000;

Result<Json> peek_published_parquet_asset(Context& ctx, const Args& args) {
    auto asset_id = KORVU_TRY(args.required<std::string>("assetId"));
    const std::uint64_t requested = KORVU_TRY(args.optional<std::uint64_t>("rowLimit")).value_or(kDefaultPeekRows);
    std::optional<PublishedAssetRow> asset;
    {
        auto slot = ctx.app->kb->lock();
        if (!*slot) return fail("Knowledge base not initialized");
        asset = KORVU_TRY(get_published_asset(**slot, asset_id));
    }
    if (!asset) return fail("Unknown published asset: " + asset_id);
    const std::string format = unicode_lower(asset->table_format.value_or(""));
    std::string path(trim_unicode_ws(asset->sink_uri));
    if (path.starts_with("file://")) path.erase(0, 7);
    if (!unicode_lower(path).ends_with(".parquet") && format != "parquet")
        return fail(
            "peek_published_parquet_asset only supports Parquet files today; Iceberg/Delta open-table readers are "
            "tracked for a later Phase 2 slice.");
    const std::uint64_t limit = std::clamp<std::uint64_t>(requested, 1, kMaxPeekRows);
    return query_result_json(KORVU_TRY(peek_parquet_file(path, limit)));
}

}  // namespace

void register_published_asset_commands(CommandTable& table) {
    table.add_async("peek_published_parquet_asset", peek_published_parquet_asset);
}

}  // namespace korvu
