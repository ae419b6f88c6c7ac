/*
 * Reads Delta commit logs and Iceberg metadata from an object store and passes the bytes to the
 * commit and metadata parsers. A Delta read lists the commit versions first and then fetches the
 * commits one by one in ascending order; an Iceberg read fetches a single object. Errors leave as
 * invalid_uri, object_store or parse, according to the step that failed. The store passed in has
 * to be the one for the bucket of the URI, because only the object path of the URI is used here.
 */
#include "query_engine/open_tables/cloud.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "query_engine/open_tables/delta_log.hpp"
#include "query_engine/open_tables/iceberg.hpp"

namespace korvu::opentab {

namespace {

// Returns the bare unexpected value, so one helper converts into the different expected types of
// the functions below.
std::unexpected<OpenTableError> error_of(OpenTableError::Kind kind, std::string message) {
    return std::unexpected(OpenTableError{kind, std::move(message)});
}

// The key is rebuilt from the number, so the listing only has to keep versions and not the names
// it saw.
std::string commit_key(const std::string& log_prefix, std::int64_t version) {
    return log_prefix + "/" + commit_file_name(version);
}

}  // namespace

// The size is asked for first, so an oversized object is refused before its body is requested. An
// object of exactly max_bytes passes.
Result<std::string> read_object_bytes(objstore::ObjectStore& store, const std::string& path, std::uint64_t max_bytes) {
    auto meta = store.head(path);
    if (!meta) return fail(std::move(meta.error()).context(fmt::format("head {}", path)));
    if (meta->size > max_bytes)
        return fail(fmt::format("object {} too large ({} bytes); max {}", path, meta->size, max_bytes));
    // The cap is given to this request as well, since the object can be replaced between the two
    // requests.
    auto body = store.get(path, max_bytes);
    if (!body) return fail(std::move(body.error()).context(fmt::format("get {}", path)));
    return std::move(*body);
}

std::string delta_log_prefix(std::string_view table_path) {
    // With the trailing slashes gone, "sales/orders//" gives "sales/orders/_delta_log", and "/"
    // becomes empty and gives "_delta_log" with no leading slash.
    std::string path(table_path);
    while (path.ends_with('/')) path.pop_back();
    return path.empty() ? "_delta_log" : path + "/_delta_log";
}

std::expected<std::vector<std::int64_t>, OpenTableError> list_delta_log_cloud(objstore::ObjectStore& store,
                                                                              const std::string& log_prefix) {
    std::vector<std::int64_t> versions;
    auto listed = store.list_each(log_prefix, [&](const objstore::ObjectMeta& meta) {
        // Only the last segment of the key is tested: "sales/orders/_delta_log/7.json" is judged
        // as "7.json". Names that are no commit file give no version and are passed over.
        const auto slash = meta.key.rfind('/');
        const std::string_view name = slash == std::string::npos ? std::string_view(meta.key)
                                                                 : std::string_view(meta.key).substr(slash + 1);
        if (auto v = commit_file_version(name)) versions.push_back(*v);
        return true;
    });
    // A listing that fails part way returns the error, not the versions gathered so far.
    if (!listed) return error_of(OpenTableError::Kind::object_store, listed.error().message());
    // The replay stops at the first match and relies on ascending order, so the order in which the
    // store lists keys must not show through.
    std::sort(versions.begin(), versions.end());
    return versions;
}

// A log without commits gives an empty list, not an error. One commit that cannot be read or
// parsed fails the whole call, so a caller never takes a partial history for a full one.
CloudResult list_delta_snapshots_cloud(std::string_view table_uri, objstore::ObjectStore& store) {
    auto url = parse_cloud_url(table_uri);
    if (!url) return error_of(OpenTableError::Kind::invalid_uri, url.error().message());
    const std::string prefix = delta_log_prefix(url->path);
    auto versions = list_delta_log_cloud(store, prefix);
    if (!versions) return std::unexpected(versions.error());
    std::vector<Snapshot> out;
    for (auto v : *versions) {
        auto bytes = read_object_bytes(store, commit_key(prefix, v), kSnapshotCommitCap);
        if (!bytes) return error_of(OpenTableError::Kind::object_store, fmt::format("{}: {}", v, bytes.error().message()));
        auto lines = split_commit_lines(*bytes);
        // The utf8 flag separates undecodable bytes from bad JSON; both are parse errors, and only
        // the wording differs.
        if (!lines)
            return error_of(OpenTableError::Kind::parse,
                            lines.error().utf8 ? fmt::format("{}: {}", v, lines.error().message)
                                               : fmt::format("delta json {}: {}", v, lines.error().message));
        out.push_back(delta_snapshot_of(v, *lines));
    }
    return out;
}

// Expects `known` in ascending order, as list_delta_log_cloud returns it. The state is built up
// commit by commit, so applying them in another order could give another file set.
std::expected<DeltaLogState, OpenTableError> read_delta_version_cloud(objstore::ObjectStore& store,
                                                                      const std::string& log_prefix,
                                                                      const std::vector<std::int64_t>& known,
                                                                      std::int64_t version) {
    // A version that is not listed would never meet the break below, and the loop would replay the
    // log to its end.
    if (std::find(known.begin(), known.end(), version) == known.end())
        return error_of(OpenTableError::Kind::parse,
                        fmt::format("unknown delta version {}; known={}", version, version_list_text(known)));
    // Without the first commit the replay would start mid-history and answer
    // a file set the table never had.
    if (std::find(known.begin(), known.end(), 0) == known.end())
        return error_of(OpenTableError::Kind::parse, std::string(kMissingVersionZero));
    DeltaLogState state;
    for (auto v : known) {
        // Negative numbers sort before 0 and so come first; the replay begins at commit 0.
        if (v < 0) continue;
        auto bytes = read_object_bytes(store, commit_key(log_prefix, v), kReplayCommitCap);
        if (!bytes) return error_of(OpenTableError::Kind::object_store, fmt::format("{}: {}", v, bytes.error().message()));
        auto lines = split_commit_lines(*bytes);
        if (!lines)
            return error_of(OpenTableError::Kind::parse,
                            lines.error().utf8 ? fmt::format("{}: {}", v, lines.error().message)
                                               : fmt::format("delta {}: {}", v, lines.error().message));
        parse_delta_actions(state, *lines);
        // Tested after the commit is applied, so the requested version is included: with known 0,
        // 1, 2, 3 and version 2, commits 0 to 2 are fetched and 3 is not requested.
        if (v == version) break;
    }
    return state;
}

CloudResult read_iceberg_metadata_cloud(std::string_view metadata_uri, objstore::ObjectStore& store) {
    auto url = parse_cloud_url(metadata_uri);
    if (!url) return error_of(OpenTableError::Kind::invalid_uri, url.error().message());
    auto bytes = read_object_bytes(store, url->path, kIcebergMetadataCap);
    if (!bytes) return error_of(OpenTableError::Kind::object_store, bytes.error().message());
    // Checked ahead of the JSON parser so that bad encoding is reported as such.
    if (auto problem = utf8_problem(*bytes))
        return error_of(OpenTableError::Kind::parse, fmt::format("metadata utf-8: {}", *problem));
    auto snapshots = parse_iceberg_metadata(*bytes);
    if (!snapshots) return error_of(OpenTableError::Kind::parse, snapshots.error().message());
    return std::move(*snapshots);
}

}  // namespace korvu::opentab
