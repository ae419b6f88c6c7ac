#pragma once
// The catalog graph: datasets, the pipelines that read and write them and the
// recent runs of those pipelines.
#include <vector>

#include "app/memory/catalog/rows.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "app/records/bundle_forms.hpp"
#include "common/result.hpp"

namespace korvu {

//! The rows the graph is built from: the newest 500 datasets and pipeline
//! specs and the newest 80 runs.
struct CatalogGraphRows {
    std::vector<CatalogDatasetRow> datasets;
    std::vector<PipelineSpecRow> pipelines;
    std::vector<PipelineRunRow> runs;
};

//! Reads the rows; the caller holds the knowledge-base slot only for this.
Result<CatalogGraphRows> read_catalog_graph_rows(const KnowledgeBase& kb);

//! Builds the view from rows in memory. Edges point only at datasets that were
//! read; runs of pipelines that were not read are left out but counted.
CatalogGraphView materialize_catalog_graph(const CatalogGraphRows& rows);

}  // namespace korvu
