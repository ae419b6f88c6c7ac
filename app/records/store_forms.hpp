#pragma once
// Answers built from records that the knowledge-base stores define: the
// stored semantic layer of a schema signature, the governance catalog
// export, the sync snapshot, the token usage totals and a loaded agent run. Only the command layer, which links the stores, includes this.
#include <string>
#include <vector>

#include "app/memory/agents/runs.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/memory/semantic/layer.hpp"
#include "app/memory/pipelines/sync.hpp"
#include "app/memory/documents/sketches.hpp"
#include "app/records/agent_forms.hpp"
#include "app/records/record.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "app/records/operator_row_forms.hpp"

namespace korvu::records {

//! Answer of `list_semantic_layer`: all five lists always written, [] when empty.
template <>
struct Declare<SemanticLayerSnapshot> {
    static constexpr auto record_decl() {
        using R = SemanticLayerSnapshot;
        return record<R>("SemanticLayerSnapshot", field("schema_signature", &R::schema_signature),
                         field("entities", &R::entities), field("metrics", &R::metrics), field("joins", &R::joins),
                         field("synonyms", &R::synonyms), field("policy_bindings", &R::policy_bindings));
    }
};

template <>
struct Declare<LineageCoverageEntry> {
    static constexpr auto record_decl() {
        using R = LineageCoverageEntry;
        return record<R>("LineageCoverageEntry", field("asset_id", &R::asset_id), field("dataset_id", &R::dataset_id),
                         field("has_publish_lineage", &R::has_publish_lineage));
    }
};

//! The snapshot a sync push stores as text; the sync pull reads it back by
//! exactly these keys.
template <>
struct Declare<SyncSnapshot> {
    static constexpr auto record_decl() {
        using R = SyncSnapshot;
        return record<R>("SyncSnapshot", field("datasets", &R::datasets), field("assets", &R::assets),
                         field("pipeline_specs", &R::pipeline_specs), field("dq_rules", &R::dq_rules),
                         field("semantic_model_payload", &R::semantic_model_payload),
                         field("captured_at", &R::captured_at), field("actor", &R::actor));
    }
};

//! Answer of `get_token_usage_stats`.
template <>
struct Declare<TokenUsageStats> {
    static constexpr auto record_decl() {
        using R = TokenUsageStats;
        return record<R>("TokenUsageStats", field("period", &R::period), field("total_calls", &R::total_calls),
                         field("successful_calls", &R::successful_calls), field("failed_calls", &R::failed_calls),
                         field("prompt_tokens", &R::prompt_tokens), field("completion_tokens", &R::completion_tokens),
                         field("estimated_cost_usd", &R::estimated_cost_usd),
                         field("avg_latency_ms", &R::avg_latency_ms),
                         field("decomposition_cache_hits_total", &R::decomposition_cache_hits_total),
                         field("by_model", &R::by_model));
    }
};

}  // namespace korvu::records

namespace korvu {

//! The view the agent-run commands answer, from a loaded run.
inline AgentRunView agent_run_view(const AgentRunDetail& detail) {
    return agent_run_view(detail.run, detail.steps, detail.events, detail.artifacts);
}

//! Answer of `export_governance_catalog`.
struct GovernanceCatalogExport {
    std::string captured_at;  //!< RFC 3339 UTC with "+00:00", taken after all reads
    std::vector<CatalogDatasetRow> datasets;  //!< camelCase row form
    std::vector<PolicyTagAssignmentRow> policy_tag_assignments;
    std::vector<MaskingTransformRow> masking_transforms;
    std::vector<AclGrantRow> acl_grants;
    std::vector<LineageCoverageEntry> lineage_coverage;

    static constexpr auto record_decl() {
        using records::field;
        using R = GovernanceCatalogExport;
        return records::record<R>("GovernanceCatalogExport", field("captured_at", &R::captured_at),
                                  field("datasets", &R::datasets),
                                  field("policy_tag_assignments", &R::policy_tag_assignments),
                                  field("masking_transforms", &R::masking_transforms),
                                  field("acl_grants", &R::acl_grants),
                                  field("lineage_coverage", &R::lineage_coverage));
    }
};

}  // namespace korvu
