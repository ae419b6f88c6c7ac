#pragma once
// The workspace sync: the single remote-origin record with its snapshot, the
// audit log, the pull that brings the snapshot into the workspace, and the
// status with its counters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/catalog/rows.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "app/memory/semantic/rows.hpp"
#include "app/records/record.hpp"
#include "common/result.hpp"

namespace korvu {

//! The governed workspace as the origin holds it.
struct SyncSnapshot {
    std::vector<CatalogDatasetRow> datasets;
    std::vector<PublishedAssetRow> assets;
    std::vector<PipelineSpecRow> pipeline_specs;
    std::vector<DqRuleRow> dq_rules;
    std::optional<std::string> semantic_model_payload;
    std::string captured_at;
    std::string actor;
};

//! Reads the snapshot text kept in `sync_remote_origin.remote_snapshot_json`;
//! the error is the JSON reader's.
Result<SyncSnapshot> read_sync_snapshot(std::string_view text);

struct SyncStatusSummary {
    std::string status;  //!< "conflict", "behind", "ahead", "synced" or "local_only"
    std::optional<std::string> remote_url;
    std::optional<std::string> branch;
    std::int64_t remote_version = 0;
    std::optional<std::string> last_push_at;
    std::optional<std::string> last_pull_at;
    std::optional<std::string> last_sync_at;
    std::int64_t ahead_count = 0;
    std::int64_t behind_count = 0;
    std::int64_t conflict_count = 0;
    std::int64_t local_dataset_count = 0;
    std::int64_t local_asset_count = 0;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<SyncStatusSummary>(
            "SyncStatusSummary", field("status", &SyncStatusSummary::status),
            field("remote_url", &SyncStatusSummary::remote_url), field("branch", &SyncStatusSummary::branch),
            field("remote_version", &SyncStatusSummary::remote_version),
            field("last_push_at", &SyncStatusSummary::last_push_at),
            field("last_pull_at", &SyncStatusSummary::last_pull_at),
            field("last_sync_at", &SyncStatusSummary::last_sync_at),
            field("ahead_count", &SyncStatusSummary::ahead_count),
            field("behind_count", &SyncStatusSummary::behind_count),
            field("conflict_count", &SyncStatusSummary::conflict_count),
            field("local_dataset_count", &SyncStatusSummary::local_dataset_count),
            field("local_asset_count", &SyncStatusSummary::local_asset_count));
    }
};

Result<std::optional<SyncRemoteOriginRow>> get_sync_remote_origin(const KnowledgeBase& kb);
//! Appends one audit row; the summary is stored as given.
Result<void> record_sync_audit(const KnowledgeBase& kb, std::string_view action, std::string_view actor,
                               std::string_view summary_json);
//! The pull: applies the origin's snapshot in one transaction (any failure
//! leaves the workspace as it was), records a conflict for each catalog entry
//! both sides changed differently at the same version, marks the origin as
//! pulled, writes an audit row and answers the new status. Pulled DQ rules
//! pass `validate` like local ones and are stored normalized; a refused rule
//! ends the pull.
Result<SyncStatusSummary> apply_sync_snapshot(const KnowledgeBase& kb, std::string_view actor,
                                              DqRuleValidator validate);
Result<SyncStatusSummary> get_sync_status_summary(const KnowledgeBase& kb);

//! Why a remote address may not be stored: it carries a password, or any user
//! part of a web address (where tokens stand as user names); none otherwise.
std::optional<std::string> sync_remote_url_refusal(std::string_view url);
//! The address with such a credential part cut out.
std::string sync_url_without_credentials(std::string_view url);

//! Configures the origin (the caller has trimmed and checked the four texts)
//! and writes its "configure_origin" audit row in one transaction; a kept
//! origin keeps its versions, times and snapshot. Answers the row as stored.
Result<SyncRemoteOriginRow> upsert_sync_remote_origin(const KnowledgeBase& kb, std::string_view origin_kind,
                                                      std::string_view remote_url, std::string_view branch,
                                                      std::string_view strategy);
//! The push: the workspace as one snapshot into the origin, the next remote
//! version and the "push" audit row, in one transaction. Answers the status.
Result<SyncStatusSummary> push_sync_snapshot(const KnowledgeBase& kb, std::string_view actor);

//! Conflicts open and resolved, newest first; `limit` clamped to 1..1000.
Result<std::vector<SyncConflictRow>> list_sync_conflicts(const KnowledgeBase& kb, std::int64_t limit);
//! Audit rows, newest first; `limit` clamped to 1..1000.
Result<std::vector<SyncAuditLogRow>> list_sync_audit_log(const KnowledgeBase& kb, std::int64_t limit);

//! Settles one open conflict by "keep_mine", "use_remote" or "merge" (the
//! caller normalises the code): the chosen record, the conflict's resolution
//! and the audit row in one transaction. keep_mine and merge start from the
//! local row as it is now (the recorded payload when it is gone), so edits
//! made after the pull survive. None when no conflict has the id; a resolved
//! conflict is refused.
Result<std::optional<SyncConflictRow>> resolve_sync_conflict(const KnowledgeBase& kb, std::string_view conflict_id,
                                                             std::string_view resolution);

}  // namespace korvu
