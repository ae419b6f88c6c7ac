/*
 * Maps database rows to plain structs and holds no queries itself. Each struct lists its members
 * in fields(), and from_row passes the row to sqlite::read_fields, which works from that list. The
 * stores build their SELECT column lists from the same types, as bi_assets.cpp does with
 * column_list, so a struct and its query change together. A member added to a struct therefore has
 * to be added to fields() and exist as a column under the same name. Optional members stand for
 * columns that may hold no value.
 */
#pragma once
// The glossary, dashboards and their caches, notebooks, views, saved questions and queries, and the query-job audit.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"

namespace korvu {

//! A row of `knowledge`.
struct KnowledgeTermRow {
    // Optional here and in DashboardRow, while the other numeric row ids in these structs are
    // plain integers, so test it before use.
    std::optional<std::int64_t> id{};
    std::string term{};
    std::string definition{};
    std::string created_at{};

    // The list is fixed at compile time. A member left out of it is not read and keeps its empty
    // default without any error.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(KnowledgeTermRow, id),
            KORVU_FIELD(KnowledgeTermRow, term),
            KORVU_FIELD(KnowledgeTermRow, definition),
            KORVU_FIELD(KnowledgeTermRow, created_at)
        };
    }
    // A failure in read_fields goes to the caller unchanged through the Result.
    static Result<KnowledgeTermRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<KnowledgeTermRow>(row); }
};

//! A row of `dashboards`.
struct DashboardRow {
    std::optional<std::int64_t> id{};
    std::string name{};
    // None and an empty text are different values: dashboard_description_of keeps an empty
    // description as it is.
    std::optional<std::string> description{};
    // An approved proposal puts the same text here and in its layout snapshot. Later,
    // update_dashboard can replace this one, so the two may differ.
    std::string configuration{};
    std::string created_at{};

    // The owner that insert_dashboard takes is not in this list, so a dashboard read through this
    // record does not show it.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(DashboardRow, id),
            KORVU_FIELD(DashboardRow, name),
            KORVU_FIELD(DashboardRow, description),
            KORVU_FIELD(DashboardRow, configuration),
            KORVU_FIELD(DashboardRow, created_at)
        };
    }
    static Result<DashboardRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<DashboardRow>(row); }
};

//! A row of `dashboard_collections`.
struct DashboardCollectionRow {
    // Text chosen by the caller, and the conflict key of upsert_dashboard_collection: writing the
    // same id again replaces the row's values.
    std::string collection_id{};
    std::string name{};
    std::optional<std::string> description{};
    // The id may name a collection that does not exist, or form a loop, since the upsert does not
    // look it up. Code that walks up the parents must handle both.
    std::optional<std::string> parent_id{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(DashboardCollectionRow, collection_id),
            KORVU_FIELD(DashboardCollectionRow, name),
            KORVU_FIELD(DashboardCollectionRow, description),
            KORVU_FIELD(DashboardCollectionRow, parent_id),
            KORVU_FIELD(DashboardCollectionRow, created_at)
        };
    }
    static Result<DashboardCollectionRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<DashboardCollectionRow>(row); }
};

//! A row of `dashboard_widget_result_cache`.
struct WidgetResultCacheRow {
    std::int64_t id{};
    // This, sql_hash and schema_signature together identify an entry; none of the three is enough
    // alone.
    std::string widget_id{};
    std::string sql_hash{};
    // Also the unit of clearing: clear_dashboard_widget_result_cache removes entries by this value
    // across widgets and queries.
    std::string schema_signature{};
    std::string result_json{};
    // Holds the lifetime after clamping: a request for 30 is stored as 60, and one for 1000000 as
    // 604800, which is seven days.
    std::int64_t ttl_seconds{};
    // Counts over the life of the entry, not of the current result, because storing a new result
    // keeps the count.
    std::int64_t hit_count{};

