#pragma once
// Input records that commands and services read back from JSON: the key
// rules of their reading, their closed or open form, and the enumerations
// they name by text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.hpp"
#include "app/util/contract_terms.hpp"
#include "common/result.hpp"

namespace korvu {

//! The open-table format of a lakehouse table, read and written as its text.
enum class LakehouseTableFormat { Iceberg, Delta, Parquet };
constexpr std::array<records::Variant<LakehouseTableFormat>, 3> variants_of(LakehouseTableFormat) {
    return {{{LakehouseTableFormat::Iceberg, "iceberg"},
             {LakehouseTableFormat::Delta, "delta"},
             {LakehouseTableFormat::Parquet, "parquet"}}};
}

//! What a data contract's drift policy does with a change (the type is the
//! contract reader's; these are its texts for the record readers).
constexpr std::array<records::Variant<DriftAction>, 4> variants_of(DriftAction) {
    return {{{DriftAction::Block, "block"},
             {DriftAction::Propose, "propose"},
             {DriftAction::Warn, "warn"},
             {DriftAction::AutoBump, "auto_bump"}}};
}

//! Where a pipeline's output is published. Closed: a key it does not define
//! is refused rather than silently publishing somewhere unintended.
struct PublishTargetSpec {
    std::string catalog_config_name;
    std::string catalog;
    std::string database;
    std::string table;
    std::string format;  //!< as written; checked without regard to ASCII case
    std::optional<std::string> metadata_pointer;

    static constexpr auto record_decl() {
        using records::field;
        using R = PublishTargetSpec;
        return records::closed_record<R>("PublishTargetSpec", field("catalog_config_name", &R::catalog_config_name),
                                         field("catalog", &R::catalog).defaulted(), field("database", &R::database),
                                         field("table", &R::table), field("format", &R::format),
                                         field("metadata_pointer", &R::metadata_pointer).defaulted());
    }
};

//! The publish target of a pipeline spec's JSON text: none when the pipeline spec has
//! no "publish_target" key (or is not an object), the checked target, or the
//! first failing check's message.
Result<std::optional<PublishTargetSpec>> parse_publish_target_spec(std::string_view spec_json);

//! Argument `profile` of `upsert_sink_profile`.
struct SinkProfileInput {
    std::string profile_id;
    std::string name;
    std::optional<bool> is_default;
    std::string landing_prefix;
    std::string curated_prefix;
    std::optional<std::string> credentials_ref;
    std::optional<std::string> options_json;

    static constexpr auto record_decl() {
        using records::field;
        using R = SinkProfileInput;
        return records::record<R>("SinkProfileInput", field("profileId", &R::profile_id), field("name", &R::name),
                                  field("isDefault", &R::is_default), field("landingPrefix", &R::landing_prefix),
                                  field("curatedPrefix", &R::curated_prefix),
                                  field("credentialsRef", &R::credentials_ref), field("optionsJson", &R::options_json));
    }
};

//! Argument `registration` of `upsert_ingest_registration`.
struct IngestRegistrationInput {
    std::string registration_id;
    std::string dataset_id;
    std::string source_id;
    std::string ingest_mode;
    std::string storage_class;
    std::string table_format;
    std::optional<std::string> profile_summary_json;
    std::optional<std::string> sample_pointer;
    std::optional<std::string> last_refresh_at;

    static constexpr auto record_decl() {
        using records::field;
        using R = IngestRegistrationInput;
        return records::record<R>(
            "IngestRegistrationInput", field("registrationId", &R::registration_id), field("datasetId", &R::dataset_id),
            field("sourceId", &R::source_id), field("ingestMode", &R::ingest_mode),
            field("storageClass", &R::storage_class), field("tableFormat", &R::table_format),
            field("profileSummaryJson", &R::profile_summary_json), field("samplePointer", &R::sample_pointer),
            field("lastRefreshAt", &R::last_refresh_at));
    }
};

//! Argument `options` of `profile_data_source`: the sampling limits, each
//! taking its default when left out (an empty object, or an array of up to
//! three values in this order). No bound beyond the type's own.
struct DataProfileOptions {
    std::uint64_t max_tables = 12;
    std::uint64_t max_columns_per_table = 24;
    std::uint64_t sample_rows = 1000;

    static constexpr auto record_decl() {
        using records::field;
        using R = DataProfileOptions;
        return records::record<R>("DataProfileOptions", field("max_tables", &R::max_tables).defaulted(),
                                  field("max_columns_per_table", &R::max_columns_per_table).defaulted(),
                                  field("sample_rows", &R::sample_rows).defaulted());
    }
};

//! Argument `input` of `enqueue_unified_proposal`.
struct UnifiedProposalEnqueueInput {
    std::string request_id;
    std::string kind;
    std::string title;
    std::optional<std::string> risk_tier;
    std::optional<std::int64_t> priority;
    std::optional<std::string> owner;
    std::optional<std::string> source_tool;
    std::optional<std::string> source_run_id;
    std::string before_json;
    std::string proposed_json;
    std::string after_preview_json;
    std::optional<std::string> critic_reasons_json;
    std::optional<std::string> cost_preview_json;

