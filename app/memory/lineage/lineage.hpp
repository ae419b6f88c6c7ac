#pragma once
// The column lineage a pipeline spec declares, rebuilt from its edges.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "common/result.hpp"

namespace korvu {

//! Where an edge was found: a column map of the pipeline spec, or a step's SQL.
enum class LineageEdgeSource { ColumnMap, SqlParse };

//! One column edge of a pipeline spec, as the pipeline spec extractor yields it.
struct SpecColumnLineageEdge {
    std::string dataset_id;  //!< the downstream step, "pipe_<bare id>::step::<step id>"
    std::string column_name;
    std::string edge_kind;
    std::string transform_kind;
    std::optional<std::string> upstream_dataset_id;
    std::optional<std::string> upstream_column;
    std::optional<std::string> transform_expr;
    float confidence = 0.0F;
    LineageEdgeSource source = LineageEdgeSource::ColumnMap;
};

struct LineageRefreshOutcome {
    std::uint64_t recorded = 0;  //!< events stored
    std::uint64_t skipped = 0;   //!< edges refused (unknown dataset, oversized payload, taken id)
};

//! The compact payload stored with an edge's event.
std::string spec_lineage_payload(const SpecColumnLineageEdge& edge);

//! Replaces the column lineage events of the pipeline's steps (both the
//! "pipe_<id>::step::" and the older "pipeline:<id>:step:" forms, compared
//! byte for byte) by one event per edge, "cle_spec_<pipeline id>_<position>", in
//! one transaction. An edge the database refuses is skipped with a line on
//! the standard error stream and counted in `skipped`; any other failure
//! leaves the old events in place.
Result<LineageRefreshOutcome> refresh_pipeline_column_lineage(const KnowledgeBase& kb, std::string_view pipeline_id,
                                                              const std::vector<SpecColumnLineageEdge>& edges);

}  // namespace korvu
