/*
 * Turns SQLite result rows into plain structs for the pipeline, dry-run, schema change, SCD
 * template and sync tables. Each struct lists its members once in a static `fields()` tuple, and
 * `from_row` hands the row to `sqlite::read_fields`, which works from that list. Stores can build
 * their SELECT from the same list, as `list_pipeline_run_logs` does with `sqlite::column_list`, so
 * the query and the reader stay in step. The structs hold no connection and share no state. A
 * column missing from `fields()` is neither selected that way nor read.
 */
#pragma once
// Pipelines, their runs and logs, run targets, the dry-run policy and artifacts, schema change requests and SCD templates.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"

namespace korvu {

//! A row of `pipeline_specs`.
struct PipelineSpecRow {
    std::string pipeline_id{};
    std::string name{};
    // The normalised spec text as the upsert stored it. The default connection taken from it is
    // written to the table too, but this struct has no member for it, so a caller holding only
    // this row can't see that value.
    std::string spec_json{};
    // Empty for a spec first inserted by `save_pipeline_spec_draft`, which sets no owner and keeps
    // a stored one when it overwrites.
    std::optional<std::string> owner{};
    // Orders the spec list, newest first. Setting or clearing the run target leaves it alone, so
    // the spec keeps its place after such a change.
    std::string updated_at{};
    // Written by `set_pipeline_run_target` alone among the spec writers declared in pipelines.hpp;
    // a spec upsert leaves it out, so saving a spec again does not unbind its target.
    std::optional<std::string> run_target_id{};

    // Static and constexpr, so the column list can be built from the type alone, before a row
    // exists. A new member needs an entry here and a column of the same name in the table, since
    // columns are matched by name.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(PipelineSpecRow, pipeline_id),
            KORVU_FIELD(PipelineSpecRow, name),
            KORVU_FIELD(PipelineSpecRow, spec_json),
            KORVU_FIELD(PipelineSpecRow, owner),
            KORVU_FIELD(PipelineSpecRow, updated_at),
            KORVU_FIELD(PipelineSpecRow, run_target_id)
        };
    }
    // Gives a `Result`, so a row that can't be read reaches the caller as an error and not as a
    // struct left at its defaults.
    static Result<PipelineSpecRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<PipelineSpecRow>(row); }
};

//! A row of `pipeline_runs`.
struct PipelineRunRow {
    std::string run_id{};
    std::string pipeline_id{};
    std::string mode{};
    // `is_terminal_run_status` decides whether a run is over by comparing the whole text, case
    // included: "succeeded" is final, "Succeeded" is not.
    std::string status{};
    std::string summary_json{};
    std::optional<std::string> quarantine_partition{};
    // Ordered in two ways: `list_recent_pipeline_runs` goes by its time value,
    // `list_pipeline_runs` by its text. Values written in different time formats can therefore
    // come out in a different order in the two lists.
    std::string created_at{};
    std::optional<std::string> run_target_id{};
    std::optional<std::string> external_job_id{};
    std::optional<std::string> last_polled_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(PipelineRunRow, run_id),
            KORVU_FIELD(PipelineRunRow, pipeline_id),
            KORVU_FIELD(PipelineRunRow, mode),
            KORVU_FIELD(PipelineRunRow, status),
            KORVU_FIELD(PipelineRunRow, summary_json),
            KORVU_FIELD(PipelineRunRow, quarantine_partition),
            KORVU_FIELD(PipelineRunRow, created_at),
            KORVU_FIELD(PipelineRunRow, run_target_id),
            KORVU_FIELD(PipelineRunRow, external_job_id),
            KORVU_FIELD(PipelineRunRow, last_polled_at)
        };
    }
    static Result<PipelineRunRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<PipelineRunRow>(row); }
};

//! The state of one pipeline run: two columns of `pipeline_runs`
//! (`SELECT status, summary_json ...`).
struct PipelineRunStatusRow {
    // Must stay the same text as in `PipelineRunRow`, as both read the same column. A query for
    // this struct has to select `summary_json` as well, even if only the status is wanted.
    std::string status{};
    std::string summary_json{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(PipelineRunStatusRow, status),
            KORVU_FIELD(PipelineRunStatusRow, summary_json)
        };
    }
    static Result<PipelineRunStatusRow> from_row(const sqlite::Row& row) {
        return sqlite::read_fields<PipelineRunStatusRow>(row);
    }
};

