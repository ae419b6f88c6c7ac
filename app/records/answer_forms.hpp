#pragma once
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

#include "app/memory/rows/all_rows.hpp"
#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"
#include "app/util/connection_inputs.hpp"
#include "app/util/local_model.hpp"
#include "app/util/planning_hints.hpp"
#include "app/util/json.hpp"

namespace korvu::records {

//! Answer of `dry_run_sql`.
template <>
struct Declare<SqlDryRunEstimate> {
    static constexpr auto record_decl() {
        using R = SqlDryRunEstimate;
        return record<R>("SqlDryRunEstimate", field("ok", &R::ok), field("error", &R::error),
                         field("estimated_bytes", &R::estimated_bytes), field("estimated_rows", &R::estimated_rows),
                         field("cost_usd_proxy", &R::cost_usd_proxy), field("engine", &R::engine));
    }
};

//! Answer of `get_local_llm_productization_status`.
template <>
struct Declare<LocalLlmProductizationStatus> {
    static constexpr auto record_decl() {
        using R = LocalLlmProductizationStatus;
        return record<R>("LocalLlmProductizationStatus", field("engine", &R::engine),
                         field(kLocalModelIncludedKey, &R::included), field("notes", &R::notes));
    }
};

//! One entry of `identity_list_providers`.
template <>
struct Declare<IdentityProviderEntry> {
    static constexpr auto record_decl() {
        using R = IdentityProviderEntry;
        return record<R>("IdentityProviderEntry", field("id", &R::id), field("display_name", &R::display_name),
                         field("configured", &R::configured));
    }
};

template <>
struct Declare<RegisteredBronzeDataset> {
    static constexpr auto record_decl() {
        return record<RegisteredBronzeDataset>("RegisteredBronzeDataset", field("dataset_id", &RegisteredBronzeDataset::dataset_id),
                                               field("name", &RegisteredBronzeDataset::name),
                                               field("sink_uri", &RegisteredBronzeDataset::sink_uri));
    }
};

}  // namespace korvu::records

namespace korvu {

//! The table key inside a PublishedTableHandle.
struct LakehouseTableId {
    std::string catalog;
    std::string database;
    std::string table;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseTableId;
        return records::record<R>(
            "LakehouseTableId",
            field("catalog", &R::catalog),
            field("database", &R::database),
            field("table", &R::table));
    }
};

//! One column of a PublishedTableHandle.
struct LakehouseColumn {
    std::string name;
    std::string data_type;
    std::optional<std::string> comment;
    bool nullable = false;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseColumn;
        return records::record<R>(
            "LakehouseColumn",
            field("name", &R::name),
            field("data_type", &R::data_type),
            field("comment", &R::comment).defaulted().omit_when_absent(),
            field("nullable", &R::nullable));
    }
};

//! Answer of `get_analytical_session`; a snapshot of the application state's `AnalyticalSession`.
struct AnalyticalSessionInfo {
    std::uint64_t epoch = 0;
    std::int64_t updated_at_ms = 0;
    std::optional<std::string> engine_kind;
    std::string schema_signature;
    std::vector<std::string> table_names;
    std::optional<std::string> active_profile_key;
    std::optional<std::string> active_label;

    static constexpr auto record_decl() {
        using records::field;
        using R = AnalyticalSessionInfo;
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
    std::string stdout_text;
    std::string stderr_text;
    std::vector<std::string> warnings;
    std::optional<std::string> job_id;
    std::optional<std::string> status_url;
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
    std::optional<std::string> stdout_text;
    std::optional<std::string> stderr_text;
    std::optional<std::string> error;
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

struct LakehouseConnectionSummary {
    std::string profile_id;
    std::string label;
    std::string provider;
    bool has_secret = false;
    std::optional<std::string> last_used_at;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseConnectionSummary;
        return records::record<R>(
            "LakehouseConnectionSummary",
            field("profile_id", &R::profile_id),
            field("label", &R::label),
            field("provider", &R::provider),
            field("has_secret", &R::has_secret),
            field("last_used_at", &R::last_used_at));
    }
};

struct LakehouseSampleDataset {
    std::string dataset_id;
    std::string name;
    std::string layer;
    std::string sink_uri;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseSampleDataset;
        return records::record<R>(
            "LakehouseSampleDataset",
            field("dataset_id", &R::dataset_id),
            field("name", &R::name),
            field("layer", &R::layer),
            field("sink_uri", &R::sink_uri));
    }
};

