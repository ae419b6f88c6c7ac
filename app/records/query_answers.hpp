/*
 * Pairs each answer struct with a constexpr table that binds JSON keys to member pointers. A
 * command body fills the struct, and the writer then walks the table from first field to last, so
 * a member without a table entry never reaches the caller. The key strings are the contract with
 * callers and are independent of the member names: the analytical session and the customer
 * executor submission use camel case, the other multi-word keys use snake case. Initial values
 * matter too, because whatever a body leaves unset is written as it stands.
 */
#pragma once
// Answers of the query, job and pipeline-run commands.
// Records that exist only to be answered by a command: the body fills one and
// the answer writer writes it once, compactly. Keys stand in declaration
// order; an optional value is written as null unless its field is marked to be
// left out when absent; maps from text to text are written with their keys in
// ascending byte order; numbers that are not finite are written as null.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/memory/semantic/rows.hpp"
#include "app/records/record.hpp"
#include "app/records/semantic_row_forms.hpp"
#include "app/util/connection_inputs.hpp"
#include "app/util/local_model.hpp"
#include "app/util/dry_run_estimates.hpp"
#include "common/json.hpp"

namespace korvu::records {

//! Answer of `dry_run_sql`.
template <>
struct Declare<SqlDryRunEstimate> {
    // The struct is defined in another header, so its table stands in this specialisation.
    // declaration_of prefers a record_decl inside the type itself; adding one there would silently
    // bypass this table.
    static constexpr auto record_decl() {
        using R = SqlDryRunEstimate;
        // No field is marked omit_when_absent, so all six keys appear whether the estimate
        // succeeded or not.
        return record<R>("SqlDryRunEstimate", field("ok", &R::ok), field("error", &R::error),
                         field("estimated_bytes", &R::estimated_bytes), field("estimated_rows", &R::estimated_rows),
                         field("cost_usd_proxy", &R::cost_usd_proxy), field("engine", &R::engine));
    }
};

}  // namespace korvu::records

namespace korvu {

//! Answer of `get_analytical_session`; a snapshot of the application state's `AnalyticalSession`.
struct AnalyticalSessionInfo {
    std::uint64_t epoch = 0;
    std::int64_t updated_at_ms = 0;
    // With no value the key stays, as "engineKind":null, so callers test for null and not for a
    // missing key.
    std::optional<std::string> engine_kind;
    std::string schema_signature;
    std::vector<std::string> table_names;
    std::optional<std::string> active_profile_key;
    std::optional<std::string> active_label;

    static constexpr auto record_decl() {
        using records::field;
        using R = AnalyticalSessionInfo;
        // A member can be renamed freely as long as its key string stays: updated_at_ms is sent as
        // "updatedAtMs".
        return records::record<R>(
            "AnalyticalSessionInfo",
            field("epoch", &R::epoch),
            field("updatedAtMs", &R::updated_at_ms),
            field("engineKind", &R::engine_kind),
            field("schemaSignature", &R::schema_signature),
            field("tableNames", &R::table_names),
            field("activeProfileKey", &R::active_profile_key),
            field("activeLabel", &R::active_label));
    }
};

//! Answer of `poll_glue_job`, `poll_dataproc_job` and `poll_emr_job`.
struct RemoteJobStatus {
    std::string job_id;
    std::string state;
    std::optional<std::string> log_uri;
    std::optional<std::string> error;

    static constexpr auto record_decl() {
        using records::field;
        using R = RemoteJobStatus;
        // With only the first two members set to "a" and "b", the answer is
        // {"job_id":"a","state":"b","log_uri":null,"error":null}.
        return records::record<R>(
            "RemoteJobStatus",
            field("job_id", &R::job_id),
            field("state", &R::state),
            field("log_uri", &R::log_uri),
            field("error", &R::error));
    }
};

//! Answer of `submit_customer_executor_run`.
struct CustomerExecutorSubmitResult {
    std::string mode;
    bool ok = false;
    // The standard C headers define stdout and stderr as macros, so members with those bare names
    // could be rewritten by the preprocessor. The quoted keys below are not affected.
    std::string stdout_text;
    std::string stderr_text;
    std::vector<std::string> warnings;
    std::optional<std::string> job_id;
    std::optional<std::string> status_url;
    // Written through unchanged, whatever its shape; a default-constructed value is JSON null, so
    // an unset status still yields "rawStatus":null.
    Json raw_status;

    static constexpr auto record_decl() {
        using records::field;
        using R = CustomerExecutorSubmitResult;
        return records::record<R>(
            "CustomerExecutorSubmitResult",
            field("mode", &R::mode),
            field("ok", &R::ok),
            field("stdout", &R::stdout_text),
            field("stderr", &R::stderr_text),
            field("warnings", &R::warnings),
            field("jobId", &R::job_id),
            field("statusUrl", &R::status_url),
            field("rawStatus", &R::raw_status));
    }
};

//! Answer of `poll_customer_executor_run`.
struct CustomerExecutorPollResult {
    std::string state;
    // Optional here, unlike in the submit answer: unset output is written as null, while the
    // submit answer writes "" for it.
    std::optional<std::string> stdout_text;
    std::optional<std::string> stderr_text;
    std::optional<std::string> error;
    // Not a std::optional, so marking its field omit_when_absent would fail to compile; unset, it
    // is written as null.
    Json raw;

