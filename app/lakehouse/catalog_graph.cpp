// The catalog graph.
#include "app/lakehouse/catalog_graph.hpp"

#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "app/memory/catalog/catalog.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/platform/logging.hpp"
#include "common/json.hpp"
#include "app/util/prompt_lines.hpp"

namespace korvu {

namespace {

// Each cap applies to its own read, so a run among the newest 80 can belong to a pipeline that is
// not among the 500 specs read. materialize_catalog_graph has to allow for that.
constexpr std::int64_t kDatasetLimit = 500;
constexpr std::int64_t kPipelineLimit = 500;
constexpr std::int64_t kRunLimit = 80;

Json optional_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Edges of this graph differ only in kind and ends; the last two values are the same for all of
// them.
GraphEdge edge(GraphEdgeKind kind, GraphNodeRef from, GraphNodeRef to) {
    return GraphEdge{kind, std::move(from), std::move(to), 1.0F, Json(nullptr)};
}

// The dataset ids a pipeline spec names, as written there. They are not yet checked against the
// datasets that were read.
struct SpecDag {
    std::optional<std::string> target;
    std::vector<std::string> sources;
};

// Reads leniently, so a bad spec costs a pipeline its edges but not its node. Entries that are not
// strings are skipped one by one: source_dataset_ids of ["a", 7, "b"] gives "a" and "b".
SpecDag read_spec_dag(const PipelineSpecRow& spec) {
    SpecDag dag;
    auto parsed = parse_outside_json(spec.spec_json);
    if (!parsed) {
        KORVU_LOG_WARN("korvu_desktop_lib",
                       "materialize_catalog_graph: pipeline spec_json failed to parse — DAG edges for this pipeline "
                       "will be omitted pipeline_id={} error={}",
                       spec.pipeline_id, parsed.error().message());
        return dag;
    }
    // Valid JSON that is not an object has no members to look up, so it gives an empty SpecDag,
    // without a log line.
    if (!parsed->is_object()) return dag;
    if (auto t = parsed->find("target_dataset_id"); t != parsed->end() && t->is_string())
        dag.target = t->get<std::string>();
    if (auto s = parsed->find("source_dataset_ids"); s != parsed->end() && s->is_array())
        for (const auto& entry : *s)
            if (entry.is_string()) dag.sources.push_back(entry.get<std::string>());
    return dag;
}

}  // namespace

// A failed read ends the function through KORVU_TRY, so the caller gets all three lists or an
// error, not a partial graph.
Result<CatalogGraphRows> read_catalog_graph_rows(const KnowledgeBase& kb) {
    CatalogGraphRows rows;
    rows.datasets = KORVU_TRY(list_catalog_datasets(kb, std::nullopt, kDatasetLimit));
    rows.pipelines = KORVU_TRY(list_pipeline_specs(kb, kPipelineLimit));
    rows.runs = KORVU_TRY(list_recent_pipeline_runs(kb, kRunLimit));
    return rows;
}

// The passes must run in this order: pipelines test their ids against the dataset set, and runs
// against the pipeline set, so each set has to be complete before the next loop starts.
CatalogGraphView materialize_catalog_graph(const CatalogGraphRows& rows) {
    CatalogGraphView view;
    std::unordered_set<std::string> datasets;
    for (const auto& d : rows.datasets) {
        Json attributes = {{"layer", d.layer},
                           {"sink_uri", d.sink_uri},
                           {"engine_table_binding", optional_json(d.engine_table_binding)},
                           {"version", d.version},
                           {"updated_at", d.updated_at}};
        view.nodes.push_back({{GraphNodeKind::CatalogDataset, d.dataset_id}, d.name, std::move(attributes)});
        datasets.insert(d.dataset_id);
    }
    std::unordered_set<std::string> pipelines;
    for (const auto& p : rows.pipelines) {
        const SpecDag dag = read_spec_dag(p);
        const GraphNodeRef node{GraphNodeKind::Pipeline, p.pipeline_id};
        // The attributes list the ids as the spec names them, including those that get no edge
        // below, so a reference to an unread dataset can still be seen on the node.
        Json attributes = {{"owner", optional_json(p.owner)},
                           {"updated_at", p.updated_at},
                           {"target_dataset_id", optional_json(dag.target)},
                           {"source_dataset_ids", dag.sources}};
        view.nodes.push_back({node, p.name, std::move(attributes)});
        // Edges follow the data: source dataset to pipeline, then pipeline to target dataset. With
        // sources "a" and "b" and only "a" read, one PipelineConsumes edge is added.
        for (const auto& source : dag.sources)
            if (datasets.contains(source))
                view.edges.push_back(edge(GraphEdgeKind::PipelineConsumes, {GraphNodeKind::CatalogDataset, source}, node));
        if (dag.target && datasets.contains(*dag.target))
            view.edges.push_back(edge(GraphEdgeKind::PipelineProduces, node, {GraphNodeKind::CatalogDataset, *dag.target}));
        pipelines.insert(p.pipeline_id);
    }
    for (const auto& r : rows.runs) {
        // Without this test the RunOfPipeline edge would point at a pipeline node that is not in
        // the view.
        if (!pipelines.contains(r.pipeline_id)) continue;
        const GraphNodeRef node{GraphNodeKind::PipelineRun, r.run_id};
        Json attributes = {{"pipeline_id", r.pipeline_id},
                           {"status", r.status},
                           {"mode", r.mode},
                           {"created_at", r.created_at},
                           {"run_target_id", optional_json(r.run_target_id)}};
        view.nodes.push_back({node, fmt::format("{} \u00b7 {}", short_id_label(r.run_id), r.status), std::move(attributes)});
        view.edges.push_back(edge(GraphEdgeKind::RunOfPipeline, node, {GraphNodeKind::Pipeline, r.pipeline_id}));
    }
    // The counts come from the rows, not the nodes: 80 runs of which 5 were skipped still read as
    // "80 recent runs" beside 75 run nodes.
    view.summary = fmt::format("{} datasets \u00b7 {} pipelines \u00b7 {} recent runs", rows.datasets.size(),
                               rows.pipelines.size(), rows.runs.size());
    return view;
}

}  // namespace korvu
