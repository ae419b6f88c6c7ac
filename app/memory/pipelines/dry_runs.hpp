#pragma once
// The dry-run workspace policy, the temp folder it names and the temp
// artifacts written there, which expire and are cleaned up.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The policy's four values, stored as given (nothing trimmed or checked).
struct DryRunPolicyValues {
    std::optional<std::string> temp_prefix_uri;
    std::int64_t retention_ttl_seconds = 0;
    std::string cleanup_policy;
    bool allow_temp_writes = false;
};

//! Creates or replaces the one policy row and reads it back.
Result<DryRunWorkspacePolicyRow> upsert_dry_run_workspace_policy(const KnowledgeBase& kb,
                                                                 const DryRunPolicyValues& values);

//! The local folder a temp prefix names, trimmed, written as an absolute path
//! or a file:// URI. Object-store prefixes and relative paths are refused.
Result<std::filesystem::path> temp_prefix_folder(std::string_view temp_prefix_uri);

//! What one temp write leaves: a marker file and its expiring artifact row.
struct DryRunTempMarker {
    std::string artifact_id;
    std::string pipeline_id;
    std::string created_at;  //!< RFC 3339, as the file says
    std::string expires_at;  //!< RFC 3339, as the row says
};

//! Writes the marker "{artifact_id}.marker.json" into the prefix's folder
//! (created when missing; its links resolved, so the stored uri is the real
//! path) through a temp file and a rename, then records the artifact and
//! answers its row. A pipeline id that could name another file is refused
//! before anything is written.
Result<DryRunTempArtifactRow> write_dry_run_temp_marker(const KnowledgeBase& kb, std::string_view temp_prefix_uri,
                                                        const DryRunTempMarker& marker);

}  // namespace korvu
