/*
 * Turns node identifiers and edges into a graph indexed by position, then peels it into levels
 * whose nodes depend only on earlier levels. The validation and the level listing each build their
 * own graph from the same input and share the same layering, so they agree on what a cycle is.
 * Scheduling runs in a fixed order: normalise the spec, check the node settings, validate the
 * structure, then lay out the levels. Each step needs the one before it to have succeeded.
 */
#include "app/pipelines/dag.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/pipelines/config_checks.hpp"

namespace korvu {
namespace {

std::size_t add_node(DagGraph& g, const std::string& id) {
    // try_emplace leaves an existing entry alone, so a repeated identifier gets its first position
    // back. The three vectors grow together, which keeps every position valid in all of them.
    auto [it, added] = g.position.try_emplace(id, g.nodes.size());
    if (added) {
        g.nodes.push_back(id);
        g.successors.emplace_back();
        g.in_degree.push_back(0);
    }
    return it->second;
}

// Kahn's layering: each pass takes every node whose edges in are all used up.
// Positions, not names; none when a cycle leaves nodes unplaced.
std::optional<std::vector<std::vector<std::size_t>>> layer(const DagGraph& g) {
    // A working copy: the counts are used up below, while the graph itself stays unchanged.
    std::vector<std::size_t> remaining = g.in_degree;
    std::vector<std::vector<std::size_t>> levels;
    std::vector<std::size_t> queue;
    for (std::size_t n = 0; n < g.nodes.size(); ++n)
        if (remaining[n] == 0) queue.push_back(n);
    std::size_t placed = 0;
    while (!queue.empty()) {
        std::vector<std::size_t> next;
        // With edges a-b, a-c, b-d and c-d the counts start at 0, 1, 1, 2. Taking a frees b and c;
        // b lowers d to 1 and c lowers it to 0, so d is queued once and the levels are [a], [b,
        // c], [d]. A repeated edge is counted twice and used up twice, so it balances. The test
        // for more than zero keeps the unsigned count from wrapping.
        for (std::size_t n : queue)
            for (std::size_t s : g.successors[n])
                if (remaining[s] > 0 && --remaining[s] == 0) next.push_back(s);
        // The size has to be read before the queue is moved into the levels.
        placed += queue.size();
        levels.push_back(std::move(queue));
        queue = std::move(next);
    }
    // A node on a cycle, or reachable from one, never gets down to zero. An edge from a node to
    // itself counts as a cycle too.
    if (placed < g.nodes.size()) return std::nullopt;
    return levels;
}

std::vector<std::vector<std::string>> names_of(const DagGraph& g, const std::vector<std::vector<std::size_t>>& levels) {
    std::vector<std::vector<std::string>> out;
    out.reserve(levels.size());
    for (const auto& level : levels) {
        auto& names = out.emplace_back();
        names.reserve(level.size());
        for (std::size_t n : level) names.push_back(g.nodes[n]);
    }
    return out;
}

}  // namespace

DagGraph build_dag_graph(const std::vector<std::string>& node_ids, const std::vector<PipelineEdge>& edges) {
    DagGraph g;
    for (const auto& id : node_ids) add_node(g, id);
    for (const auto& e : edges) {
        const std::size_t from = add_node(g, e.from);
        const std::size_t to = add_node(g, e.to);
        g.successors[from].push_back(to);
        ++g.in_degree[to];
    }
    return g;
}

std::optional<std::uint64_t> dag_depth_limit(const Json& spec) {
    if (!spec.is_object()) return std::nullopt;
    auto limits = spec.find("dag_limits");
    if (limits == spec.end() || !limits->is_object()) return std::nullopt;
    auto depth = limits->find("max_depth");
    if (depth == limits->end() || !depth->is_number_integer()) return std::nullopt;
    // Unsigned values are read as such first, because one above the signed maximum would not
    // survive the signed read below.
    if (depth->is_number_unsigned()) return depth->get<std::uint64_t>();
    const auto v = depth->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

DagValidationReport validate_dag_structure(const std::vector<std::string>& node_ids,
                                           const std::vector<PipelineEdge>& edges,
                                           std::optional<std::uint64_t> depth_limit) {
    // A spec asking for 500 gets 256. A limit of 0 is kept, so a graph with even one node exceeds
    // it.
    const std::uint64_t limit = depth_limit ? std::min(*depth_limit, kMaxDagDepthLimit) : kDefaultDagDepthLimit;
    DagValidationReport report;
    // The declared names need their own set: the graph built below also takes in undeclared edge
    // ends as nodes, so it cannot tell the two apart.
    const std::unordered_set<std::string> declared(node_ids.begin(), node_ids.end());
    for (const auto& e : edges) {
        if (!declared.contains(e.from))
            report.errors.push_back(fmt::format("edge references unknown node (from): {}", e.from));
        if (!declared.contains(e.to))
            report.errors.push_back(fmt::format("edge references unknown node (to): {}", e.to));
    }
    const DagGraph g = build_dag_graph(node_ids, edges);
    report.node_count = g.nodes.size();
    report.edge_count = edges.size();
    if (edges.empty() && g.nodes.size() > 1)
        report.warnings.push_back("multiple nodes with no edges (disconnected DAG)");

    // The layering finds a cycle exactly when one exists, and for an acyclic
    // graph its number of levels is the number of nodes on the longest path.
    auto levels = layer(g);
    if (!levels) {
        report.errors.push_back("cycle detected in pipeline DAG");
        report.max_depth = 0;
    } else {
        report.max_depth = levels->size();
        if (report.max_depth > limit)
            report.errors.push_back(fmt::format("DAG depth {} exceeds limit {}", report.max_depth, limit));
    }
    // An error of any kind sets the level count to zero, while max_depth keeps the measured depth
    // unless there is a cycle.
    report.level_count = report.errors.empty() && levels ? levels->size() : 0;
    report.valid = report.errors.empty();
    return report;
}

std::optional<std::vector<std::vector<std::string>>> dag_levels(const std::vector<std::string>& node_ids,
                                                                 const std::vector<PipelineEdge>& edges) {
    const DagGraph g = build_dag_graph(node_ids, edges);
    auto levels = layer(g);
    if (!levels) return std::nullopt;
    return names_of(g, *levels);
}

Json to_value_parallel_schedule(const ParallelSchedule& schedule) {
    Json levels = Json::array();
    for (const auto& level : schedule.levels) levels.push_back(level);
    Json out = Json::object();
    out["levels"] = std::move(levels);
    return out;
}

Result<PipelineDagSchedule> schedule_pipeline_dag(std::string_view spec_json) {
    auto normalized = KORVU_TRY(normalize_pipeline_spec(spec_json));
    KORVU_TRY(parse_pipeline_config(normalized.spec));
    auto report = validate_dag_structure(normalized.node_ids, normalized.edges, dag_depth_limit(normalized.spec));
    if (!report.valid) return fail(fmt::format("invalid pipeline DAG: {}", fmt::join(report.errors, "; ")));
    auto levels = dag_levels(normalized.node_ids, normalized.edges);
    // A valid report already rules out a cycle for the same input; this test guards the
    // dereference below.
    if (!levels) return fail("pipeline DAG could not be scheduled (cycle or disconnected graph)");
    Json schedule = to_value_parallel_schedule(ParallelSchedule{std::move(*levels)});
    return PipelineDagSchedule{std::move(report), std::move(schedule), std::move(normalized)};
}

}  // namespace korvu
