#pragma once
// A pipeline spec as a directed acyclic graph: the structure check that the
// DAG validation, the dry run and the run paths report, and the layering of
// the nodes into levels that can run side by side. Every walk is iterative:
// a spec may chain hundreds of nodes and comes from outside.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/pipelines/spec_normalize.hpp"
#include "app/records/bundle_forms.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! The depth limit when a spec gives none, and the most a spec may ask for.
inline constexpr std::uint64_t kDefaultDagDepthLimit = 64;
inline constexpr std::uint64_t kMaxDagDepthLimit = 256;

//! The working graph. Nodes are held by position: the declared identifiers
//! first, then each undeclared edge end in the order the edges name it.
struct DagGraph {
    std::vector<std::string> nodes;
    //! By node position: the end of each edge leaving the node, in edge order
    //! (a repeated edge repeats).
    std::vector<std::vector<std::size_t>> successors;
    //! By node position: the number of edges ending in the node, repeats counted.
    std::vector<std::size_t> in_degree;
    std::unordered_map<std::string, std::size_t> position;
};

//! Levels of node identifiers: a node depends only on nodes of earlier levels.
struct ParallelSchedule {
    std::vector<std::vector<std::string>> levels;
};

struct PipelineDagSchedule {
    DagValidationReport report;  //!< always valid here; may hold a warning
    Json schedule;               //!< `to_value_parallel_schedule` of the levels
    NormalizedPipelineSpec normalized;
};

DagGraph build_dag_graph(const std::vector<std::string>& node_ids, const std::vector<PipelineEdge>& edges);

//! The depth limit a normalised spec asks for: `dag_limits.max_depth` when it
//! is a non-negative JSON integer, else none.
std::optional<std::uint64_t> dag_depth_limit(const Json& spec);

//! Never fails: every fault is an entry of the report's `errors`. The limit
//! is capped at 256; none means 64.
DagValidationReport validate_dag_structure(const std::vector<std::string>& node_ids,
                                           const std::vector<PipelineEdge>& edges,
                                           std::optional<std::uint64_t> depth_limit);

//! The levels, or none when a cycle leaves nodes unplaced. The order inside
//! a level follows the graph's node order; callers must not rely on it.
std::optional<std::vector<std::vector<std::string>>> dag_levels(const std::vector<std::string>& node_ids,
                                                                 const std::vector<PipelineEdge>& edges);

//! Normalise, check the node settings (their warnings dropped), check the DAG
//! and lay out the levels; the first failure's message, as one message.
Result<PipelineDagSchedule> schedule_pipeline_dag(std::string_view spec_json);

//! {"levels":[[...],...]}.
Json to_value_parallel_schedule(const ParallelSchedule& schedule);

}  // namespace korvu
