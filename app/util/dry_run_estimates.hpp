#pragma once
// The estimates of a dry run as values: a pipeline's heuristic numbers and the
// SQL dry-run answer, with the empty answer of engines whose plans are not
// read. The JSON forms are declared with the other answers in app/records; the
// heuristic lives with the pipelines (app/pipelines/dry_run_heuristic.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace korvu {

struct DryRunEstimates {
    std::optional<std::int64_t> duration_ms;
    std::optional<std::int64_t> rows;
    std::optional<std::int64_t> bytes;
    std::string confidence;
};

struct SqlDryRunEstimate {
    bool ok = true;
    std::optional<std::string> error;
    std::optional<std::int64_t> estimated_bytes;
    std::optional<std::int64_t> estimated_rows;
    std::optional<double> cost_usd_proxy;
    std::string engine;
};

SqlDryRunEstimate empty_sql_dry_run_estimate(std::string_view label);

}  // namespace korvu
