#pragma once
// The heuristic numbers of a pipeline dry run, from the nodes' SQL alone.
#include <cstdint>
#include <vector>

#include "app/util/dry_run_estimates.hpp"
#include "common/json.hpp"

namespace korvu {

//! From the nodes' SQL (LIMIT clauses and length) and the DAG's counts.
DryRunEstimates heuristic_dry_run_estimate(const std::vector<Json>& nodes, std::int64_t node_count,
                                           std::int64_t edge_count);

}  // namespace korvu
