#pragma once
// Stored operations of query execution: connection profile rows, the logical
// views that queries expand, and the audit rows and checkpoints of query jobs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/analytics/rows.hpp"
#include "app/memory/workspaces/rows.hpp"
#include "app/util/query_limits.hpp"
#include "common/result.hpp"

namespace korvu {

// --- Connection profiles ----------------------------------------------------
//! The profile of `profile_key` in `workspace_id`, or none.
Result<std::optional<ConnectionProfileRow>> find_connection_profile_row(const KnowledgeBase& kb,
                                                                        std::string_view workspace_id,
                                                                        std::string_view profile_key);
Result<std::optional<ConnectionProfileRow>> get_connection_profile_by_id(const KnowledgeBase& kb,
                                                                         std::string_view profile_id);
//! Inserts the profile, or updates label, provider, configuration and the
//! secret flag of the row that already holds the key in the workspace (its
//! identifier, creation time and last use stay). Answers the stored row.
Result<ConnectionProfileRow> upsert_connection_profile(const KnowledgeBase& kb, std::string_view workspace_id,
                                                       std::string_view profile_key, std::string_view label,
                                                       std::string_view provider, std::string_view public_config_json,
                                                       bool has_secret);
//! Marks the profile as used now. Answers the number of rows changed.
Result<std::uint64_t> touch_connection_profile(const KnowledgeBase& kb, std::string_view workspace_id,
                                               std::string_view profile_key);
//! Deletes the profile row; true when a row went.
Result<bool> delete_connection_profile(const KnowledgeBase& kb, std::string_view workspace_id,
                                       std::string_view profile_key);

// --- Logical views ------------------------------------------------------------
//! At most `limit` views, most recently updated first.
Result<std::vector<LogicalViewRow>> list_logical_views(const KnowledgeBase& kb, std::int64_t limit);
//! The same rows, read from the file only when the table has changed since
//! the last read (a query needs no knowledge-base connection otherwise). A
//! write that has returned is always seen.
Result<std::shared_ptr<const std::vector<LogicalViewRow>>> cached_logical_views(const KnowledgeBase& kb,
                                                                               std::int64_t limit);
//! Replaces the whole view of `view_id` (an absent optional clears the stored
//! value); `created_at` stays from the first write. A name that another view
//! holds fails on the table's unique rule and writes nothing. Answers the row
//! as stored. Every commit here raises the table's counter, so the kept views
//! of the query path are read again.
Result<LogicalViewRow> upsert_logical_view(const KnowledgeBase& kb, std::string_view view_id, std::string_view name,
                                           const std::optional<std::string>& dataset_id,
                                           std::string_view sql_definition,
                                           const std::optional<std::string>& description);
//! True when a view went; its name is free again.
Result<bool> delete_logical_view(const KnowledgeBase& kb, std::string_view view_id);

// --- Query jobs ---------------------------------------------------------------
//! One row per job, rewritten at every status change; the row keeps its first id.
Result<void> insert_query_job_audit(const KnowledgeBase& kb, const QueryExecutionJob& job);
//! Adds one checkpoint row with the job's status and a snapshot of its times.
Result<void> record_query_job_checkpoint(const KnowledgeBase& kb, const QueryExecutionJob& job,
                                         std::string_view checkpoint_name);
//! The snapshot stored with a checkpoint (compact JSON text).
std::string query_job_checkpoint_detail(const QueryExecutionJob& job);
Result<std::vector<QueryJobAuditRow>> list_query_job_audit(const KnowledgeBase& kb, std::int64_t limit);
//! Jobs live in memory: a row still queued, running or being cancelled when a
//! process starts was left by one that stopped, and nothing will end it. Such
//! rows are failed with "Interrupted: the application stopped during this
//! query"; their checkpoints stay as they were. Call before this process can
//! submit a job. Answers how many rows were failed.
Result<std::uint64_t> fail_orphaned_query_job_audit(const KnowledgeBase& kb);
//! The job's checkpoints, newest first.
Result<std::vector<QueryJobCheckpointRow>> list_query_job_checkpoints(const KnowledgeBase& kb, std::string_view job_id,
                                                                      std::int64_t limit);

}  // namespace korvu