struct LakehousePipelineSummary {
    std::string pipeline_id;
    std::string name;
    std::vector<std::string> source_dataset_ids;
    std::optional<std::string> target_dataset_id;
    std::optional<std::string> default_connection_id;
    std::optional<std::string> source_layer;
    std::optional<std::string> target_layer;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehousePipelineSummary;
        return records::record<R>(
            "LakehousePipelineSummary",
            field("pipeline_id", &R::pipeline_id),
            field("name", &R::name),
            field("source_dataset_ids", &R::source_dataset_ids),
            field("target_dataset_id", &R::target_dataset_id),
            field("default_connection_id", &R::default_connection_id),
            field("source_layer", &R::source_layer),
            field("target_layer", &R::target_layer));
    }
};

struct LakehouseContractSummary {
    std::int64_t total = 0;
    std::int64_t with_owner = 0;
    std::int64_t with_consumption_threshold = 0;
    std::int64_t covered_datasets = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseContractSummary;
        return records::record<R>(
            "LakehouseContractSummary",
            field("total", &R::total),
            field("with_owner", &R::with_owner),
            field("with_consumption_threshold", &R::with_consumption_threshold),
            field("covered_datasets", &R::covered_datasets));
    }
};

//! Answer of `publish_to_lakehouse` and `publish_to_lakehouse_via_named_config`; the table as the catalog holds it after publishing.
struct PublishedTableHandle {
    LakehouseTableId id;
    std::string format;
    std::string storage_uri;
    std::string metadata_pointer;
    std::vector<LakehouseColumn> columns;
    std::map<std::string, std::string> parameters;
    std::optional<std::string> version_token;

    static constexpr auto record_decl() {
        using records::field;
        using R = PublishedTableHandle;
        return records::record<R>(
            "PublishedTableHandle",
            field("id", &R::id),
            field("format", &R::format),
            field("storage_uri", &R::storage_uri),
            field("metadata_pointer", &R::metadata_pointer),
            field("columns", &R::columns),
            field("parameters", &R::parameters),
            field("version_token", &R::version_token).defaulted().omit_when_absent());
    }
};

//! Answer of `resolve_materialization_pointer`.
struct MaterializationPointer {
    std::string profile_id;
    std::string layer;
    std::string sink_uri;

    static constexpr auto record_decl() {
        using records::field;
        using R = MaterializationPointer;
        return records::record<R>(
            "MaterializationPointer",
            field("profileId", &R::profile_id),
            field("layer", &R::layer),
            field("sinkUri", &R::sink_uri));
    }
};

//! Answer of `auto_register_bronze_from_active_engine`.
struct BronzeAutoRegistrationReport {
    std::vector<RegisteredBronzeDataset> registered;
    std::uint64_t already_present = 0;
    std::vector<std::string> errors;
    std::optional<std::string> profile_key;
    std::optional<std::string> engine_kind;

    static constexpr auto record_decl() {
        using records::field;
        using R = BronzeAutoRegistrationReport;
        return records::record<R>(
            "BronzeAutoRegistrationReport",
            field("registered", &R::registered),
            field("already_present", &R::already_present),
            field("errors", &R::errors),
            field("profile_key", &R::profile_key),
            field("engine_kind", &R::engine_kind));
    }
};

//! Answer of `preview_routing_for_columns`.
struct RoutingPreview {
    std::uint64_t local = 0;
    std::uint64_t cloud = 0;
    std::uint64_t pii_forced_local = 0;
    std::string preference;

    static constexpr auto record_decl() {
        using records::field;
        using R = RoutingPreview;
        return records::record<R>(
            "RoutingPreview",
            field("local", &R::local),
            field("cloud", &R::cloud),
            field("pii_forced_local", &R::pii_forced_local),
            field("preference", &R::preference));
    }
};

