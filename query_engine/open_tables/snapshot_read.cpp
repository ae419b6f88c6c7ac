/*
 * Reads a bounded number of rows from one snapshot of a Delta or Iceberg table. Each reader
 * settles which snapshot is meant, works out its data files, then opens the Parquet files one at a
 * time and hands them to a LimitedMerge until it is full. The two object-store readers do their
 * work in delta_cloud and iceberg_cloud with typed errors, which the public wrappers flatten to
 * text. The reader for a local Delta directory follows the same steps but leaves out files that
 * are missing or outside the table.
 */
#include "query_engine/open_tables/snapshot_read.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "query_engine/cloud_storage.hpp"
#include "query_engine/object_store/url.hpp"
#include "query_engine/open_tables/cloud.hpp"
#include "query_engine/open_tables/cloud_errors.hpp"
#include "query_engine/open_tables/delta_log.hpp"
#include "query_engine/open_tables/iceberg.hpp"
#include "query_engine/parquet_peek.hpp"
#include "common/text.hpp"

namespace korvu::opentab {

namespace {

using K = OpenTableError::Kind;

std::unexpected<OpenTableError> error_of(K kind, std::string message) {
    return std::unexpected(OpenTableError{kind, std::move(message)});
}

// The match on "latest" is exact, so "Latest" is treated as a snapshot id. Past this check callers
// may dereference the optional, since a false result means it holds non-empty text.
bool selects_latest(const std::optional<std::string>& snapshot) {
    return !snapshot || snapshot->empty() || *snapshot == "latest";
}

// A limit of 0 becomes 1 and 250,000 becomes 100,000. The readers use the result both as the cap
// for each file and as the cap for the merged rows.
std::uint64_t file_limit(std::uint64_t limit) { return std::clamp<std::uint64_t>(limit, 1, 100'000); }

//! ["a", "b"] with quotes, backslashes and control characters escaped.
std::string debug_names(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        // Reading as unsigned char matters for the range test below: with a signed char, bytes
        // from 0x80 up would be negative and count as control characters. As it is, multi-byte
        // UTF-8 passes through unchanged.
        for (unsigned char c : names[i]) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                    else out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    return out + "]";
}

//! The rows of one file after another, cut at the limit; the caller stops
//! opening files once `full()` holds.
class LimitedMerge {
public:
    LimitedMerge(std::string_view reader, std::uint64_t limit) : reader_(reader), limit_(limit) {}
    //! The mismatch message when the file's columns differ from the held ones.
    std::optional<std::string> add(QueryResult&& file) {
        // The first file fixes the columns for the merge, even if it has no rows. A separate flag
        // is needed because an empty column list could not tell "nothing added yet" from a file
        // without columns.
        if (!started_) {
            held_.columns = std::move(file.columns);
            started_ = true;
        } else if (file.columns != held_.columns) {
            return fmt::format("{} merge requires matching schemas; expected {} got {}", reader_,
                               debug_names(held_.columns), debug_names(file.columns));
        }
        // With a limit of 5 and 3 rows held, a file of 4 rows gives its first 2 and the rest are
        // dropped. Only columns and rows are taken over from each file.
        for (auto& row : file.rows) {
            if (held_.rows.size() >= limit_) break;
            held_.rows.push_back(std::move(row));
        }
        return std::nullopt;
    }
    bool full() const { return held_.rows.size() >= limit_; }
    // Callable only on an rvalue because it moves the held rows out, leaving the merge spent. The
    // count is set here, after the cut, so it matches the rows returned.
    QueryResult finish() && {
        held_.row_count = held_.rows.size();
        return std::move(held_);
    }

private:
    // A view, not a copy: the text passed in has to outlive the merge. The readers here pass
    // string literals.
    std::string_view reader_;
    std::uint64_t limit_;
    bool started_ = false;
    QueryResult held_;
};

// Lists the log once and uses that listing both to find the latest version and to replay the log
// up to the chosen one. A mismatch between file schemas ends the read with a parse error, not a
// partial result.
std::expected<QueryResult, OpenTableError> delta_cloud(const std::shared_ptr<objstore::ObjectStore>& store,
                                                       const std::optional<std::string>& snapshot,
                                                       const std::string& table_uri, std::uint64_t limit) {
    auto url = parse_cloud_url(table_uri);
    if (!url) return error_of(K::invalid_uri, url.error().message());
    // Every kind other than "gs" is passed on as "s3".
    const std::string kind = url->kind == "gs" ? "gs" : "s3";
    const std::string prefix = delta_log_prefix(url->path);
    auto versions = list_delta_log_cloud(*store, prefix);
    if (!versions) return std::unexpected(versions.error());
    std::int64_t version = 0;
    if (selects_latest(snapshot)) {
        if (versions->empty()) return error_of(K::not_found, "delta _delta_log contains no commit versions");
        // Taking the back as the latest relies on the listing being in ascending order.
        version = versions->back();
    } else if (auto v = parse_version(*snapshot)) {
        version = *v;
    } else {
        return error_of(K::parse, fmt::format("snapshot_id must be a delta version integer, got {}", *snapshot));
    }
    auto state = read_delta_version_cloud(*store, prefix, *versions, version);
    if (!state) return std::unexpected(state.error());
    // A version without live files is an error here rather than an empty result.
    if (state->live_files.empty()) return error_of(K::parse, fmt::format("delta version {} resolved zero data files", version));
    std::vector<std::string> paths(state->live_files.begin(), state->live_files.end());
    // The live set is unordered, so without the sort the files that fill the limit, and so the
    // rows returned, could differ from run to run.
    std::sort(paths.begin(), paths.end());
    const std::uint64_t n = file_limit(limit);
    LimitedMerge merge("delta", n);
    for (const auto& rel : paths) {
        // Each file is asked for up to n rows, not for what is still missing; add() drops the
        // surplus.
        auto file = read_parquet_limited_cloud(kind, url->bucket, store, n, join_object_path(url->path, rel));
        if (!file) return std::unexpected(file.error());
        if (auto mismatch = merge.add(std::move(*file))) return error_of(K::parse, std::move(*mismatch));
        if (merge.full()) break;
    }
    return std::move(merge).finish();
}

// Walks from the metadata to the snapshot's manifest list, then its manifests, then the data
// files, each fetched from the same store. The files are first planned from the manifests' record
// counts, and only then is any Parquet opened. Errors from the two Avro stages carry a
// "manifest-list:" or "manifest:" prefix to show which one failed.
std::expected<QueryResult, OpenTableError> iceberg_cloud(const std::shared_ptr<objstore::ObjectStore>& store,
                                                         const std::optional<std::string>& snapshot,
                                                         const std::string& metadata_path, const std::string& kind,
                                                         const std::string& bucket, std::uint64_t limit) {
    auto bytes = read_object_bytes(*store, metadata_path, kIcebergMetadataCap);
    if (!bytes) return error_of(K::object_store, bytes.error().message());
    if (auto problem = utf8_problem(*bytes)) return error_of(K::parse, fmt::format("metadata utf-8: {}", *problem));
    auto entries = parse_iceberg_snapshot_entries(*bytes);
    if (!entries) return error_of(K::parse, entries.error().message());
    if (entries->empty()) return error_of(K::not_found, "iceberg metadata contains no snapshots");
    // Points into `entries`, as does `id` further down, so that vector must stay alive and
    // unchanged until the function returns.
    const IcebergSnapshotEntry* chosen = nullptr;
    if (selects_latest(snapshot)) {
        // Latest means the last entry in the order the parser returned; commit times are not
        // compared.
        chosen = &entries->back();
    } else {
        for (const auto& e : *entries)
            if (e.snapshot.snapshot_id == *snapshot) {
                chosen = &e;
                break;
            }
        if (!chosen) return error_of(K::not_found, fmt::format("iceberg snapshot_id {} not found", *snapshot));
    }
    const std::string& id = chosen->snapshot.snapshot_id;
    if (!chosen->manifest_list) return error_of(K::parse, fmt::format("iceberg snapshot {} has no manifest-list", id));
    auto list_path = parse_cloud_object_url(*chosen->manifest_list, kind, bucket);
    if (!list_path) return std::unexpected(list_path.error());
    auto list_bytes = read_object_bytes(*store, *list_path, kIcebergManifestListCap);
    if (!list_bytes) return error_of(K::object_store, fmt::format("manifest-list: {}", list_bytes.error().message()));
    auto manifests = read_iceberg_manifest_list(*list_bytes);
    if (!manifests) return error_of(K::parse, fmt::format("manifest-list: {}", manifests.error().message()));

    const std::uint64_t n = file_limit(limit);
    std::vector<ManifestEntry> files;
    std::int64_t total = 0;
    // The sign test has to come before the cast: record counts are signed, and a total of -1 cast
    // to unsigned would look like a huge number and end the planning at once.
    auto covered = [&] { return total >= 0 && static_cast<std::uint64_t>(total) >= n; };
    for (const auto& m : *manifests) {
        if (m.content != 0) continue;  // delete manifests
        auto path = parse_cloud_object_url(m.manifest_path, kind, bucket);
        if (!path) return std::unexpected(path.error());
        auto manifest_bytes = read_object_bytes(*store, *path, kIcebergManifestCap);
        if (!manifest_bytes) return error_of(K::object_store, fmt::format("manifest: {}", manifest_bytes.error().message()));
        auto manifest = read_iceberg_manifest(*manifest_bytes);
        if (!manifest) return error_of(K::parse, fmt::format("manifest: {}", manifest.error().message()));
        for (auto& e : *manifest) {
            // In Iceberg, status 2 marks an entry as deleted and a non-zero content marks a delete
            // file, so neither adds rows to the plan.
            if (e.status == 2 || e.content != 0) continue;
            const auto max = std::numeric_limits<std::int64_t>::max();
            // The sum sticks at the maximum instead of overflowing: with total at max - 5, a count
            // of 10 gives max. The count must be tested for being positive first, since max minus
            // a negative number would itself overflow.
            total = (e.record_count > 0 && total > max - e.record_count) ? max : total + e.record_count;
            files.push_back(std::move(e));
            // For n = 100 and counts of 60 and 70, planning stops after the second file, at 130.
            // This break leaves only the inner loop; the same test after it stops further
            // manifests from being fetched.
            if (covered()) break;
        }
        if (covered()) break;
    }
    if (files.empty()) return error_of(K::not_found, fmt::format("iceberg snapshot {} resolved zero live data files", id));

    LimitedMerge merge("iceberg", n);
    for (const auto& f : files) {
        // Checked when a file's turn comes, so a file in another format fails the read only if the
        // limit was not filled before it.
        if (!ascii_iequals(f.file_format, "PARQUET"))
            return error_of(K::parse, fmt::format("unsupported_format: {} (only PARQUET is supported for bounded cloud reads)",
                                                  f.file_format));
        auto path = parse_cloud_object_url(f.file_path, kind, bucket);
        if (!path) return std::unexpected(path.error());
        auto file = read_parquet_limited_cloud(kind, bucket, store, n, *path);
        if (!file) return std::unexpected(file.error());
        if (auto mismatch = merge.add(std::move(*file))) return error_of(K::parse, std::move(*mismatch));
        if (merge.full()) break;
    }
    return std::move(merge).finish();
}

}  // namespace

// Unlike the object-store readers, this one drops unusable paths and fails only if none are left.
// A file that exists but cannot be read still ends the read with an error.
Result<QueryResult> read_delta_snapshot_limited(const std::filesystem::path& table_dir,
                                                const std::optional<std::string>& snapshot, std::uint64_t limit) {
    std::int64_t version = 0;
    if (selects_latest(snapshot)) {
        version = KORVU_TRY(latest_delta_version(table_dir));
    } else if (auto v = parse_version(*snapshot)) {
        version = *v;
    } else {
        return fail(Error(fmt::format("invalid digit in {}", *snapshot))
                        .context(fmt::format("snapshot_id must be a delta version integer, got {}", *snapshot)));
    }
    auto state = KORVU_TRY(read_delta_log(table_dir, version));
    if (state.live_files.empty()) return fail(fmt::format("delta version {} resolved zero data files", version));
    // A path the log points outside the table, or a file gone from disk, is
    // left out rather than failing the whole read. Files are read in path
    // order until the limit is covered, and each is checked only when its
    // turn comes: a table of thousands of commits needs its first files only.
    std::error_code root_ec;
    // Resolved once and passed to each delta_data_file_path call. If it fails, the read loop stops
    // at its first step and the result is the "no existing parquet paths" error.
    const std::filesystem::path root = std::filesystem::weakly_canonical(table_dir, root_ec);
    // Each pair holds a path used only for sorting and a pointer to the log's own text, from which
    // the real path is worked out later. The pointers hold because live_files is not changed after
    // this.
    std::vector<std::pair<std::filesystem::path, const std::string*>> candidates;
    candidates.reserve(state.live_files.size());
    for (const auto& live : state.live_files) {
        const std::string decoded = decode_delta_log_path(live);
        // Leading slashes have to go because joining an absolute path with operator/ would discard
        // table_dir: "/a.parquet" must sort as a.parquet under the table. `decoded` is a named
        // variable so that this view has something to refer to.
        std::string_view rel = decoded;
        while (rel.starts_with('/')) rel.remove_prefix(1);
        candidates.emplace_back(table_dir / std::filesystem::path(rel), &live);
    }
    // Only the paths are compared; the default pair order would fall back to pointer values on a
    // tie. Paths compare element by element, so a/x comes before a-b/x, though "-" sorts before
    // "/" as plain text.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::uint64_t n = file_limit(limit);
    LimitedMerge merge("delta", n);
    bool any = false;
    for (const auto& [order, live] : candidates) {
        if (root_ec) break;
        auto path = delta_data_file_path(table_dir, root, *live);
        std::error_code ec;
        // status() fills `ec` before the last test reads it, so a file whose status cannot be
        // obtained is skipped in the same way as a missing one.
        if (!path || std::filesystem::status(*path, ec).type() == std::filesystem::file_type::not_found || ec) continue;
        // Set before the file is read, so that existing files with no rows give an empty result
        // and not the error after the loop.
        any = true;
        auto file = peek_parquet_file(path->string(), n);
        if (!file) return fail(std::move(file.error()).context(fmt::format("read parquet {}", path->string())));
        if (auto mismatch = merge.add(std::move(*file))) return fail(std::move(*mismatch));
        if (merge.full()) break;
    }
    if (!any) return fail(fmt::format("no existing parquet paths for version {}", version));
    return std::move(merge).finish();
}

// Runs delta_cloud and reduces its typed error to the text made by coded_text_of, so callers
// receive the error kind only as far as that text carries it.
std::expected<QueryResult, std::string> read_delta_version_batches(std::shared_ptr<objstore::ObjectStore> store,
                                                                   const std::optional<std::string>& snapshot,
                                                                   const std::string& table_uri, std::uint64_t limit) {
    auto r = delta_cloud(store, snapshot, table_uri, limit);
    if (!r) return std::unexpected(coded_text_of(r.error()));
    return std::move(*r);
}

// `metadata_path` is the object's path within the store, not a URL; `store_kind` and `bucket` are
// what the URLs inside the metadata and manifests are parsed with.
std::expected<QueryResult, std::string> read_iceberg_snapshot_batches(std::shared_ptr<objstore::ObjectStore> store,
                                                                      const std::optional<std::string>& snapshot,
                                                                      const std::string& metadata_path,
                                                                      const std::string& store_kind,
                                                                      const std::string& bucket, std::uint64_t limit) {
    auto r = iceberg_cloud(store, snapshot, metadata_path, store_kind, bucket, limit);
    if (!r) return std::unexpected(coded_text_of(r.error()));
    return std::move(*r);
}

}  // namespace korvu::opentab
