// The dry-run policy, temp markers and the expiry of temp artifacts.
#include "app/memory/pipelines/dry_runs.hpp"

#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

enum class Removal { removed, already_gone, kept };

constexpr std::string_view kMarkerKind = "korvudb_dry_run_temp";
constexpr off_t kMarkerReadCap = 64 * 1024;

// Removes the artifact's marker from the folder it was written to. The writer
// stores the marker's real path, "<real prefix folder>/<artifact id>.marker.json",
// so that folder is the prefix it was written under, whatever the policy says
// now. The uri comes from a stored row and is never trusted to point anywhere
// else: it must still name exactly that, with no "." or ".." part and no
// symbolic link on the way, and the file itself must be a regular file that
// holds the marker written for this artifact. The
// folder is opened once and the file removed relative to it, so a link put in
// place meanwhile is not followed either.
Removal remove_artifact_marker(const DryRunTempArtifactRow& artifact, std::string& why) {
    const fs::path target(artifact.uri);
    if (!target.is_absolute() || target.lexically_normal() != target ||
        target.filename() != fs::path(artifact.artifact_id + ".marker.json")) {
        why = "its uri is not the marker this system wrote";
        return Removal::kept;
    }
    const fs::path folder = target.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        if (errno == ENOENT) return Removal::already_gone;
        why = fmt::format("its folder cannot be opened: {}", std::strerror(errno));
        return Removal::kept;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{dir};
    std::error_code ec;
    const fs::path opened = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(dir), ec);
    if (ec || opened != folder) {
        why = "its folder is no longer where the marker was written";
        return Removal::kept;
    }
    const std::string name = target.filename().string();
    const int file = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        if (errno == ENOENT) return Removal::already_gone;
        why = errno == ELOOP ? std::string("it is a symbolic link")
                             : fmt::format("it cannot be read: {}", std::strerror(errno));
        return Removal::kept;
    }
    Closer file_closer{file};
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMarkerReadCap) {
        why = "it is not a marker file";
        return Removal::kept;
    }
    // Only a marker this system wrote for this very artifact goes.
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(file, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    const Json content = Json::parse(text, nullptr, false);
    if (!content.is_object() || content.value("kind", Json()) != Json(kMarkerKind) ||
        content.value("artifact_id", Json()) != Json(artifact.artifact_id)) {
        why = "it is not this artifact's marker";
        return Removal::kept;
    }
    if (::unlinkat(dir, name.c_str(), 0) != 0) {
        if (errno == ENOENT) return Removal::already_gone;
        why = fmt::format("it cannot be removed: {}", std::strerror(errno));
        return Removal::kept;
    }
    return Removal::removed;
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
    content["kind"] = kMarkerKind;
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
        const std::string cleanup_policy = policy ? policy->cleanup_policy : "delete_prefix";
        // Only what is gone counts: a row is dropped with its file, never
        // while the file stays on disk (then the row is all that still
        // points at it). "expire_only" asks for the rows alone.
        bool counted = true;
        if (cleanup_policy == "delete_prefix") {
            std::string why;
            const Removal removal = remove_artifact_marker(artifact, why);
            if (removal == Removal::kept) {
                std::fprintf(stderr, "Dry-run temp artifact %s kept: %s\n", artifact.artifact_id.c_str(),
                             why.c_str());
                continue;
            }
            counted = removal == Removal::removed;
        } else if (cleanup_policy != "expire_only") {
            std::fprintf(stderr, "Dry-run temp artifact %s kept: cleanup_policy \"%s\" is neither delete_prefix nor "
                         "expire_only\n", artifact.artifact_id.c_str(), cleanup_policy.c_str());
            continue;
        }
        auto conn = KORVU_TRY(connection());
        KORVU_TRY(conn->execute("DELETE FROM dry_run_temp_artifacts WHERE artifact_id = ?1", artifact.artifact_id));
        if (counted) ++count;
    }
    return count;
}

}  // namespace korvu