//! Answer of `embed_status`.
struct EmbedStatus {
    std::string active_model;
    std::uint64_t dim = 0;
    bool initialized = false;
    std::uint64_t backlog = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = EmbedStatus;
        return records::record<R>(
            "EmbedStatus",
            field("active_model", &R::active_model),
            field("dim", &R::dim),
            field("initialized", &R::initialized),
            field("backlog", &R::backlog));
    }
};

//! Answer of `get_embedding_status`.
struct EmbeddingStatus {
    bool available = false;
    std::string model_id;
    std::int64_t cached_vectors = 0;
    std::optional<std::string> last_error;

    static constexpr auto record_decl() {
        using records::field;
        using R = EmbeddingStatus;
        return records::record<R>(
            "EmbeddingStatus",
            field("available", &R::available),
            field("model_id", &R::model_id),
            field("cached_vectors", &R::cached_vectors),
            field("last_error", &R::last_error));
    }
};

//! Answer of `backfill_rule_embeddings`, `backfill_schema_embeddings` and `backfill_contract_embeddings`.
struct EmbeddingBackfillReport {
    std::uint64_t embedded = 0;
    std::uint64_t cached_hit = 0;
    std::optional<std::string> skipped_reason;

    static constexpr auto record_decl() {
        using records::field;
        using R = EmbeddingBackfillReport;
        return records::record<R>(
            "EmbeddingBackfillReport",
            field("embedded", &R::embedded),
            field("cached_hit", &R::cached_hit),
            field("skipped_reason", &R::skipped_reason));
    }
};

//! Answer of `grounding_health`.
struct GroundingHealth {
    std::string workspace_id;
    std::string store_kind;
    std::uint64_t doc_count = 0;
    std::int64_t cache_entries = 0;
    std::string active_model;
    std::uint64_t model_dim = 0;
    std::optional<std::int64_t> last_root_computed_at_ms;

    static constexpr auto record_decl() {
        using records::field;
        using R = GroundingHealth;
        return records::record<R>(
            "GroundingHealth",
            field("workspace_id", &R::workspace_id),
            field("store_kind", &R::store_kind),
            field("doc_count", &R::doc_count),
            field("cache_entries", &R::cache_entries),
            field("active_model", &R::active_model),
            field("model_dim", &R::model_dim),
            field("last_root_computed_at_ms", &R::last_root_computed_at_ms));
    }
};

//! Answer of `workspace_sketches_health`.
struct SketchHealth {
    std::string workspace_id;
    std::uint64_t sketch_count = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = SketchHealth;
        return records::record<R>(
            "SketchHealth",
            field("workspace_id", &R::workspace_id),
            field("sketch_count", &R::sketch_count));
    }
};

//! Answer of `run_eval_case`; the row that the command has just inserted into `nl_sql_eval_results`.
struct NlSqlEvalResultRow {
    std::string result_id;
    std::string case_id;
    std::string run_tag;
    bool pass = false;
    std::string generated_sql;
    std::optional<std::string> trace_id;
    std::int64_t iterations = 0;
    std::optional<bool> dry_run_ok;
    std::optional<std::string> soft_warnings;
    std::string created_at;

    static constexpr auto record_decl() {
        using records::field;
        using R = NlSqlEvalResultRow;
        return records::record<R>(
            "NlSqlEvalResultRow",
            field("result_id", &R::result_id),
            field("case_id", &R::case_id),
            field("run_tag", &R::run_tag),
            field("pass", &R::pass),
            field("generated_sql", &R::generated_sql),
            field("trace_id", &R::trace_id),
            field("iterations", &R::iterations),
            field("dry_run_ok", &R::dry_run_ok),
            field("soft_warnings", &R::soft_warnings),
            field("created_at", &R::created_at));
    }
};

//! Answer of `generate_sql_with_reasoning`.
struct ReasoningSqlResult {
    std::string trace_id;
    std::string status;
    std::optional<std::string> final_sql;
    std::optional<std::string> final_response;
    std::uint64_t iterations = 0;
    std::optional<std::string> last_error;
    std::optional<std::string> last_repair_class;