//! A row of `pipeline_run_logs`.
struct PipelineRunLogRow {
    // The `{}` matters for the integers here: without it a default-constructed row would hold
    // indeterminate numbers, while strings start empty either way. The append statement does not
    // supply this value; the table does.
    std::int64_t id{};
    std::string run_id{};
    std::int64_t seq{};
    // The stream forwarders write "info" or "error"; other callers of `append_pipeline_run_log`
    // pass their own text, which is stored without a check against a fixed set.
    std::string level{};
    std::string message{};
    // Forwarded output lines carry "{}" here. Both this text and the message must pass the payload
    // size check before the append starts.
    std::string detail_json{};
    std::string created_at{};

    // `list_pipeline_run_logs` builds its SELECT from this tuple, so an entry added here changes
    // that query at once and fails on a database whose table lacks the column.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(PipelineRunLogRow, id),
            KORVU_FIELD(PipelineRunLogRow, run_id),
            KORVU_FIELD(PipelineRunLogRow, seq),
            KORVU_FIELD(PipelineRunLogRow, level),
            KORVU_FIELD(PipelineRunLogRow, message),
            KORVU_FIELD(PipelineRunLogRow, detail_json),
            KORVU_FIELD(PipelineRunLogRow, created_at)
        };
    }
    static Result<PipelineRunLogRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<PipelineRunLogRow>(row); }
};

//! A row of `run_targets`.
struct RunTargetRow {
    std::string run_target_id{};
    std::string kind{};
    std::string name{};
    std::string config_json{};
    // Sorts the run target list, newest first.
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(RunTargetRow, run_target_id),
            KORVU_FIELD(RunTargetRow, kind),
            KORVU_FIELD(RunTargetRow, name),
            KORVU_FIELD(RunTargetRow, config_json),
            KORVU_FIELD(RunTargetRow, updated_at)
        };
    }
    static Result<RunTargetRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<RunTargetRow>(row); }
};

//! A row of `dry_run_workspace_policy`.
struct DryRunWorkspacePolicyRow {
    std::int64_t id{};
    std::optional<std::string> temp_prefix_uri{};
    std::int64_t retention_ttl_seconds{};
    std::string cleanup_policy{};
    // An integer because SQLite has no separate boolean storage class; it is handed over as
    // stored, so turning it into a yes or no is left to the reader of the row.
    std::int64_t allow_temp_writes{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(DryRunWorkspacePolicyRow, id),
            KORVU_FIELD(DryRunWorkspacePolicyRow, temp_prefix_uri),
            KORVU_FIELD(DryRunWorkspacePolicyRow, retention_ttl_seconds),
            KORVU_FIELD(DryRunWorkspacePolicyRow, cleanup_policy),
            KORVU_FIELD(DryRunWorkspacePolicyRow, allow_temp_writes),
            KORVU_FIELD(DryRunWorkspacePolicyRow, updated_at)
        };
    }
    static Result<DryRunWorkspacePolicyRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<DryRunWorkspacePolicyRow>(row); }
};

//! A row of `dry_run_temp_artifacts`.
struct DryRunTempArtifactRow {
    std::string artifact_id{};
    std::string pipeline_id{};
    std::string uri{};
    std::string created_at{};
    std::string expires_at{};
    std::string status{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(DryRunTempArtifactRow, artifact_id),
            KORVU_FIELD(DryRunTempArtifactRow, pipeline_id),
            KORVU_FIELD(DryRunTempArtifactRow, uri),
            KORVU_FIELD(DryRunTempArtifactRow, created_at),
            KORVU_FIELD(DryRunTempArtifactRow, expires_at),
            KORVU_FIELD(DryRunTempArtifactRow, status)
        };
    }
    static Result<DryRunTempArtifactRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<DryRunTempArtifactRow>(row); }
};

//! A row of `schema_change_requests`.
struct SchemaChangeRequestRow {
    std::string request_id{};
    std::string pipeline_id{};
    std::string step_id{};
    std::string table_format{};
    std::string status{};
    std::string proposal_json{};
    std::string diff_summary_json{};
    std::string classification{};
    std::string blockers_json{};
    std::string created_at{};
    // Optional, so a request without a resolution time stays distinct from one holding an empty
    // text; check for a value before reading it. The same goes for `resolved_by`.
    std::optional<std::string> resolved_at{};
    std::optional<std::string> resolved_by{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SchemaChangeRequestRow, request_id),
            KORVU_FIELD(SchemaChangeRequestRow, pipeline_id),
            KORVU_FIELD(SchemaChangeRequestRow, step_id),
            KORVU_FIELD(SchemaChangeRequestRow, table_format),
            KORVU_FIELD(SchemaChangeRequestRow, status),
            KORVU_FIELD(SchemaChangeRequestRow, proposal_json),
            KORVU_FIELD(SchemaChangeRequestRow, diff_summary_json),
            KORVU_FIELD(SchemaChangeRequestRow, classification),
            KORVU_FIELD(SchemaChangeRequestRow, blockers_json),
            KORVU_FIELD(SchemaChangeRequestRow, created_at),
            KORVU_FIELD(SchemaChangeRequestRow, resolved_at),
            KORVU_FIELD(SchemaChangeRequestRow, resolved_by)
        };
    }
    static Result<SchemaChangeRequestRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SchemaChangeRequestRow>(row); }
};

