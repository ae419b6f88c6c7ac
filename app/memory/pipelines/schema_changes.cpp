// Schema change requests, the dry-run policy and the expiry of dry-run temp
// artifacts.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/memory/kb_time.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/paths.hpp"

namespace korvu {

namespace fs = std::filesystem;

namespace {

// The policy's prefix is a local folder, written as a path or a file:// URI.
std::optional<fs::path> local_path_of(std::string_view uri) {
    constexpr std::string_view kFileScheme = "file://";
    if (uri.rfind(kFileScheme, 0) == 0) uri.remove_prefix(kFileScheme.size());
    if (uri.empty()) return std::nullopt;
    return fs::path(std::string(uri));
}

// Removes the artifact's file when it is a regular file that lies, after
// resolving every symbolic link of its folders, under the policy's temp
// prefix. The uri comes from a stored row, so it is never trusted to point
// anywhere else; a symbolic link is never followed out of the prefix.
void remove_artifact_file(std::string_view uri, const std::optional<std::string>& temp_prefix) {
    if (!temp_prefix) return;
    auto prefix = local_path_of(*temp_prefix);
    auto target = local_path_of(uri);
    if (!prefix || !target) return;
    std::error_code ec;
    auto status = fs::symlink_status(*target, ec);
    if (ec || !fs::is_regular_file(status)) return;
    auto root = fs::canonical(*prefix, ec);
    if (ec) return;
    auto folder = fs::canonical(fs::absolute(*target, ec).parent_path(), ec);
    if (ec) return;
    auto resolved = folder / target->filename();
    if (!path_lies_under(resolved, root) || resolved == root) return;
    fs::remove(resolved, ec);
}

constexpr std::string_view kPolicyQuery =
    "SELECT id, temp_prefix_uri, retention_ttl_seconds, cleanup_policy, allow_temp_writes, updated_at "
    "FROM dry_run_workspace_policy WHERE id = 1";

}  // namespace

Result<std::optional<SchemaChangeRequestRow>> KnowledgeBase::get_schema_change_request(
    std::string_view request_id) const {
    auto conn = KORVU_TRY(connection());
    return conn->query_optional<SchemaChangeRequestRow>(
        "SELECT request_id, pipeline_id, step_id, table_format, status, proposal_json, diff_summary_json, "
        "classification, blockers_json, created_at, resolved_at, resolved_by FROM schema_change_requests "
        "WHERE request_id = ?1",
        request_id);
}

Result<std::optional<DryRunWorkspacePolicyRow>> KnowledgeBase::get_dry_run_workspace_policy() const {
    auto conn = KORVU_TRY(connection());
    return conn->query_optional<DryRunWorkspacePolicyRow>(kPolicyQuery);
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