    static constexpr auto record_decl() {
        using records::field;
        using R = ReasoningSqlResult;
        return records::record<R>(
            "ReasoningSqlResult",
            field("trace_id", &R::trace_id),
            field("status", &R::status),
            field("final_sql", &R::final_sql),
            field("final_response", &R::final_response),
            field("iterations", &R::iterations),
            field("last_error", &R::last_error),
            field("last_repair_class", &R::last_repair_class));
    }
};

//! Answer of `validate_sql_plan`.
struct SqlPlanValidation {
    bool valid = false;
    std::optional<std::string> error_code;
    std::optional<std::string> user_hint;
    bool retryable = false;

    static constexpr auto record_decl() {
        using records::field;
        using R = SqlPlanValidation;
        return records::record<R>(
            "SqlPlanValidation",
            field("valid", &R::valid),
            field("error_code", &R::error_code),
            field("user_hint", &R::user_hint),
            field("retryable", &R::retryable));
    }
};

//! Answer of `validate_generated_sql`: the blocks and warnings of a valid
//! answer, or why it was refused.
struct GeneratedSqlValidation {
    bool valid = false;
    std::vector<std::string> blocks;
    std::optional<std::string> error;
    std::vector<std::string> soft_warnings;

    static constexpr auto record_decl() {
        using records::field;
        using R = GeneratedSqlValidation;
        return records::record<R>(
            "GeneratedSqlValidation",
            field("valid", &R::valid),
            field("blocks", &R::blocks),
            field("error", &R::error),
            field("soft_warnings", &R::soft_warnings));
    }
};

//! Answer of `validate_python_runtime`.
struct PythonRuntimeCheck {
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

//! Answer of `set_operator_plane_proposal_status_with_bridge`.
struct ProposalStatusBridgeResult {
    std::int64_t proposal_id = 0;
    std::string approval_status;
    std::optional<std::string> run_id;
    std::optional<std::string> run_status;
    bool audit_linked = false;
    std::optional<std::string> audit_message;

    static constexpr auto record_decl() {
        using records::field;
        using R = ProposalStatusBridgeResult;
        return records::record<R>(
            "ProposalStatusBridgeResult",
            field("proposalId", &R::proposal_id),
            field("approvalStatus", &R::approval_status),
            field("runId", &R::run_id),
            field("runStatus", &R::run_status),
            field("auditLinked", &R::audit_linked),
            field("auditMessage", &R::audit_message));
    }
};

//! Answer of `refresh_pipeline_lineage`.
struct LineageRefreshReport {
    std::string pipeline_id;
    std::uint64_t edges_inserted = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = LineageRefreshReport;
        return records::record<R>(
            "LineageRefreshReport",
            field("pipeline_id", &R::pipeline_id),
            field("edges_inserted", &R::edges_inserted));
    }
};

//! Answer of `mapping_validate`.
struct MappingValidationReport {
    bool ok = false;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    static constexpr auto record_decl() {
        using records::field;
        using R = MappingValidationReport;
        return records::record<R>(
            "MappingValidationReport",
            field("ok", &R::ok),
            field("errors", &R::errors),
            field("warnings", &R::warnings));
    }
};

//! Answer of `submit_pipeline_run`.
struct PipelineRunSubmission {
    std::string run_id;
    std::string status;
    std::string pipeline_id;
    std::optional<std::string> external_job_id;
    std::optional<Json> dry_run_report;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineRunSubmission;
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
    std::vector<DqRunReportRow> dq_reports;
    std::optional<Json> dry_run_report;

    static constexpr auto record_decl() {
        using records::field;
        using R = PipelineStubRunResult;
        return records::record<R>(
            "PipelineStubRunResult",
            field("run_id", &R::run_id),
            field("status", &R::status),
            field("dry_run", &R::dry_run),
            field("dq_reports", &R::dq_reports),
            field("dry_run_report", &R::dry_run_report).defaulted().omit_when_absent());
    }
};

struct LakehouseLayerSummary {
    std::string layer;
    std::int64_t count = 0;
    std::vector<LakehouseSampleDataset> sample;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseLayerSummary;
        return records::record<R>(
            "LakehouseLayerSummary",
            field("layer", &R::layer),
            field("count", &R::count),
            field("sample", &R::sample));
    }
};

