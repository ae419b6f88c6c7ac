/*
 * Lists the snapshots of a published table, diffs two of them, or reads a few of its rows. Each
 * public function loads the asset row by id, trims its `sink_uri` and splits on whether that is a
 * cloud URI. Local paths go straight to the open-table readers. Cloud paths first resolve the
 * default sink profile into storage options, build a store from them, and then read Iceberg
 * metadata or a Delta log. Failures leave as one string, and cloud read errors are turned into
 * coded text before the retry wrapper looks at them.
 */
#include "app/lakehouse/published_assets.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "app/memory/catalog/catalog.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "common/text.hpp"
#include "query_engine/cloud_storage.hpp"
#include "query_engine/object_store/url.hpp"
#include "query_engine/open_tables/cloud.hpp"
#include "query_engine/open_tables/delta_log.hpp"
#include "query_engine/open_tables/iceberg.hpp"
#include "query_engine/open_tables/snapshot_read.hpp"
#include "query_engine/parquet_peek.hpp"

namespace korvu::lakehouse {

namespace {

namespace fs = std::filesystem;
using opentab::classify_cloud_error;
using opentab::coded_error_text;
using opentab::coded_text_of;
using opentab::is_cloud_object_uri;

// The diff reports the short wording, while listing and peeking report the long one.
// `sink_options` puts the same "cloud_config" code on either.
constexpr std::string_view kNoProfileShort = "No default sink profile configured";
constexpr std::string_view kNoProfile = "No default sink profile configured (required for s3:// and gs:// published assets)";

std::string without_file_scheme(std::string_view text) {
    if (text.starts_with("file://")) text.remove_prefix(7);
    return std::string(text);
}

bool has_delta_log(const std::string& path) {
    // With the error_code overload, a missing or unreadable path counts as "no log" instead of
    // throwing.
    std::error_code ec;
    return fs::is_directory(fs::path(path) / "_delta_log", ec);
}

//! The pointer ends in ".json", any case.
bool path_has_json_extension(const std::optional<std::string>& path) {
    // Used to route cloud assets: a pointer like ".../v3.metadata.json" selects the Iceberg path
    // even when `table_format` does not say so, while a Delta pointer ending in "/_delta_log" does
    // not.
    return path && path->size() >= 5 && ascii_lower(*path).ends_with(".json");
}

// The lookup has two layers: an outer failure is a knowledge base error and passes its message on,
// while an empty inner value means that no asset has this id.
TextResult<PublishedAssetRow> asset_row(const AssetReadContext& ctx, const std::string& asset_id) {
    auto row = get_published_asset(ctx.kb, asset_id);
    if (!row) return std::unexpected(row.error().message());
    if (!*row) return std::unexpected(fmt::format("Unknown asset_id {}", asset_id));
    return std::move(**row);
}

//! The default sink profile's storage options; `missing` is the message when
//! there is no default profile.
TextResult<Json> sink_options(const AssetReadContext& ctx, std::string_view missing) {
    auto profile = get_default_sink_profile(ctx.kb);
    if (!profile) return std::unexpected(profile.error().message());
    if (!*profile) return std::unexpected(coded_error_text("cloud_config", missing));
    SinkSecrets secrets{ctx.credentials, {}};
    // The workspace id is needed only to find a secret, so it is looked up only when there is both
    // a store and a non-blank reference. With a reference but no store,
    // `resolve_sink_credentials_ref` reports the failure itself.
    if (ctx.credentials && !trim_unicode_ws((*profile)->credentials_ref.value_or("")).empty()) {
        auto ws = get_active_workspace_id(ctx.kb);
        if (!ws) return std::unexpected(ws.error().message());
        secrets.workspace_id = std::move(*ws);
    }
    return resolve_sink_credentials_ref(**profile, secrets);
}

// Turns a `Result` into this module's text form with the plain message and no code. The local
// readers go through here.
template <class T>
TextResult<T> displayed(Result<T> r) {
    if (!r) return std::unexpected(r.error().message());
    return std::move(*r);
}

// The counterpart for `OpenTableError`, giving coded text. Inside a retried attempt it has to run
// before the attempt returns, because the wrapper judges whether a failure is transient from that
// text.
template <class T>
TextResult<T> coded(std::expected<T, OpenTableError> r) {
    if (!r) return std::unexpected(coded_text_of(r.error()));
    return std::move(*r);
}

//! (kind, bucket, path) of a cloud URI, the failure coded "cloud_invalid_uri".
TextResult<CloudUrl> split_uri(std::string_view uri) {
    auto parts = parse_cloud_url_string_error(uri);
    if (!parts) return std::unexpected(classify_cloud_error("invalid_uri: " + parts.error()));
    auto& [kind, bucket, path] = *parts;
    // Reduces the kind to a string literal, "gs" or "s3", and moves the other parts out of
    // `parts`, which is not used again.
    return CloudUrl{std::move(bucket), kind == "gs" ? "gs" : "s3", std::move(path)};
}


// Rebuilds the set of live files at both versions from the log in the store and compares the two
// sets in each direction. Errors stay typed here, and the caller codes them.
std::expected<opentab::SnapshotDiff, OpenTableError> diff_delta_snapshots_object_store(objstore::ObjectStore& store,
                                                                                       const std::string& table_path,
                                                                                       const std::string& from,
                                                                                       const std::string& to) {
    using K = OpenTableError::Kind;
    const std::string prefix = opentab::delta_log_prefix(table_path);
    // Both ids are parsed before the store is touched, so a malformed id fails without any request
    // and the message tells which of the two was wrong.
    auto from_v = opentab::parse_version(from);
    if (!from_v) return std::unexpected(OpenTableError{K::parse, fmt::format("from_snapshot_id {}", from)});
    auto to_v = opentab::parse_version(to);
    if (!to_v) return std::unexpected(OpenTableError{K::parse, fmt::format("to_snapshot_id {}", to)});
    // One listing serves both version reads, so both sides are resolved against the same set of
    // log entries.
    auto versions = opentab::list_delta_log_cloud(store, prefix);
    if (!versions) return std::unexpected(versions.error());
    auto a = opentab::read_delta_version_cloud(store, prefix, *versions, *from_v);
    if (!a) return std::unexpected(a.error());
    auto b = opentab::read_delta_version_cloud(store, prefix, *versions, *to_v);
    if (!b) return std::unexpected(b.error());
    opentab::SnapshotDiff out{from, to, {}, {}};
    // With {a, b} live at `from` and {b, c} live at `to`, this loop adds c and the next one
    // records a as removed. A file present in both appears in neither list, and equal ids give two
    // empty lists.
    for (const auto& f : b->live_files)
        if (!a->live_files.contains(f)) out.added_files.push_back(f);
    for (const auto& f : a->live_files)
        if (!b->live_files.contains(f)) out.removed_files.push_back(f);
    // Sorting makes the result independent of the iteration order of the file sets.
    std::sort(out.added_files.begin(), out.added_files.end());
    std::sort(out.removed_files.begin(), out.removed_files.end());
    return out;
}

// Chooses the cloud reader in a fixed order: a URI ending in ".parquet", then Delta or no format,
// then Iceberg. A format that matches none of these is reported as unsupported.
TextResult<QueryResult> peek_cloud(const AssetReadContext& ctx, const PublishedAssetRow& asset,
                                   const std::optional<std::string>& snapshot, std::uint64_t limit) {
    const std::string uri(trim_unicode_ws(asset.sink_uri));
    if (!is_cloud_object_uri(uri))
        return std::unexpected(
            coded_error_text("cloud_invalid_uri", "peek_open_table_published_cloud requires s3:// or gs:// sink_uri"));
    auto options = sink_options(ctx, kNoProfile);
    if (!options) return std::unexpected(options.error());
    auto store = build_sink_store(uri, *options);
    if (!store) return std::unexpected(store.error());
    const std::string format = unicode_lower(asset.table_format.value_or(""));
    // `peek_published_asset` has already applied this clamp. Repeating it changes nothing for a
    // value in range and keeps the bound true for this function by itself.
    limit = std::clamp<std::uint64_t>(limit, 1, kMaxAssetPeekRows);

    // Tested before the table format, so an asset marked "iceberg" whose URI names a single
    // Parquet object is read as that object and needs no metadata pointer.
    if (unicode_lower(uri).ends_with(".parquet")) {
        auto url = split_uri(uri);
        if (!url) return std::unexpected(url.error());
        return coded(read_parquet_limited_cloud(url->kind, url->bucket, *store, limit, url->path));
    }
    // A cloud asset without a format is taken for Delta. The local branch of
    // `peek_published_asset` has no such default and looks for a log directory instead.
    if (format.find("delta") != std::string::npos || format.empty()) {
        std::shared_ptr<objstore::ObjectStore> shared = *store;
        // The wrapper calls the lambda synchronously, at most twice, so capturing locals by
        // reference is sound. The store is built once, outside the lambda, and serves both
        // attempts.
        return retry_once_if_transient<QueryResult>("read_delta_snapshot_limited_cloud", [&]() {
            return opentab::read_delta_version_batches(shared, snapshot, uri, limit);
        });
    }
    if (format.find("iceberg") != std::string::npos) {
        if (!asset.metadata_pointer)
            return std::unexpected(coded_error_text(
                "cloud_config", "Iceberg cloud bounded reads require metadata_pointer to the v*.metadata.json (s3:// or gs://)"));
        // From here on the trimmed pointer, not `sink_uri`, decides the store, the bucket and the
        // path that are read.
        const std::string pointer(trim_unicode_ws(*asset.metadata_pointer));
        if (!is_cloud_object_uri(pointer))
            return std::unexpected(
                coded_error_text("cloud_config", "Iceberg metadata_pointer must use s3:// or gs:// (not file://)"));
        // The Iceberg files are read from the pointer's bucket, not the sink's.
        auto meta_store = build_sink_store(pointer, *options);
        if (!meta_store) return std::unexpected(meta_store.error());
        auto url = split_uri(pointer);
        if (!url) return std::unexpected(url.error());
        std::shared_ptr<objstore::ObjectStore> shared = *meta_store;
        return retry_once_if_transient<QueryResult>("read_iceberg_snapshot_limited_cloud", [&]() {
            return opentab::read_iceberg_snapshot_batches(shared, snapshot, url->path, url->kind, url->bucket, limit);
        });
    }
    return std::unexpected(coded_error_text(
        "cloud_unsupported",
        fmt::format("Unsupported open-table format for cloud peek: {} (expected delta, iceberg+parquet uri, or parquet "
                    "object uri)",
                    format)));
}

}  // namespace

// A local asset is recognised by what is on disk and by its pointer, a cloud asset by its format
// text and pointer, since looking for a log directory works only on a local path.
TextResult<std::vector<opentab::Snapshot>> list_published_asset_snapshots(const AssetReadContext& ctx,
                                                                          const std::string& asset_id) {
    auto asset = asset_row(ctx, asset_id);
    if (!asset) return std::unexpected(asset.error());
    const std::string location(trim_unicode_ws(asset->sink_uri));
    if (!is_cloud_object_uri(location)) {
        const std::string path = without_file_scheme(location);
        // A log directory on disk wins over both the format text and a metadata pointer.
        if (has_delta_log(path)) return displayed(opentab::list_delta_snapshots(path));
        if (asset->metadata_pointer)
            return displayed(opentab::list_iceberg_snapshots(without_file_scheme(*asset->metadata_pointer)));
        // A local asset with neither a log nor a pointer has an empty history, not an error. The
        // diff, in contrast, fails for such an asset.
        return std::vector<opentab::Snapshot>{};
    }
    auto options = sink_options(ctx, kNoProfile);
    if (!options) return std::unexpected(options.error());
    const std::string format = unicode_lower(asset->table_format.value_or(""));
    using List = TextResult<std::vector<opentab::Snapshot>>;
    // Either sign is enough for Iceberg. Whatever is left, including an empty or unknown format,
    // is tried as a Delta log below.
    if (format.find("iceberg") != std::string::npos || path_has_json_extension(asset->metadata_pointer)) {
        if (!asset->metadata_pointer)
            return std::unexpected(coded_error_text(
                "cloud_config",
                "Iceberg cloud snapshots require metadata_pointer to the Iceberg v2 metadata JSON (s3:// or gs:// "
                "\u2026/vX.metadata.json)"));
        const std::string pointer(trim_unicode_ws(*asset->metadata_pointer));
        if (!is_cloud_object_uri(pointer))
            return std::unexpected(coded_error_text(
                "cloud_config", "Iceberg cloud snapshots require metadata_pointer to use s3:// or gs:// (not file://)"));
        // Opened for the pointer's URI, because the metadata file may live in another bucket than
        // the table location.
        auto store = build_sink_store(pointer, *options);
        if (!store) return std::unexpected(store.error());
        std::shared_ptr<objstore::ObjectStore> shared = *store;
        return retry_once_if_transient<std::vector<opentab::Snapshot>>("list_iceberg_snapshots_uri", [&]() -> List {
            return coded(opentab::read_iceberg_metadata_cloud(pointer, *shared));
        });
    }
    auto store = build_sink_store(location, *options);
    if (!store) return std::unexpected(store.error());
    std::shared_ptr<objstore::ObjectStore> shared = *store;
    // The name shows up only in the text of a second failure. The "_fallback" form tells that the
    // format did not say Delta; the call made is the same.
    const char* op = format.find("delta") != std::string::npos ? "list_delta_snapshots_uri" : "list_delta_snapshots_uri_fallback";
    return retry_once_if_transient<std::vector<opentab::Snapshot>>(
        op, [&]() -> List { return coded(opentab::list_delta_snapshots_cloud(location, *shared)); });
}

// Follows the same routing as the listing, with two differences for local assets: the format text
// alone can select Delta, and an unrecognised asset is an error.
TextResult<opentab::SnapshotDiff> diff_published_asset_snapshots(const AssetReadContext& ctx, const std::string& asset_id,
                                                                 const std::string& from, const std::string& to) {
    auto asset = asset_row(ctx, asset_id);
    if (!asset) return std::unexpected(asset.error());
    const std::string location(trim_unicode_ws(asset->sink_uri));
    const std::string format = unicode_lower(asset->table_format.value_or(""));
    if (!is_cloud_object_uri(location)) {
        const std::string path = without_file_scheme(location);
        // An asset marked "delta" goes to the Delta reader even if no log directory was found, so
        // the failure comes from that reader and not from the Iceberg path.
        if (has_delta_log(path) || format.find("delta") != std::string::npos)
            return displayed(opentab::diff_delta_snapshots(path, from, to));
        if (asset->metadata_pointer) {
            // Iceberg diffs work on the list of snapshots, so the metadata file is read first and
            // both ids are then looked up in that list.
            auto snaps = displayed(opentab::list_iceberg_snapshots(without_file_scheme(*asset->metadata_pointer)));
            if (!snaps) return std::unexpected(snaps.error());
            return displayed(opentab::diff_iceberg_snapshots(*snaps, from, to));
        }
        return std::unexpected(std::string("Cannot diff snapshots: not a recognized Delta/Iceberg asset"));
    }
    auto options = sink_options(ctx, kNoProfileShort);
    if (!options) return std::unexpected(options.error());
    if (format.find("iceberg") != std::string::npos || path_has_json_extension(asset->metadata_pointer)) {
        if (!asset->metadata_pointer)
            return std::unexpected(coded_error_text("cloud_config", "Iceberg diff requires metadata_pointer"));
        const std::string pointer(trim_unicode_ws(*asset->metadata_pointer));
        if (!is_cloud_object_uri(pointer))
            return std::unexpected(
                coded_error_text("cloud_config", "Iceberg cloud diff requires metadata_pointer to use s3:// or gs://"));
        auto store = build_sink_store(pointer, *options);
        if (!store) return std::unexpected(store.error());
        // Read once: the metadata file is small and a diff is asked again cheaply.
        auto snaps = coded(opentab::read_iceberg_metadata_cloud(pointer, **store));
        if (!snaps) return std::unexpected(snaps.error());
        // This step works on snapshots already in memory and returns a plain error, so the code is
        // added by hand to match the other failures of the cloud branch.
        auto diff = opentab::diff_iceberg_snapshots(*snaps, from, to);
        if (!diff) return std::unexpected(coded_error_text("cloud_parse", diff.error().message()));
        return std::move(*diff);
    }
    auto store = build_sink_store(location, *options);
    if (!store) return std::unexpected(store.error());
    // The Delta diff takes the path inside the bucket, since the store is already bound to the
    // bucket. The Delta listing is given the whole location instead.
    auto url = split_uri(location);
    if (!url) return std::unexpected(url.error());
    std::shared_ptr<objstore::ObjectStore> shared = *store;
    return retry_once_if_transient<opentab::SnapshotDiff>("diff_delta_snapshots_object_store", [&]() {
        return coded(diff_delta_snapshots_object_store(*shared, url->path, from, to));
    });
}

TextResult<QueryResult> peek_published_asset(const AssetReadContext& ctx, const std::string& asset_id,
                                             const std::optional<std::string>& snapshot, std::uint64_t limit) {
    auto asset = asset_row(ctx, asset_id);
    if (!asset) return std::unexpected(asset.error());
    // A limit of 0 becomes 1 and 50,000 becomes 10,000, so out-of-range requests are adjusted, not
    // refused.
    limit = std::clamp<std::uint64_t>(limit, 1, kMaxAssetPeekRows);
    const std::string location(trim_unicode_ws(asset->sink_uri));
    if (is_cloud_object_uri(location)) return peek_cloud(ctx, *asset, snapshot, limit);
    const std::string format = unicode_lower(asset->table_format.value_or(""));
    const std::string path = without_file_scheme(location);
    // Either the format or an existing log directory selects Delta, so a local table with no
    // recorded format can still be read.
    if (format.find("delta") != std::string::npos || has_delta_log(path))
        return displayed(opentab::read_delta_snapshot_limited(path, snapshot, limit));
    if (format.find("iceberg") != std::string::npos) {
        // Local Iceberg data is read only from one Parquet file named by `sink_uri`; a table
        // directory gets the error below.
        if (unicode_lower(path).ends_with(".parquet")) return displayed(peek_parquet_file(path, limit));
        return std::unexpected(
            std::string("Local Iceberg time travel requires sink_uri to a materialized Parquet file for this build"));
    }
    return std::unexpected(
        std::string("Unsupported asset for time_travel (expected Delta directory, Iceberg+Parquet, or cloud table)"));
}

}  // namespace korvu::lakehouse
