#pragma once
// JSON values of records that are placed inside larger documents (agent tool
// results, the distribution manifest, the column lineage graph, query-job
// checkpoints, dry-run reports, Glue listings). A record's value holds its
// keys in field order, an absent value as null (none of these records leaves
// a key out), so writing the value later gives the record's own compact text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/bundle_forms.hpp"
#include "app/records/record.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "app/records/operator_row_forms.hpp"
#include "app/records/semantic_row_forms.hpp"
#include "common/json.hpp"
#include "app/records/row_forms.hpp"
#include "app/util/query_limits.hpp"

namespace korvu {

// Rows only named here; their forms come in where the values are made.
struct PipelineSpecRow;
struct ScdTemplateRow;
struct UnstructuredArtifactRow;
struct UnstructuredChunkRow;

//! One database of a Glue Data Catalog.
struct GlueDatabase {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> location_uri;

    static constexpr auto record_decl() {
        using records::field;
        using R = GlueDatabase;
        return records::record<R>("GlueDatabase", field("name", &R::name), field("description", &R::description),
                                  field("location_uri", &R::location_uri));
    }
};

//! One table of a Glue database, as listed.
struct GlueTableSummary {
    std::string name;
    std::string database;  //!< the database name the caller asked for
    std::optional<std::string> table_type;
    std::optional<std::string> location;
    std::optional<std::string> format;  //!< "ICEBERG", "DELTA", "PARQUET", "ORC", "AVRO", "JSON" or none
    std::optional<std::int64_t> updated_at_ms;

    static constexpr auto record_decl() {
        using records::field;
        using R = GlueTableSummary;
        return records::record<R>("GlueTableSummary", field("name", &R::name), field("database", &R::database),
                                  field("table_type", &R::table_type), field("location", &R::location),
                                  field("format", &R::format), field("updated_at_ms", &R::updated_at_ms));
    }
};

//! One column or partition key of a described Glue table.
struct GlueColumn {
    std::string name;
    std::string data_type;  //!< "unknown" when Glue gives no type
    std::optional<std::string> comment;

    static constexpr auto record_decl() {
        using records::field;
        using R = GlueColumn;
        return records::record<R>("GlueColumn", field("name", &R::name), field("data_type", &R::data_type),
                                  field("comment", &R::comment));
    }
};

//! One Glue table described.
struct GlueTableDetail {
    GlueTableSummary summary;
    std::vector<GlueColumn> columns;
    std::vector<GlueColumn> partition_keys;
    Json parameters = Json::object();  //!< string members in the order Glue gave them

    static constexpr auto record_decl() {
        using records::field;
        using R = GlueTableDetail;
        return records::record<R>("GlueTableDetail", field("summary", &R::summary), field("columns", &R::columns),
                                  field("partition_keys", &R::partition_keys), field("parameters", &R::parameters));
    }
};

}  // namespace korvu

namespace korvu::records {

template <>
struct Declare<QueryExecutionErrorInfo> {
    static constexpr auto record_decl() {
        using R = QueryExecutionErrorInfo;
        return record<R>("QueryExecutionErrorInfo", field("code", &R::code), field("category", &R::category),
                         field("message", &R::message), field("retryable", &R::retryable));
    }
};

Json to_value_column_lineage_event_row(const ColumnLineageEventRow& row);
Json to_value_unstructured_chunk_row(const UnstructuredChunkRow& row);
Json to_value_unstructured_artifact_row(const UnstructuredArtifactRow& row);
Json to_value_catalog_dataset_row(const CatalogDatasetRow& row);
Json to_value_published_asset_row(const PublishedAssetRow& row);
Json to_value_pipeline_spec_row(const PipelineSpecRow& row);
Json to_value_dq_rule_row(const DqRuleRow& row);
Json to_value_scd_template_row(const ScdTemplateRow& row);
Json to_value_unified_proposal_row(const UnifiedProposalRow& row);
Json to_value_dry_run_estimates(const DryRunEstimates& estimates);
Json to_value_dry_run_report(const DryRunReport& report);
Json to_value_dag_validation_report(const DagValidationReport& report);
//! Null when there is no error information, never an empty object.
Json to_value_query_execution_error_info(const std::optional<QueryExecutionErrorInfo>& info);
//! The listing as an array in list order; the list is released.
Json to_value_glue_databases(std::vector<GlueDatabase> databases);
Json to_value_glue_table_summaries(std::vector<GlueTableSummary> tables);

//! The list forms of the manifest and the tool results: an array of the
//! records' values in list order.
template <class T>
Json to_value_list(const std::vector<T>& records) {
    return encode(records);
}

}  // namespace korvu::records