//! A row of `scd_templates`.
struct ScdTemplateRow {
    std::string template_id{};
    std::string name{};
    // The normalised template, not the caller's raw text.
    std::string template_json{};
    // Picks which templates survive a cut: `list_scd_templates` clamps its limit to 1..500, so 0
    // gives at most one row and 900 at most 500, while a distribution manifest takes the 200
    // newest.
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(ScdTemplateRow, template_id),
            KORVU_FIELD(ScdTemplateRow, name),
            KORVU_FIELD(ScdTemplateRow, template_json),
            KORVU_FIELD(ScdTemplateRow, updated_at)
        };
    }
    static Result<ScdTemplateRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<ScdTemplateRow>(row); }
};

}  // namespace korvu

// Workspace sync.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.

namespace korvu {

//! A row of `sync_remote_origin`.
struct SyncRemoteOriginRow {
    std::int64_t id{};
    std::string origin_kind{};
    std::string remote_url{};
    std::string branch{};
    std::string strategy{};
    std::int64_t remote_version{};
    std::optional<std::string> last_push_at{};
    std::optional<std::string> last_pull_at{};
    // A number of its own beside `remote_version`; both start at 0 in a default-constructed
    // struct, so equal values there do not show that a row was read.
    std::int64_t last_applied_remote_version{};
    std::optional<std::string> remote_snapshot_json{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SyncRemoteOriginRow, id),
            KORVU_FIELD(SyncRemoteOriginRow, origin_kind),
            KORVU_FIELD(SyncRemoteOriginRow, remote_url),
            KORVU_FIELD(SyncRemoteOriginRow, branch),
            KORVU_FIELD(SyncRemoteOriginRow, strategy),
            KORVU_FIELD(SyncRemoteOriginRow, remote_version),
            KORVU_FIELD(SyncRemoteOriginRow, last_push_at),
            KORVU_FIELD(SyncRemoteOriginRow, last_pull_at),
            KORVU_FIELD(SyncRemoteOriginRow, last_applied_remote_version),
            KORVU_FIELD(SyncRemoteOriginRow, remote_snapshot_json),
            KORVU_FIELD(SyncRemoteOriginRow, updated_at)
        };
    }
    static Result<SyncRemoteOriginRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SyncRemoteOriginRow>(row); }
};

//! A row of `sync_conflicts`.
struct SyncConflictRow {
    std::string conflict_id{};
    std::string entity_type{};
    std::string entity_id{};
    // Next to a member of the same type, as are the two payloads below. The struct is an
    // aggregate, so swapping a pair in a positional initialiser compiles without complaint; keep
    // the declaration order.
    std::int64_t local_version{};
    std::int64_t remote_version{};
    std::string local_payload_json{};
    std::string remote_payload_json{};
    // No value and an empty text are different states here, so test the optional itself and not
    // the length of its text.
    std::optional<std::string> resolution{};
    std::optional<std::string> resolved_at{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SyncConflictRow, conflict_id),
            KORVU_FIELD(SyncConflictRow, entity_type),
            KORVU_FIELD(SyncConflictRow, entity_id),
            KORVU_FIELD(SyncConflictRow, local_version),
            KORVU_FIELD(SyncConflictRow, remote_version),
            KORVU_FIELD(SyncConflictRow, local_payload_json),
            KORVU_FIELD(SyncConflictRow, remote_payload_json),
            KORVU_FIELD(SyncConflictRow, resolution),
            KORVU_FIELD(SyncConflictRow, resolved_at),
            KORVU_FIELD(SyncConflictRow, created_at)
        };
    }
    static Result<SyncConflictRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SyncConflictRow>(row); }
};

//! A row of `sync_audit_log`.
struct SyncAuditLogRow {
    std::int64_t id{};
    std::string action{};
    std::string actor{};
    std::string summary_json{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SyncAuditLogRow, id),
            KORVU_FIELD(SyncAuditLogRow, action),
            KORVU_FIELD(SyncAuditLogRow, actor),
            KORVU_FIELD(SyncAuditLogRow, summary_json),
            KORVU_FIELD(SyncAuditLogRow, created_at)
        };
    }
    static Result<SyncAuditLogRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SyncAuditLogRow>(row); }
};

}  // namespace korvu

