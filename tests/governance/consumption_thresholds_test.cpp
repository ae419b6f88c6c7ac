// The consumption decision of a contract: each check at its bound, missing
// signals, and every reason listed in check order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/governance/consumption_thresholds.hpp"

namespace korvu {
namespace {

// Compares the whole decision as JSON text, so the order of the reasons counts as much as their
// content.
TEST(ConsumptionThresholds, Decisions) {
    // The places are quality ratio, freshness in minutes, provenance and row count. The signals in
    // the cases put row count third and provenance fourth, so the last two places are swapped
    // between the two types.
    const ConsumptionThreshold quality{0.9, std::nullopt, std::nullopt, std::nullopt};
    const ConsumptionThreshold fresh{std::nullopt, 60, std::nullopt, std::nullopt};
    const ConsumptionThreshold rows{std::nullopt, std::nullopt, std::nullopt, 1000};
    const ConsumptionThreshold provenance{std::nullopt, std::nullopt, true, std::nullopt};
    const ConsumptionThreshold all{0.9, 60, true, 1000};
    struct Case {
        const char* name;
        // No threshold at all is a different case from a threshold with nothing set: both allow,
        // but only the first gives a reason.
        std::optional<ConsumptionThreshold> threshold;
        ConsumptionSignals signals;
        std::string decision;
    };
    // Empty braces stand for a missing signal, which is refused only when its check is set. The
    // quality bound has a tiny tolerance: against 0.9, a ratio of 0.8999999999999998 passes and
    // 0.8999999999999997 fails. NaN passes as well, and a negative age counts as fresh. Freshness
    // and row count include their bounds, so 60 minutes and 1000 rows pass while 61 and 999 fail.
    // When several checks fail, each adds its reason in the order quality, freshness, provenance,
    // rows.
    const std::vector<Case> cases = {
        {"no threshold", std::nullopt, {}, R"({"allow":true,"reasons":["no_threshold_defined"]})"},
        {"nothing set", ConsumptionThreshold{std::nullopt, std::nullopt, false, std::nullopt}, {0.0, 1 << 20, 0, false},
         R"({"allow":true,"reasons":[]})"},
        {"quality one unit below passes", quality, {0.8999999999999998, {}, {}, {}}, R"({"allow":true,"reasons":[]})"},
        {"quality two units below fails", quality, {0.8999999999999997, {}, {}, {}},
         R"({"allow":false,"reasons":[{"quality_below_min":{"observed":0.8999999999999997,"required":0.9}}]})"},
        {"quality NaN passes", quality, {std::numeric_limits<double>::quiet_NaN(), {}, {}, {}},
         R"({"allow":true,"reasons":[]})"},
        {"freshness at bound", fresh, {{}, 60, {}, {}}, R"({"allow":true,"reasons":[]})"},
        {"freshness negative", fresh, {{}, -5, {}, {}}, R"({"allow":true,"reasons":[]})"},
        {"freshness stale", fresh, {{}, 61, {}, {}},
         R"({"allow":false,"reasons":[{"freshness_stale":{"observed_minutes":61,"max_minutes":60}}]})"},
        {"rows at bound", rows, {{}, {}, 1000, {}}, R"({"allow":true,"reasons":[]})"},
        {"rows too low", rows, {{}, {}, 999, {}},
         R"({"allow":false,"reasons":[{"row_count_too_low":{"observed":999,"required":1000}}]})"},
        {"provenance false", provenance, {{}, {}, {}, false}, R"({"allow":false,"reasons":["provenance_missing"]})"},
        {"provenance true", provenance, {{}, {}, {}, true}, R"({"allow":true,"reasons":[]})"},
        {"every signal missing", all, {},
         R"({"allow":false,"reasons":[{"signal_unavailable":{"field":"quality_pass_ratio"}},)"
         R"({"signal_unavailable":{"field":"freshness_age_minutes"}},{"signal_unavailable":{"field":"has_provenance"}},)"
         R"({"signal_unavailable":{"field":"row_count"}}]})"},
        {"every check fails", all, {0.5, 90, 10, false},
         R"({"allow":false,"reasons":[{"quality_below_min":{"observed":0.5,"required":0.9}},)"
         R"({"freshness_stale":{"observed_minutes":90,"max_minutes":60}},"provenance_missing",)"
         R"({"row_count_too_low":{"observed":10,"required":1000}}]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(consumption_decision_json(evaluate_consumption_thresholds(c.threshold, c.signals)).dump(), c.decision)
            << c.name;
}

}  // namespace
}  // namespace korvu