//! Answer of `get_lakehouse_overview`.
struct LakehouseOverview {
    std::vector<LakehouseConnectionSummary> connections;
    std::vector<LakehouseLayerSummary> layers;
    std::vector<LakehousePipelineSummary> pipelines;
    LakehouseContractSummary contracts;
    std::int64_t run_target_count = 0;
    std::string next_action;
    std::string next_action_hint;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseOverview;
        return records::record<R>(
            "LakehouseOverview",
            field("connections", &R::connections),
            field("layers", &R::layers),
            field("pipelines", &R::pipelines),
            field("contracts", &R::contracts),
            field("run_target_count", &R::run_target_count),
            field("next_action", &R::next_action),
            field("next_action_hint", &R::next_action_hint));
    }
};

//! Answer of `connection_delete_safe`.
struct ConnectionDeleteReport {
    bool deleted_profile = false;
    std::uint64_t deleted_datasets = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = ConnectionDeleteReport;
        return records::record<R>("ConnectionDeleteReport", field("deleted_profile", &R::deleted_profile),
                                  field("deleted_datasets", &R::deleted_datasets));
    }
};

//! Answer of `rebuild_workspace_sketches`.
struct SketchRefreshStats {
    std::string workspace_id;
    std::uint64_t datasets_seen = 0;
    std::uint64_t datasets_skipped = 0;
    std::uint64_t columns_scanned = 0;
    std::uint64_t columns_already_fresh = 0;
    std::uint64_t sketches_persisted = 0;
    std::uint64_t scan_failures = 0;
    std::uint64_t elapsed_ms = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = SketchRefreshStats;
        return records::record<R>("SketchRefreshStats", field("workspace_id", &R::workspace_id),
                                  field("datasets_seen", &R::datasets_seen), field("datasets_skipped", &R::datasets_skipped),
                                  field("columns_scanned", &R::columns_scanned),
                                  field("columns_already_fresh", &R::columns_already_fresh),
                                  field("sketches_persisted", &R::sketches_persisted),
                                  field("scan_failures", &R::scan_failures), field("elapsed_ms", &R::elapsed_ms));
    }
};

//! Answer of `rebuild_workspace_index`.
struct IndexRebuildStats {
    std::string workspace_id;
    std::uint64_t datasets_seen = 0;
    std::uint64_t semantic_items_seen = 0;
    std::uint64_t docs_upserted = 0;
    std::uint64_t docs_embedded = 0;
    std::uint64_t embed_failures = 0;
    std::uint64_t already_fresh = 0;
    std::uint64_t elapsed_ms = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = IndexRebuildStats;
        return records::record<R>("IndexRebuildStats", field("workspace_id", &R::workspace_id),
                                  field("datasets_seen", &R::datasets_seen),
                                  field("semantic_items_seen", &R::semantic_items_seen),
                                  field("docs_upserted", &R::docs_upserted), field("docs_embedded", &R::docs_embedded),
                                  field("embed_failures", &R::embed_failures), field("already_fresh", &R::already_fresh),
                                  field("elapsed_ms", &R::elapsed_ms));
    }
};

//! Answer of `mcp_server_status`.
struct McpServerStatus {
    bool running = false;
    std::string url;
    std::uint16_t port = 0;
    std::string claude_desktop_config_snippet;

    static constexpr auto record_decl() {
        using records::field;
        using R = McpServerStatus;
        return records::record<R>("McpServerStatus", field("running", &R::running), field("url", &R::url),
                                  field("port", &R::port),
                                  field("claude_desktop_config_snippet", &R::claude_desktop_config_snippet));
    }
};

//! What an engine kind can do; fixed texts and flags chosen by the kind.
struct ConnectorCapabilities {
    std::string provider;
    std::string query_language;  //!< "sql" or "mongosql"
    bool supports_schema_introspection = false;
    bool supports_sql_generation = false;
    bool supports_window_functions = false;
    bool supports_timeseries_analysis = false;
    bool supports_forecasting = false;
    bool supports_ml_experimental = false;
    bool lake_zones = false;
    bool open_table_read = false;
    bool snapshot_ops = false;
    bool hdfs_probe = false;
    bool bigquery_batch = false;