    static constexpr auto record_decl() {
        using records::field;
        using R = UnifiedProposalEnqueueInput;
        return records::record<R>(
            "UnifiedProposalEnqueueInput", field("requestId", &R::request_id), field("kind", &R::kind),
            field("title", &R::title), field("riskTier", &R::risk_tier), field("priority", &R::priority),
            field("owner", &R::owner), field("sourceTool", &R::source_tool), field("sourceRunId", &R::source_run_id),
            field("beforeJson", &R::before_json), field("proposedJson", &R::proposed_json),
            field("afterPreviewJson", &R::after_preview_json), field("criticReasonsJson", &R::critic_reasons_json),
            field("costPreviewJson", &R::cost_preview_json));
    }
};

//! Argument `args` of `compile_pipeline_script_for_target`: the one record
//! that also takes the camelCase spelling of each key; both spellings are the
//! same field, and messages name it by its snake_case key.
struct CompilePipelineScriptArgs {
    std::optional<std::string> spec_json;
    std::optional<std::string> pipeline_id;
    std::optional<std::string> run_target_id;
    std::optional<std::string> run_target_kind;

    static constexpr auto record_decl() {
        using records::field;
        using R = CompilePipelineScriptArgs;
        return records::record<R>("CompilePipelineScriptArgs",
                                  field("spec_json", &R::spec_json).also_key("specJson").defaulted(),
                                  field("pipeline_id", &R::pipeline_id).also_key("pipelineId").defaulted(),
                                  field("run_target_id", &R::run_target_id).also_key("runTargetId").defaulted(),
                                  field("run_target_kind", &R::run_target_kind).also_key("runTargetKind").defaulted());
    }
};

//! Argument `input` of `submit_customer_executor_run`.
struct CustomerExecutorSubmitInput {
    std::string base_url;
    std::optional<std::string> submit_url;
    std::string submit_path = "/korvudb/v1/customer-run";
    std::string kind;
    std::string inline_code;
    std::optional<std::string> script_uri;
    std::optional<std::string> bearer_token;
    std::uint64_t timeout_secs = 120;

    static constexpr auto record_decl() {
        using records::field;
        using R = CustomerExecutorSubmitInput;
        return records::record<R>(
            "CustomerExecutorSubmitInput", field("baseUrl", &R::base_url), field("submitUrl", &R::submit_url).defaulted(),
            field("submitPath", &R::submit_path).defaulted(), field("kind", &R::kind),
            field("inlineCode", &R::inline_code), field("scriptUri", &R::script_uri),
            field("bearerToken", &R::bearer_token).defaulted(), field("timeoutSecs", &R::timeout_secs).defaulted())
            .hides_secrets();
    }
};

//! Argument `input` of `poll_customer_executor_run`.
struct CustomerExecutorPollInput {
    std::string base_url;
    std::string job_id;
    std::string poll_path = "/korvudb/v1/customer-run/status";
    std::optional<std::string> bearer_token;  //!< none or blank: the command's environment token
    std::uint64_t timeout_secs = 120;         //!< the command bounds it to 5..120

    static constexpr auto record_decl() {
        using records::field;
        using R = CustomerExecutorPollInput;
        return records::record<R>("CustomerExecutorPollInput", field("baseUrl", &R::base_url),
                                  field("jobId", &R::job_id), field("pollPath", &R::poll_path).defaulted(),
                                  field("bearerToken", &R::bearer_token).defaulted(),
                                  field("timeoutSecs", &R::timeout_secs).defaulted())
            .hides_secrets();
    }
    friend bool operator==(const CustomerExecutorPollInput&, const CustomerExecutorPollInput&) = default;
};

//! Argument `args` of `upsert_lakehouse_catalog_config`.
struct UpsertLakehouseCatalogConfigArgs {
    std::string workspace_id;
    std::string name;
    std::string kind;
    std::string config_json;
    //! none: keep the stored secret; empty: remove it; other text: store it
    std::optional<std::string> secret_payload;

    static constexpr auto record_decl() {
        using records::field;
        using R = UpsertLakehouseCatalogConfigArgs;
        return records::record<R>("UpsertLakehouseCatalogConfigArgs", field("workspace_id", &R::workspace_id),
                                  field("name", &R::name), field("kind", &R::kind),
                                  field("config_json", &R::config_json),
                                  field("secret_payload", &R::secret_payload).defaulted())
            .hides_secrets();
    }
};

}  // namespace korvu

namespace korvu::records {

// The extension records of a data contract are the contract reader's own
// types; here they get their closed record forms.

template <>
struct Declare<DriftPolicy> {
    static constexpr auto record_decl() {
        return closed_record<DriftPolicy>("DriftPolicy", field("on_breaking", &DriftPolicy::on_breaking),
                                          field("on_compatible", &DriftPolicy::on_compatible));
    }
};

template <>
struct Declare<ConsumptionThreshold> {
    static constexpr auto record_decl() {
        using R = ConsumptionThreshold;
        return closed_record<R>("ConsumptionThreshold", field("min_quality_pass_ratio", &R::min_quality_pass_ratio),
                                field("max_freshness_minutes", &R::max_freshness_minutes),
                                field("required_provenance", &R::required_provenance),
                                field("min_row_count", &R::min_row_count));
    }
};

template <>
struct Declare<VisualizationHint> {
    static constexpr auto record_decl() {
        using R = VisualizationHint;
        return closed_record<R>("VisualizationHint", field("metrics", &R::metrics), field("breakdowns", &R::breakdowns),
                                field("chart", &R::chart));
    }
};

}  // namespace korvu::records
