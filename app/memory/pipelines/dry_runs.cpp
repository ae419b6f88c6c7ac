// The dry-run policy, temp markers and the expiry of temp artifacts.
#include "app/memory/pipelines/dry_runs.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "app/memory/kb_time.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/platform/paths.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPolicyQuery =
    "SELECT id, temp_prefix_uri, retention_ttl_seconds, cleanup_policy, allow_temp_writes, updated_at "
    "FROM dry_run_workspace_policy WHERE id = 1";

// Removes the artifact's file when it is a regular file that lies, after
// resolving every symbolic link of its folders, under the policy's temp
// prefix. The uri comes from a stored row, so it is never trusted to point
// anywhere else; a symbolic link is never followed out of the prefix.
void remove_artifact_file(const std::string& uri, const std::optional<std::string>& temp_prefix) {
    if (!temp_prefix) return;
    auto prefix = temp_prefix_folder(*temp_prefix);
    if (!prefix || !check_given_path(uri, "uri")) return;
    const fs::path target(uri);
    std::error_code ec;
    auto status = fs::symlink_status(target, ec);
    if (ec || !fs::is_regular_file(status)) return;
    auto root = fs::canonical(*prefix, ec);
    if (ec) return;
    auto folder = fs::canonical(target.parent_path(), ec);
    if (ec) return;
    auto resolved = folder / target.filename();
    if (!path_lies_under(resolved, root) || resolved == root) return;
    fs::remove(resolved, ec);
}

// The marker's name embeds the pipeline id, which may come from anywhere: it
// must stay one plain file name inside the folder.
Result<void> check_marker_pipeline_id(std::string_view pipeline_id) {
    if (pipeline_id == "." || pipeline_id == ".." || pipeline_id.find_first_of(std::string_view("/\\\0", 3)) !=
                                                         std::string_view::npos)
        return fail(fmt::format("pipeline id \"{}\" cannot name a dry-run marker file", pipeline_id));
    return {};
}

}  // namespace

Result<std::optional<DryRunWorkspacePolicyRow>> KnowledgeBase::get_dry_run_workspace_policy() const {
    auto conn = KORVU_TRY(connection());
    return conn->query_optional<DryRunWorkspacePolicyRow>(kPolicyQuery);
}

Result<DryRunWorkspacePolicyRow> upsert_dry_run_workspace_policy(const KnowledgeBase& kb,
                                                                 const DryRunPolicyValues& v) {
    {
        auto conn = KORVU_TRY(kb.connection());
        KORVU_TRY(conn->execute(
            "INSERT INTO dry_run_workspace_policy (id, temp_prefix_uri, retention_ttl_seconds, cleanup_policy, "
            "allow_temp_writes) VALUES (1, ?1, ?2, ?3, ?4) ON CONFLICT(id) DO UPDATE SET "
            "temp_prefix_uri = excluded.temp_prefix_uri, retention_ttl_seconds = excluded.retention_ttl_seconds, "
            "cleanup_policy = excluded.cleanup_policy, allow_temp_writes = excluded.allow_temp_writes, "
            "updated_at = CURRENT_TIMESTAMP",
            v.temp_prefix_uri, v.retention_ttl_seconds, v.cleanup_policy,
            static_cast<std::int64_t>(v.allow_temp_writes ? 1 : 0)));
    }
    auto row = KORVU_TRY(kb.get_dry_run_workspace_policy());
    if (!row) return fail("dry_run_workspace_policy missing after upsert");
    return std::move(*row);
}

Result<fs::path> temp_prefix_folder(std::string_view temp_prefix_uri) {
    std::string_view uri = trim_unicode_ws(temp_prefix_uri);
    constexpr std::string_view kFileScheme = "file://";
    if (uri.starts_with(kFileScheme)) {
        uri.remove_prefix(kFileScheme.size());
    } else if (uri.starts_with("s3://") || uri.starts_with("gs://") || uri.starts_with("https://")) {
        return fail(
            "temp_prefix_uri must be a local file path or file:// URI in desktop builds; use RunTarget (Phase 5) "
            "for object stores");
    }
    const std::string path(uri);
    KORVU_TRY_VOID(check_given_path(path, "temp_prefix_uri"));
    return fs::path(path);
}

Result<DryRunTempArtifactRow> write_dry_run_temp_marker(const KnowledgeBase& kb, std::string_view temp_prefix_uri,
                                                        const DryRunTempMarker& marker) {
    const fs::path dir = KORVU_TRY(temp_prefix_folder(temp_prefix_uri));
    if (auto made = create_private_directories(dir); !made)
        return fail(fmt::format("failed to create temp prefix dir {}: {}", dir.string(), made.error().message()));
    // The stored uri is the real path, so the cleanup finds the file under the
    // prefix however its links change later.
    std::error_code ec;
    const fs::path real_dir = fs::canonical(dir, ec);
    if (ec) return fail(fmt::format("failed to create temp prefix dir {}: {}", dir.string(), ec.message()));
    KORVU_TRY_VOID(check_marker_pipeline_id(marker.pipeline_id));
    const fs::path file = real_dir / (marker.artifact_id + ".marker.json");

    Json content = Json::object();
    content["artifact_id"] = marker.artifact_id;
    content["pipeline_id"] = marker.pipeline_id;
    content["kind"] = "korvudb_dry_run_temp";
    content["created_at"] = marker.created_at;
    const std::string text = to_json_text(content);
    KORVU_TRY_VOID(check_kb_payload_size("dry_run_temp.marker", text.size()));
    auto written = write_file_replacing(file.string(), {}, [&](int fd) -> Result<void> {
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(std::error_code(errno, std::generic_category()).message());
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    });
    if (!written) return fail(fmt::format("failed to write marker {}: {}", file.string(), written.error().message()));

    const std::string uri = file.string();
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO dry_run_temp_artifacts (artifact_id, pipeline_id, uri, expires_at, status) "
        "VALUES (?1, ?2, ?3, ?4, 'active')",
        marker.artifact_id, marker.pipeline_id, uri, marker.expires_at));
    return conn->query_one<DryRunTempArtifactRow>(
        "SELECT artifact_id, pipeline_id, uri, created_at, expires_at, status FROM dry_run_temp_artifacts "
        "WHERE artifact_id = ?1",
        marker.artifact_id);
}

Result<std::uint64_t> KnowledgeBase::cleanup_expired_dry_run_artifacts() const {
    const std::string now = rfc3339_utc(std::chrono::system_clock::now());
    std::vector<DryRunTempArtifactRow> candidates;
    {
        auto conn = KORVU_TRY(connection());
        candidates = KORVU_TRY(conn->query<DryRunTempArtifactRow>(
            "SELECT artifact_id, pipeline_id, uri, created_at, expires_at, status FROM dry_run_temp_artifacts "
            "WHERE expires_at < ?1 AND status = 'active'",
            now));
    }
    std::uint64_t count = 0;
    for (const auto& artifact : candidates) {
        // The policy is read per artifact: a change made meanwhile applies to
        // the artifacts not yet handled.
        auto policy = KORVU_TRY(get_dry_run_workspace_policy());
        std::string cleanup_policy = policy ? policy->cleanup_policy : "delete_prefix";
        if (cleanup_policy == "delete_prefix")
            remove_artifact_file(artifact.uri, policy ? policy->temp_prefix_uri : std::nullopt);
        auto conn = KORVU_TRY(connection());
        KORVU_TRY(conn->execute("DELETE FROM dry_run_temp_artifacts WHERE artifact_id = ?1", artifact.artifact_id));
        ++count;
    }
    return count;
}

}  // namespace korvu