    static constexpr auto record_decl() {
        using records::field;
        using R = ConnectorCapabilities;
        return records::record<R>(
            "ConnectorCapabilities", field("provider", &R::provider), field("query_language", &R::query_language),
            field("supports_schema_introspection", &R::supports_schema_introspection),
            field("supports_sql_generation", &R::supports_sql_generation),
            field("supports_window_functions", &R::supports_window_functions),
            field("supports_timeseries_analysis", &R::supports_timeseries_analysis),
            field("supports_forecasting", &R::supports_forecasting),
            field("supports_ml_experimental", &R::supports_ml_experimental), field("lake_zones", &R::lake_zones),
            field("open_table_read", &R::open_table_read), field("snapshot_ops", &R::snapshot_ops),
            field("hdfs_probe", &R::hdfs_probe), field("bigquery_batch", &R::bigquery_batch));
    }
};

//! Answer of `probe_connector_capabilities`.
struct ConnectorCapabilitiesReport {
    std::optional<std::string> engine_kind;
    ConnectorCapabilities capabilities;

    static constexpr auto record_decl() {
        using records::field;
        using R = ConnectorCapabilitiesReport;
        return records::record<R>("ConnectorCapabilitiesReport", field("engine_kind", &R::engine_kind),
                                  field("capabilities", &R::capabilities));
    }
};

//! One snapshot of a published open table.
struct OpenTableSnapshot {
    std::string snapshot_id;
    std::optional<std::int64_t> committed_at_ms;
    std::optional<std::string> parent_snapshot_id;

    static constexpr auto record_decl() {
        using records::field;
        using R = OpenTableSnapshot;
        return records::record<R>("OpenTableSnapshot", field("snapshot_id", &R::snapshot_id),
                                  field("committed_at_ms", &R::committed_at_ms),
                                  field("parent_snapshot_id", &R::parent_snapshot_id));
    }
};

//! The data files that changed between two snapshots of an open table.
struct SnapshotDiffSummary {
    std::string from_snapshot_id;
    std::string to_snapshot_id;
    std::vector<std::string> added_files;
    std::vector<std::string> removed_files;

    static constexpr auto record_decl() {
        using records::field;
        using R = SnapshotDiffSummary;
        return records::record<R>("SnapshotDiffSummary", field("from_snapshot_id", &R::from_snapshot_id),
                                  field("to_snapshot_id", &R::to_snapshot_id), field("added_files", &R::added_files),
                                  field("removed_files", &R::removed_files));
    }
};

//! Answer of `retrieve_schema_context`: the schema cut down to a question.
struct PrunedSchemaContext {
    std::string schema_json;  //!< written as a string, never as a nested value
    std::string summary;
    std::vector<std::string> kept_tables;
    std::vector<std::string> dropped_tables;
    std::map<std::string, std::string> reasons;  //!< per table name

    static constexpr auto record_decl() {
        using records::field;
        using R = PrunedSchemaContext;
        return records::record<R>("PrunedSchemaContext", field("schema_json", &R::schema_json),
                                  field("summary", &R::summary), field("kept_tables", &R::kept_tables),
                                  field("dropped_tables", &R::dropped_tables), field("reasons", &R::reasons));
    }
};

enum class SemanticIssueSeverity { Error, Warning };
constexpr std::array<records::Variant<SemanticIssueSeverity>, 2> variants_of(SemanticIssueSeverity) {
    return {{{SemanticIssueSeverity::Error, "error"}, {SemanticIssueSeverity::Warning, "warning"}}};
}

//! One finding of loading a semantic workspace.
struct SemanticValidationIssue {
    SemanticIssueSeverity severity = SemanticIssueSeverity::Error;
    std::string kind;
    std::string name;
    std::string code;
    std::string message;

    static constexpr auto record_decl() {
        using records::field;
        using R = SemanticValidationIssue;
        return records::record<R>("SemanticValidationIssue", field("severity", &R::severity), field("kind", &R::kind),
                                  field("name", &R::name), field("code", &R::code), field("message", &R::message));
    }
};

struct SemanticValidationReport {
    std::vector<SemanticValidationIssue> issues;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<SemanticValidationReport>("SemanticValidationReport",
                                                         field("issues", &SemanticValidationReport::issues));
    }
};

}  // namespace korvu
