#pragma once
// Column lineage read off a stored pipeline spec without running it: the
// column maps of transform nodes and the SELECT projections of SQL nodes.
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/lineage/lineage.hpp"
#include "common/json.hpp"

namespace korvu {

//! "pipe_<id>::step::<node>", where <id> is `pipeline_id` less one leading "pipe_".
std::string step_dataset_id(std::string_view pipeline_id, std::string_view node_id);

//! The edges of every node of `spec["nodes"]`, node by node in array order.
//! Never fails: a node, entry or SELECT item it cannot read yields nothing.
//! The expressions of all SQL nodes are rendered in one deparser call.
std::vector<SpecColumnLineageEdge> extract_column_lineage_from_spec(std::string_view pipeline_id, const Json& spec);

}  // namespace korvu
