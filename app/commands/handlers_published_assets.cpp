// Published assets: the first rows of local Parquet, and the snapshots,
// snapshot diffs and bounded reads of Delta and Iceberg tables on this
// machine or in S3 / Cloud Storage.
//
// The asset row (or the knowledge-base handle) is copied and the slot
// released before any file or object is read: a large table or a slow bucket
// delays only this command.
#include <algorithm>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/query_forms.hpp"
#include "app/lakehouse/published_assets.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/state/app_state.hpp"
#include "common/text.hpp"
#include "query_engine/parquet_peek.hpp"

namespace korvu {

namespace {

// Serves four commands on published assets, in two routes. The Parquet peek looks the asset row up
// itself and opens the sink as a plain file, while the open-table commands pass a knowledge-base
// handle, the credential store and the asset id to the lakehouse functions. Both peeks share these
// row bounds and answer with ready-made text; the snapshot list and diff answer with Json.
// Registration at the end binds each handler to its command name.
constexpr std::uint64_t kDefaultPeekRows = 500;
constexpr std::uint64_t kMaxPeekRows = 10'000;

Result<std::string> peek_published_parquet_asset(Context& ctx, const Args& args) {
    auto asset_id = KORVU_TRY(args.required<std::string>("assetId"));
    const std::uint64_t requested = KORVU_TRY(args.optional<std::uint64_t>("rowLimit")).value_or(kDefaultPeekRows);
    std::optional<PublishedAssetRow> asset;
    {
        // The inner scope ends the lock: asset is declared outside it, so the copied row outlives
        // the slot and the file read below runs unlocked.
        auto slot = KORVU_TRY(lock_kb(*ctx.app));
        asset = KORVU_TRY(get_published_asset(**slot, asset_id));
    }
    if (!asset) return fail("Unknown published asset: " + asset_id);
    const std::string format = unicode_lower(asset->table_format.value_or(""));
    std::string path(trim_unicode_ws(asset->sink_uri));
    if (path.starts_with("file://")) path.erase(0, 7);
    // Either sign is enough: /data/out with table format "Parquet" passes, and so does
    // /data/A.PARQUET with no format recorded.
    if (!unicode_lower(path).ends_with(".parquet") && format != "parquet")
        return fail(
            "peek_published_parquet_asset only supports Parquet files today; Iceberg/Delta open-table readers are "
            "tracked for a later Phase 2 slice.");
    // A request for 0 rows reads 1, and 20000 reads 10000; out-of-range limits are adjusted, not
    // refused.
    const std::uint64_t limit = std::clamp<std::uint64_t>(requested, 1, kMaxPeekRows);
    return query_result_text(KORVU_TRY(peek_parquet_file(path, limit)));
}

// Turns the lakehouse result type into Result, so that KORVU_TRY can return its error text from a
// handler. Taking r by value lets both error and value be moved out.
template <class T>
Result<T> text_error(lakehouse::TextResult<T> r) {
    if (!r) return fail(std::move(r.error()));
    return std::move(*r);
}

Result<Json> list_open_table_snapshots_published_asset(Context& ctx, const Args& args) {
    auto asset_id = KORVU_TRY(args.required<std::string>("assetId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    auto snaps = KORVU_TRY(text_error(
        lakehouse::list_published_asset_snapshots({*kb, ctx.credentials.get()}, asset_id)));
    // Starting from an array makes a table without snapshots answer [], not null.
    Json out = Json::array();
    for (const auto& s : snaps) out.push_back(s.to_json());
    return out;
}

Result<Json> diff_open_table_snapshots_published_asset(Context& ctx, const Args& args) {
    auto asset_id = KORVU_TRY(args.required<std::string>("assetId"));
    auto from = KORVU_TRY(args.required<std::string>("fromSnapshotId"));
    auto to = KORVU_TRY(args.required<std::string>("toSnapshotId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // Both snapshot ids are trimmed here, whereas the asset id goes on as received. The credential
    // pointer is borrowed from ctx and is null when ctx holds no store.
    auto diff = KORVU_TRY(text_error(lakehouse::diff_published_asset_snapshots(
        {*kb, ctx.credentials.get()}, asset_id, std::string(trim_unicode_ws(from)), std::string(trim_unicode_ws(to)))));
    return diff.to_json();
}

Result<std::string> peek_open_table_published_asset(Context& ctx, const Args& args) {
    auto asset_id = KORVU_TRY(args.required<std::string>("assetId"));
    auto snapshot = KORVU_TRY(args.optional<std::string>("snapshotId"));
    const std::uint64_t requested = KORVU_TRY(args.optional<std::uint64_t>("rowLimit")).value_or(kDefaultPeekRows);
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // An absent snapshotId is passed on as an empty optional, leaving the choice of snapshot to
    // the callee.
    auto result = KORVU_TRY(text_error(lakehouse::peek_published_asset(
        {*kb, ctx.credentials.get()}, asset_id, snapshot, std::clamp<std::uint64_t>(requested, 1, kMaxPeekRows))));
    return query_result_text(result);
}

}  // namespace

void register_published_asset_commands(CommandTable& table) {
    // Handlers returning a string need add_async_text; those returning Json use add_async.
    table.add_async_text("peek_published_parquet_asset", peek_published_parquet_asset);
    table.add_async("list_open_table_snapshots_published_asset", list_open_table_snapshots_published_asset);
    table.add_async_text("peek_open_table_published_asset", peek_open_table_published_asset);
    table.add_async("diff_open_table_snapshots_published_asset", diff_open_table_snapshots_published_asset);
}

}  // namespace korvu