    static constexpr auto record_decl() {
        using records::field;
        using R = CustomerExecutorPollResult;
        return records::record<R>(
            "CustomerExecutorPollResult",
            field("state", &R::state),
            field("stdout", &R::stdout_text),
            field("stderr", &R::stderr_text),
            field("error", &R::error),
            field("raw", &R::raw));
    }
};

//! Answer of `validate_python_runtime`.
struct PythonRuntimeCheck {
    // Starts false, so a path that only fills in the message answers as a failure.
    bool ok = false;
    std::optional<std::string> executable;
    std::optional<std::string> version;
    std::optional<std::string> message;

    static constexpr auto record_decl() {
        using records::field;
        using R = PythonRuntimeCheck;
        return records::record<R>(
            "PythonRuntimeCheck",
            field("ok", &R::ok),
            field("executable", &R::executable),
            field("version", &R::version),
            field("message", &R::message));
    }
};

//! Answer of `create_python_venv`.
struct PythonVenvResult {
    bool ok = false;
    // A plain string, so it is written as "" when unset; only python_executable can be null.
    std::string message;
    std::optional<std::string> python_executable;

    static constexpr auto record_decl() {
        using records::field;
        using R = PythonVenvResult;
        return records::record<R>(
            "PythonVenvResult",
            field("ok", &R::ok),
            field("message", &R::message),
            field("python_executable", &R::python_executable));
    }
};

//! Answer of `get_ops_metrics`; computed over all rows of `pipeline_runs`.
struct OpsMetrics {
    std::int64_t total_runs = 0;
    // Keeping the initial 0.0 when there are no runs gives callers a number; a 0/0 stored here
    // would be NaN and arrive as null.
    double success_rate = 0.0;
    double avg_duration_ms = 0.0;
    double total_cost_usd = 0.0;
    std::int64_t active_anomalies = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = OpsMetrics;
        return records::record<R>(
            "OpsMetrics",
            field("total_runs", &R::total_runs),
            field("success_rate", &R::success_rate),
            field("avg_duration_ms", &R::avg_duration_ms),
            field("total_cost_usd", &R::total_cost_usd),
            field("active_anomalies", &R::active_anomalies));
    }
};

//! Answer of `dispatch_dataops_alert_webhooks`.
struct WebhookDispatchReport {
    std::uint64_t sent = 0;
    // Stays an array when empty: two deliveries without an error give {"sent":2,"errors":[]}.
    std::vector<std::string> errors;

    static constexpr auto record_decl() {
        using records::field;
        using R = WebhookDispatchReport;
        return records::record<R>(
            "WebhookDispatchReport",
            field("sent", &R::sent),
            field("errors", &R::errors));
    }
};

//! Answer of `submit_pipeline_run`.
struct PipelineRunSubmission {
    std::string run_id;
    std::string status;
    std::string pipeline_id;
    std::optional<std::string> external_job_id;
    // Has two different empty states: std::nullopt drops the key, while an optional holding JSON
    // null writes "dry_run_report":null. Assigning nullptr gives the second, so use std::nullopt
    // to leave the report out.
    std::optional<Json> dry_run_report;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineRunSubmission;
        // Without a job id and a report, the answer ends with "external_job_id":null and has no
        // "dry_run_report" key. The two marks on the last field add up, since each returns a
        // changed copy: defaulted() affects only reading, omit_when_absent() only writing.
        return records::record<R>(
            "PipelineRunSubmission",
            field("run_id", &R::run_id),
            field("status", &R::status),
            field("pipeline_id", &R::pipeline_id),
            field("external_job_id", &R::external_job_id),
            field("dry_run_report", &R::dry_run_report).defaulted().omit_when_absent());
    }
};

//! Answer of `run_pipeline_phase3_stub`.
struct PipelineStubRunResult {
    std::string run_id;
    std::string status;
    bool dry_run = false;
    // Elements are encoded one by one in their stored order, each in the row type's own form; no
    // reports give [] and not null.
    std::vector<DqRunReportRow> dq_reports;
    std::optional<Json> dry_run_report;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineStubRunResult;
        // Nothing here ties dry_run to dry_run_report: the flag is written in both cases, the
        // report's key only when a value is set, so a body must set the two consistently.
        return records::record<R>(
            "PipelineStubRunResult",
            field("run_id", &R::run_id),
            field("status", &R::status),
            field("dry_run", &R::dry_run),
            field("dq_reports", &R::dq_reports),
            field("dry_run_report", &R::dry_run_report).defaulted().omit_when_absent());
    }
};

}  // namespace korvu
