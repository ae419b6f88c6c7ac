#pragma once
// The one reader of a pipeline spec text. Specs come in two shapes: version 1,
// a list of steps run one after the other, and version 2, a graph of nodes and
// edges. Every consumer goes through `normalize_pipeline_spec` and reads the
// version 2 shape it returns, so no caller tells the shapes apart itself.
//
// Only the shape, the identifiers and the size limits are examined here:
// whether edges name declared nodes and whether the graph is acyclic belong to
// the DAG check (dag.hpp), whether a node's settings are usable to the config
// checks (config_checks.hpp).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! At most this many steps (version 1) or nodes (version 2).
inline constexpr std::size_t kMaxPipelineSpecNodes = 200;
//! At most this many edges in a version 2 spec.
inline constexpr std::size_t kMaxPipelineSpecEdges = 500;

//! One edge of a spec, both ends trimmed.
struct PipelineEdge {
    std::string from;
    std::string to;

    bool operator==(const PipelineEdge&) const = default;
};

struct NormalizedPipelineSpec {
    //! Trimmed node identifiers in node (or step) order; unique for version 2,
    //! possibly repeated for version 1.
    std::vector<std::string> node_ids;
    //! Version 2: the spec's edges in spec order; version 1: the chain of steps.
    std::vector<PipelineEdge> edges;
    //! The spec in the version 2 shape. A version 2 input keeps its own nodes
    //! and edges untrimmed; only `node_ids` and `edges` are trimmed.
    Json spec;
};

//! Either shape in, the version 2 shape out, or one message with no context
//! chain. Outside text: read with the outside-JSON depth limit.
Result<NormalizedPipelineSpec> normalize_pipeline_spec(std::string_view spec_json);

//! The edges as a JSON array of {"from","to"} objects, in order.
Json pipeline_edges_to_json(const std::vector<PipelineEdge>& edges);

//! "invalid JSON: {}" with the parser's message.
Error invalid_spec_json_error(std::string_view parser_message);

}  // namespace korvu
