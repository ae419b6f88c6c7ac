#pragma once
// Estimates and hints that need no engine: the heuristic numbers of a pipeline
// dry run, the empty SQL dry-run answer of engines whose plans are not read, and
// the lakehouse onboarding stage with its next-step hint. The JSON forms of
// the two estimates are declared with the other answers in app/records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace korvu {

struct DryRunEstimates {
    std::optional<std::int64_t> duration_ms;
    std::optional<std::int64_t> rows;
    std::optional<std::int64_t> bytes;
    std::string confidence;
};

//! From the nodes' SQL (LIMIT clauses and length) and the DAG's counts.
DryRunEstimates heuristic_dry_run_estimate(const std::vector<Json>& nodes, std::int64_t node_count,
                                           std::int64_t edge_count);

struct SqlDryRunEstimate {
    bool ok = true;
    std::optional<std::string> error;
    std::optional<std::int64_t> estimated_bytes;
    std::optional<std::int64_t> estimated_rows;
    std::optional<double> cost_usd_proxy;
    std::string engine;
};

SqlDryRunEstimate empty_sql_dry_run_estimate(std::string_view label);

enum class LakehouseNextAction {
    AddConnection,
    ConfigureRunTarget,
    RegisterBronzeDataset,
    RegisterSilverOrGoldTarget,
    AuthorContract,
    DraftPipeline,
    AllSet,
};

struct LayerCount {
    std::string layer;
    std::int64_t count = 0;
};

LakehouseNextAction lakehouse_onboarding_stage(std::uint64_t connections, std::uint64_t run_targets,
                                               const std::vector<LayerCount>& layers, std::uint64_t contracts,
                                               std::uint64_t pipelines);
//! "add_connection", ..., "all_set".
std::string_view lakehouse_next_action_name(LakehouseNextAction stage);
std::string lakehouse_next_step_hint(LakehouseNextAction stage);

}  // namespace korvu