    // created_at is not read, so the holder of a record cannot work out how much of the lifetime
    // is left.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(WidgetResultCacheRow, id),
            KORVU_FIELD(WidgetResultCacheRow, widget_id),
            KORVU_FIELD(WidgetResultCacheRow, sql_hash),
            KORVU_FIELD(WidgetResultCacheRow, schema_signature),
            KORVU_FIELD(WidgetResultCacheRow, result_json),
            KORVU_FIELD(WidgetResultCacheRow, ttl_seconds),
            KORVU_FIELD(WidgetResultCacheRow, hit_count)
        };
    }
    static Result<WidgetResultCacheRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<WidgetResultCacheRow>(row); }
};

//! A row of `layout_snapshots`.
struct LayoutSnapshotRow {
    std::string snapshot_id{};
    // SHA-256 of configuration as hex text. Approving the same document twice gives equal hashes
    // under different snapshot ids, so it does not identify a row.
    std::string spec_hash{};
    std::string configuration{};
    // JSON text with proposalId, revisionIndex, specHash and widgetCount. The revision index has
    // no column of its own in this record.
    std::string recipe_json{};
    // record_layout_snapshot_approval fills this and dashboard_id, yet the type allows none, so
    // readers need a case for it.
    std::optional<std::int64_t> proposal_id{};
    std::optional<std::int64_t> dashboard_id{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(LayoutSnapshotRow, snapshot_id),
            KORVU_FIELD(LayoutSnapshotRow, spec_hash),
            KORVU_FIELD(LayoutSnapshotRow, configuration),
            KORVU_FIELD(LayoutSnapshotRow, recipe_json),
            KORVU_FIELD(LayoutSnapshotRow, proposal_id),
            KORVU_FIELD(LayoutSnapshotRow, dashboard_id),
            KORVU_FIELD(LayoutSnapshotRow, created_at)
        };
    }
    static Result<LayoutSnapshotRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<LayoutSnapshotRow>(row); }
};

//! A row of `byoc_notebooks`.
struct ByocNotebookRow {
    std::int64_t id{};
    std::string name{};
    std::optional<std::string> description{};
    // Kept as unparsed text; reading a row does not check that it is valid JSON.
    std::string cells_json{};
    std::optional<std::string> workspace_id{};
    std::string created_at{};
    // Decides the order of list_byoc_notebooks, most recent first.
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(ByocNotebookRow, id),
            KORVU_FIELD(ByocNotebookRow, name),
            KORVU_FIELD(ByocNotebookRow, description),
            KORVU_FIELD(ByocNotebookRow, cells_json),
            KORVU_FIELD(ByocNotebookRow, workspace_id),
            KORVU_FIELD(ByocNotebookRow, created_at),
            KORVU_FIELD(ByocNotebookRow, updated_at)
        };
    }
    static Result<ByocNotebookRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<ByocNotebookRow>(row); }
};

//! A row of `logical_views`.
struct LogicalViewRow {
    std::string view_id{};
    std::string name{};
    // May be none, so code that follows a view to its dataset needs a case for that.
    std::optional<std::string> dataset_id{};
    std::string sql_definition{};
    std::optional<std::string> description{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(LogicalViewRow, view_id),
            KORVU_FIELD(LogicalViewRow, name),
            KORVU_FIELD(LogicalViewRow, dataset_id),
            KORVU_FIELD(LogicalViewRow, sql_definition),
            KORVU_FIELD(LogicalViewRow, description),
            KORVU_FIELD(LogicalViewRow, created_at),
            KORVU_FIELD(LogicalViewRow, updated_at)
        };
    }
    static Result<LogicalViewRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<LogicalViewRow>(row); }
};

//! A row of `saved_questions`.
struct SavedQuestionRow {
    std::string question_id{};
    std::string title{};
    std::optional<std::string> dataset_id{};
    // A question without a collection appears only in the unfiltered list. The id can also outlive
    // its collection, as deleting a collection leaves the questions alone.
    std::optional<std::string> collection_id{};
    std::string sql_text{};
    std::string question_spec_json{};
    std::optional<std::string> owner{};
    std::string created_at{};
    // Moves on every upsert, even one that changes nothing. CURRENT_TIMESTAMP has a resolution of
    // one second, so two saves within the same second tie in the list order.
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SavedQuestionRow, question_id),
            KORVU_FIELD(SavedQuestionRow, title),
            KORVU_FIELD(SavedQuestionRow, dataset_id),
            KORVU_FIELD(SavedQuestionRow, collection_id),
            KORVU_FIELD(SavedQuestionRow, sql_text),
            KORVU_FIELD(SavedQuestionRow, question_spec_json),
            KORVU_FIELD(SavedQuestionRow, owner),
            KORVU_FIELD(SavedQuestionRow, created_at),
            KORVU_FIELD(SavedQuestionRow, updated_at)
        };
    }
    static Result<SavedQuestionRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SavedQuestionRow>(row); }
};

