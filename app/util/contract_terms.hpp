#pragma once
// The terms of a data contract that travel as plain values: the drift policy,
// the consumption threshold, the visualization hint and version triples. The
// record tables and the contract store read them; the rules that validate and
// read a whole contract live with the contracts (app/governance/).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace korvu {

enum class DriftAction { Block, Propose, Warn, AutoBump };
std::string_view drift_action_name(DriftAction action);

//! What to do when the source schema drifts from the contract.
struct DriftPolicy {
    DriftAction on_breaking = DriftAction::Block;
    DriftAction on_compatible = DriftAction::Warn;
};

//! The pre-read gate of agents.
struct ConsumptionThreshold {
    std::optional<double> min_quality_pass_ratio;
    std::optional<std::int64_t> max_freshness_minutes;
    std::optional<bool> required_provenance;
    std::optional<std::int64_t> min_row_count;
};

struct VisualizationHint {
    std::optional<std::vector<std::string>> metrics;
    std::optional<std::vector<std::string>> breakdowns;
    std::optional<std::string> chart;
};

//! "<major>.<minor>.<patch>", each a decimal number with an optional '+'.
Result<std::array<std::uint32_t, 3>> parse_semver_triple(std::string_view version);

}  // namespace korvu
