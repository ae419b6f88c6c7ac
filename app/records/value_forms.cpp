/*
 * Builds the JSON values by handing each record to encode, which works from the record's declared
 * form. The functions fix one record type each, so a caller can use them with nothing but the
 * header, even for rows that the header merely forward-declares. Those rows' forms come from the
 * two extra includes here, which must stay ahead of the calls.
 */
#include "app/records/value_forms.hpp"

#include "app/records/documents_row_forms.hpp"
#include "app/records/pipelines_row_forms.hpp"

namespace korvu::records {

Json to_value_column_lineage_event_row(const ColumnLineageEventRow& row) { return encode(row); }
// Needs the complete row type and its form at this point, as do the other forward-declared rows
// below.
Json to_value_unstructured_chunk_row(const UnstructuredChunkRow& row) { return encode(row); }
Json to_value_unstructured_artifact_row(const UnstructuredArtifactRow& row) { return encode(row); }
Json to_value_catalog_dataset_row(const CatalogDatasetRow& row) { return encode(row); }
Json to_value_published_asset_row(const PublishedAssetRow& row) { return encode(row); }
Json to_value_pipeline_spec_row(const PipelineSpecRow& row) { return encode(row); }
Json to_value_dq_rule_row(const DqRuleRow& row) { return encode(row); }
Json to_value_scd_template_row(const ScdTemplateRow& row) { return encode(row); }
Json to_value_unified_proposal_row(const UnifiedProposalRow& row) { return encode(row); }
Json to_value_dry_run_estimates(const DryRunEstimates& estimates) { return encode(estimates); }
Json to_value_dry_run_report(const DryRunReport& report) { return encode(report); }
Json to_value_dag_validation_report(const DagValidationReport& report) { return encode(report); }

Json to_value_query_execution_error_info(const std::optional<QueryExecutionErrorInfo>& info) {
    // The optional goes to encode whole, so no separate branch for an empty one is needed.
    return encode(info);
}

// The lists are taken by value and released when the value is built.
Json to_value_glue_databases(std::vector<GlueDatabase> databases) { return encode(databases); }
Json to_value_glue_table_summaries(std::vector<GlueTableSummary> tables) { return encode(tables); }

}  // namespace korvu::records
