#pragma once
// The pre-read gate of a contract: observed signals against the contract's
// consumption threshold.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/json.hpp"
#include "app/util/contract_terms.hpp"

namespace korvu {

struct ConsumptionSignals {
    std::optional<double> quality_pass_ratio;
    std::optional<std::int64_t> freshness_age_minutes;
    std::optional<std::int64_t> row_count;
    std::optional<bool> has_provenance;
};

//! Each reason in its answer form: a bare name, or a one-key object.
struct ConsumptionDecision {
    bool allow = true;
    std::vector<Json> reasons;
};

//! Never fails. Checks quality, freshness, provenance, row count in that order,
//! each adding at most one reason; no threshold allows with
//! "no_threshold_defined".
ConsumptionDecision evaluate_consumption_thresholds(const std::optional<ConsumptionThreshold>& threshold,
                                                    const ConsumptionSignals& signals);

//! {"allow": .., "reasons": [..]}.
Json consumption_decision_json(const ConsumptionDecision& decision);

}  // namespace korvu
