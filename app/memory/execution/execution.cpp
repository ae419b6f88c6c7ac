// Connection profile rows, logical views, and the audit trail of query jobs.
#include <random>

#include <fmt/format.h>

#include "app/memory/payload_guard.hpp"
#include "app/memory/execution/execution.hpp"
#include "app/memory/write_back.hpp"
#include "app/util/random.hpp"

namespace korvu {

namespace {

// Stores connection profiles, logical views and the history of query jobs in the knowledge base.
// Profiles are addressed by workspace and key, and their generated id stays the same across
// updates. Logical views can also be read through a one-entry memo that is checked against the
// table's commit counter. A query job leaves two kinds of trace: one audit row that is overwritten
// as the job moves on, and checkpoint rows that are only added.
constexpr std::string_view kProfileColumns =
    "profile_id, workspace_id, profile_key, label, provider, public_config_json, has_secret, last_used_at, "
    "created_at, updated_at";

// Ends at the table name, so whatever is appended must start with a space, as " WHERE" and " ORDER
// BY" do below.
constexpr std::string_view kViewSelect =
    "SELECT view_id, name, dataset_id, sql_definition, description, created_at, updated_at FROM logical_views";

std::string new_profile_id() { return new_prefixed_id("cp"); }

// An absent number becomes JSON null, which keeps it distinct from a real 0.
Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Result<std::optional<ConnectionProfileRow>> find_connection_profile_row(const KnowledgeBase& kb,
                                                                        std::string_view workspace_id,
                                                                        std::string_view profile_key) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<ConnectionProfileRow>(
        fmt::format("SELECT {} FROM connection_profiles WHERE workspace_id = ?1 AND profile_key = ?2 LIMIT 1",
                    kProfileColumns),
        workspace_id, profile_key);
}

// Matches on the id alone, with no workspace condition, so a caller that must stay inside one
// workspace has to compare `workspace_id` on the returned row.
Result<std::optional<ConnectionProfileRow>> get_connection_profile_by_id(const KnowledgeBase& kb,
                                                                         std::string_view profile_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<ConnectionProfileRow>(
        fmt::format("SELECT {} FROM connection_profiles WHERE profile_id = ?1", kProfileColumns), profile_id);
}

Result<ConnectionProfileRow> upsert_connection_profile(const KnowledgeBase& kb, std::string_view workspace_id,
                                                       std::string_view profile_key, std::string_view label,
                                                       std::string_view provider, std::string_view public_config_json,
                                                       bool has_secret) {
    // Declared outside the block because the id is needed after it. The block ends the lifetime of
    // the connection handle before the read below asks for its own, so this call does not hold two
    // at once.
    std::string profile_id;
    {
        auto conn = KORVU_TRY(kb.connection());
        // The lookup decides between update and insert, so it shares a transaction with the write
        // that follows from it.
        KORVU_TRY_VOID(conn->transaction([&](sqlite::Connection& c) -> Result<void> {
            auto existing = KORVU_TRY(c.query_optional<std::string>(
                "SELECT profile_id FROM connection_profiles WHERE workspace_id = ?1 AND profile_key = ?2",
                workspace_id, profile_key));
            if (existing) {
                profile_id = *existing;
                // `created_at` and `last_used_at` are left out, so changing the settings does not
                // count as using the profile.
                KORVU_TRY(c.execute(
                    "UPDATE connection_profiles SET label = ?1, provider = ?2, public_config_json = ?3, "
                    "has_secret = ?4, updated_at = CURRENT_TIMESTAMP WHERE profile_id = ?5 AND workspace_id = ?6",
                    label, provider, public_config_json, has_secret, profile_id, workspace_id));
            } else {
                profile_id = new_profile_id();
                KORVU_TRY(c.execute(
                    "INSERT INTO connection_profiles (profile_id, workspace_id, profile_key, label, provider, "
                    "public_config_json, has_secret) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                    profile_id, workspace_id, profile_key, label, provider, public_config_json, has_secret));
            }
            return {};
        }));
    }
    // The row is read again to pick up columns the table fills in itself, such as the timestamps.
    // This happens after the transaction, so another writer may have deleted the profile in
    // between; that case is reported as an error.
    auto row = KORVU_TRY(get_connection_profile_by_id(kb, profile_id));
    if (!row) return fail("connection profile vanished after it was written");
    return std::move(*row);
}

// Marks the profile as used and moves `updated_at` along with it. An unknown profile is no error;
// the result is then 0.
Result<std::uint64_t> touch_connection_profile(const KnowledgeBase& kb, std::string_view workspace_id,
                                               std::string_view profile_key) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->execute(
        "UPDATE connection_profiles SET last_used_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP "
        "WHERE workspace_id = ?1 AND profile_key = ?2",
        workspace_id, profile_key);
}

Result<bool> delete_connection_profile(const KnowledgeBase& kb, std::string_view workspace_id,
                                       std::string_view profile_key) {
    auto conn = KORVU_TRY(kb.connection());
    auto n = KORVU_TRY(conn->execute("DELETE FROM connection_profiles WHERE workspace_id = ?1 AND profile_key = ?2",
                                     workspace_id, profile_key));
    return n > 0;
}

// The most recently updated views come first, so a small limit drops the ones untouched for
// longest. SQLite reads a negative limit as no limit.
Result<std::vector<LogicalViewRow>> list_logical_views(const KnowledgeBase& kb, std::int64_t limit) {
    auto conn = KORVU_TRY(kb.read_connection());
    return conn->query<LogicalViewRow>(std::string(kViewSelect) + " ORDER BY updated_at DESC LIMIT ?1", limit);
}

// `view_id` is passed twice to the helper: once for ?1 of the SELECT that reads the row back, once
// as the first of the five INSERT values. An update replaces the other four columns together, so
// leaving out `dataset_id` or `description` does not keep the stored value.
Result<LogicalViewRow> upsert_logical_view(const KnowledgeBase& kb, std::string_view view_id, std::string_view name,
                                           const std::optional<std::string>& dataset_id,
                                           std::string_view sql_definition,
                                           const std::optional<std::string>& description) {
    // Only view_id is the conflict target: a name held by another view fails
    // the insert or the update on the unique rule instead of taking it over.
    return expect_row(write_and_read_back<LogicalViewRow>(
                          kb,
                          "INSERT INTO logical_views (view_id, name, dataset_id, sql_definition, description) "
                          "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(view_id) DO UPDATE SET name = excluded.name, "
                          "dataset_id = excluded.dataset_id, sql_definition = excluded.sql_definition, "
                          "description = excluded.description, updated_at = CURRENT_TIMESTAMP",
                          std::string(kViewSelect) + " WHERE view_id = ?1", view_id, view_id, name, dataset_id,
                          sql_definition, description),
                      sqlite::row_not_found());
}

Result<bool> delete_logical_view(const KnowledgeBase& kb, std::string_view view_id) {
    return delete_where(kb, "DELETE FROM logical_views WHERE view_id = ?1", view_id);
}

// Callers share one immutable vector, which stays valid for them after the memo moves on. The memo
// holds a single snapshot for one limit, so calls alternating between limits 50 and 100 read the
// table each time.
Result<std::shared_ptr<const std::vector<LogicalViewRow>>> cached_logical_views(const KnowledgeBase& kb,
                                                                               std::int64_t limit) {
    LogicalViewsMemo& memo = kb.logical_views_memo();
    // Taken before the read: a commit that lands during the read raises the
    // counter past the one stored with these rows, and the next call reads again.
    const std::uint64_t generation = kb.pool()->table_generation(KnowledgeBase::kLogicalViewsTable);
    // A pool that does not count the table's commits cannot tell when to read again.
    if (generation == 0) return std::make_shared<const std::vector<LogicalViewRow>>(KORVU_TRY(list_logical_views(kb, limit)));
    {
        // The lock covers only the comparison and the copy of the pointer. The table is read
        // without it, so a slow read does not block others, at the price that two callers may both
        // read after a change.
        std::lock_guard lock(memo.mutex);
        if (memo.last.rows && memo.last.generation == generation && memo.last.limit == limit) return memo.last.rows;
    }
    auto rows = std::make_shared<const std::vector<LogicalViewRow>>(KORVU_TRY(list_logical_views(kb, limit)));
    std::lock_guard lock(memo.mutex);
    // A slow reader must not replace newer rows: if it started at generation 4 and another caller
    // has stored 5 meanwhile, the memo keeps 5 and the slow reader still gets its own rows. An
    // equal generation does replace, which lets a different limit take over.
    if (!memo.last.rows || memo.last.generation <= generation) memo.last = LogicalViewsSnapshot{generation, limit, rows};
    return rows;
}

// Called again for the same job, this overwrites every recorded column, so `job` must be complete
// each time: a start time or error missing from it does not survive from the earlier row.
Result<void> insert_query_job_audit(const KnowledgeBase& kb, const QueryExecutionJob& job) {
    const std::string preview = sql_preview(job.sql);
    // Both size checks come before the connection is taken, so a refused job leaves its audit row
    // as it was. The size is that of the preview, not of the full SQL.
    KORVU_TRY_VOID(check_kb_payload_size("query_job_audit.sql_preview", preview.size()));
    if (job.error) KORVU_TRY_VOID(check_kb_payload_size("query_job_audit.error", job.error->size()));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO query_job_audit (job_id, status, sql_preview, created_at_ms, started_at_ms, finished_at_ms, "
        "queue_wait_ms, execution_ms, total_duration_ms, error, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, CURRENT_TIMESTAMP) "
        "ON CONFLICT(job_id) DO UPDATE SET status = excluded.status, sql_preview = excluded.sql_preview, "
        "created_at_ms = excluded.created_at_ms, started_at_ms = excluded.started_at_ms, "
        "finished_at_ms = excluded.finished_at_ms, queue_wait_ms = excluded.queue_wait_ms, "
        "execution_ms = excluded.execution_ms, total_duration_ms = excluded.total_duration_ms, "
        "error = excluded.error, updated_at = CURRENT_TIMESTAMP",
        job.job_id, job.status, preview, job.created_at_ms, job.started_at_ms, job.finished_at_ms, job.queue_wait_ms,
        job.execution_ms, job.total_duration_ms, job.error));
    return {};
}

// Every key is written even when its value is absent, as null, so readers of the detail can rely
// on the same set of keys for each checkpoint.
std::string query_job_checkpoint_detail(const QueryExecutionJob& job) {
    Json d = Json::object();
    d["createdAtMs"] = job.created_at_ms;
    d["startedAtMs"] = opt_json(job.started_at_ms);
    d["finishedAtMs"] = opt_json(job.finished_at_ms);
    d["queueWaitMs"] = opt_json(job.queue_wait_ms);
    d["executionMs"] = opt_json(job.execution_ms);
    d["totalDurationMs"] = opt_json(job.total_duration_ms);
    d["error"] = job.error ? Json(*job.error) : Json(nullptr);
    d["errorInfo"] = job.error_info ? job.error_info->to_json() : Json(nullptr);
    d["resultTruncated"] = job.result_truncated;
    d["truncationReason"] = job.truncation_reason ? Json(*job.truncation_reason) : Json(nullptr);
    d["sessionEpoch"] = job.session_epoch;
    return to_json_text(d);
}

Result<void> record_query_job_checkpoint(const KnowledgeBase& kb, const QueryExecutionJob& job,
                                         std::string_view checkpoint_name) {
    const std::string detail = query_job_checkpoint_detail(job);
    KORVU_TRY_VOID(check_kb_payload_size("query_job_checkpoints.detail_json", detail.size()));
    auto conn = KORVU_TRY(kb.connection());
    // There is no conflict clause, so an earlier checkpoint is never overwritten, in contrast to
    // the audit row.
    KORVU_TRY(conn->execute(
        "INSERT INTO query_job_checkpoints (job_id, checkpoint_name, status, detail_json) VALUES (?1, ?2, ?3, ?4)",
        job.job_id, checkpoint_name, job.status, detail));
    return {};
}

// `id` settles the order of jobs created in the same millisecond, so the limit cuts the list at a
// definite place.
Result<std::vector<QueryJobAuditRow>> list_query_job_audit(const KnowledgeBase& kb, std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<QueryJobAuditRow>(
        "SELECT job_id, status, sql_preview, created_at_ms, started_at_ms, finished_at_ms, queue_wait_ms, "
        "execution_ms, total_duration_ms, error, updated_at FROM query_job_audit "
        "ORDER BY created_at_ms DESC, id DESC LIMIT ?1",
        limit);
}

// Picks rows by status alone and cannot tell a leftover job from a live one, so it must run before
// this session records jobs of its own. Times and durations stay as last recorded, so a job failed
// here may have no finish time. Rows in any other status are untouched.
Result<std::uint64_t> fail_orphaned_query_job_audit(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->execute(
        "UPDATE query_job_audit SET status = 'failed', error = ?1, updated_at = CURRENT_TIMESTAMP "
        "WHERE status IN ('queued', 'running', 'cancel_requested')",
        std::string_view("Interrupted: the application stopped during this query"));
}

// Orders by `id` descending, so the limit keeps the latest checkpoints: with ids 3, 7 and 9 and a
// limit of 2, the result is 9, then 7.
Result<std::vector<QueryJobCheckpointRow>> list_query_job_checkpoints(const KnowledgeBase& kb, std::string_view job_id,
                                                                      std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<QueryJobCheckpointRow>(
        "SELECT id, job_id, checkpoint_name, status, detail_json, created_at FROM query_job_checkpoints "
        "WHERE job_id = ?1 ORDER BY id DESC LIMIT ?2",
        job_id, limit);
}

}  // namespace korvu