//! A row of `sql_lab_saved_queries`.
struct SqlLabSavedQueryRow {
    std::int64_t id{};
    std::string name{};
    std::string tags_json{};
    std::string sql_text{};
    // Integer milliseconds from the caller's clock, not database text. A query created at 1000 and
    // saved again at 5000 holds 1000 here and 5000 in updated_at_ms.
    std::int64_t created_at_ms{};
    std::int64_t updated_at_ms{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SqlLabSavedQueryRow, id),
            KORVU_FIELD(SqlLabSavedQueryRow, name),
            KORVU_FIELD(SqlLabSavedQueryRow, tags_json),
            KORVU_FIELD(SqlLabSavedQueryRow, sql_text),
            KORVU_FIELD(SqlLabSavedQueryRow, created_at_ms),
            KORVU_FIELD(SqlLabSavedQueryRow, updated_at_ms)
        };
    }
    static Result<SqlLabSavedQueryRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SqlLabSavedQueryRow>(row); }
};

//! A row of `query_job_audit`.
struct QueryJobAuditRow {
    std::string job_id{};
    std::string status{};
    std::string sql_preview{};
    std::int64_t created_at_ms{};
    // None when no start is recorded; do not read it as time zero.
    std::optional<std::int64_t> started_at_ms{};
    std::optional<std::int64_t> finished_at_ms{};
    // The three durations are read as stored and not derived from the timestamps here, so test
    // each one for itself.
    std::optional<std::int64_t> queue_wait_ms{};
    std::optional<std::int64_t> execution_ms{};
    std::optional<std::int64_t> total_duration_ms{};
    std::optional<std::string> error{};
    // Text, while the other times of this record are integer milliseconds; convert before
    // comparing them.
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(QueryJobAuditRow, job_id),
            KORVU_FIELD(QueryJobAuditRow, status),
            KORVU_FIELD(QueryJobAuditRow, sql_preview),
            KORVU_FIELD(QueryJobAuditRow, created_at_ms),
            KORVU_FIELD(QueryJobAuditRow, started_at_ms),
            KORVU_FIELD(QueryJobAuditRow, finished_at_ms),
            KORVU_FIELD(QueryJobAuditRow, queue_wait_ms),
            KORVU_FIELD(QueryJobAuditRow, execution_ms),
            KORVU_FIELD(QueryJobAuditRow, total_duration_ms),
            KORVU_FIELD(QueryJobAuditRow, error),
            KORVU_FIELD(QueryJobAuditRow, updated_at)
        };
    }
    static Result<QueryJobAuditRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<QueryJobAuditRow>(row); }
};

//! A row of `query_job_checkpoints`.
struct QueryJobCheckpointRow {
    std::int64_t id{};
    // Refers to a job by its text id; reading a checkpoint does not check that an audit row with
    // that id exists.
    std::string job_id{};
    std::string checkpoint_name{};
    std::string status{};
    // Unparsed text, and none is distinct from an empty string.
    std::optional<std::string> detail_json{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(QueryJobCheckpointRow, id),
            KORVU_FIELD(QueryJobCheckpointRow, job_id),
            KORVU_FIELD(QueryJobCheckpointRow, checkpoint_name),
            KORVU_FIELD(QueryJobCheckpointRow, status),
            KORVU_FIELD(QueryJobCheckpointRow, detail_json),
            KORVU_FIELD(QueryJobCheckpointRow, created_at)
        };
    }
    static Result<QueryJobCheckpointRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<QueryJobCheckpointRow>(row); }
};

}  // namespace korvu
