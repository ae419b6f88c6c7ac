/*
 * Compares observed signals with a contract's limits and collects a reason for each limit that is
 * missed or cannot be judged. The checks run independently, so one refusal can carry several
 * reasons. The finished decision is then turned into its JSON answer.
 */
#include "app/governance/consumption_thresholds.hpp"

namespace korvu {

namespace {

// The machine epsilon of a double: a ratio computed as passed/total may land
// one unit below the minimum it equals.
constexpr double kRatioTolerance = 2.220446049250313e-16;

// The field named here is the missing signal, not the limit that asked for it.
Json unavailable(const char* field) { return Json{{"signal_unavailable", Json{{"field", field}}}}; }

}  // namespace

ConsumptionDecision evaluate_consumption_thresholds(const std::optional<ConsumptionThreshold>& threshold,
                                                    const ConsumptionSignals& s) {
    ConsumptionDecision d;
    if (!threshold) {
        // Returning here keeps `allow` at its default of true; the last step below would refuse
        // because a reason is present.
        d.reasons.push_back("no_threshold_defined");
        return d;
    }
    const auto& t = *threshold;
    if (t.min_quality_pass_ratio) {
        // A limit whose signal is absent adds a reason and so refuses; an absent limit is skipped
        // whatever the signal says.
        if (!s.quality_pass_ratio)
            d.reasons.push_back(unavailable("quality_pass_ratio"));
        else if (*t.min_quality_pass_ratio > *s.quality_pass_ratio + kRatioTolerance)
            d.reasons.push_back(Json{{"quality_below_min",
                                      Json{{"observed", *s.quality_pass_ratio}, {"required", *t.min_quality_pass_ratio}}}});
    }
    if (t.max_freshness_minutes) {
        // The limit itself still passes: with a maximum of 60, an age of 60 is accepted and 61 is
        // stale.
        if (!s.freshness_age_minutes)
            d.reasons.push_back(unavailable("freshness_age_minutes"));
        else if (*s.freshness_age_minutes > *t.max_freshness_minutes)
            d.reasons.push_back(Json{{"freshness_stale", Json{{"observed_minutes", *s.freshness_age_minutes},
                                                              {"max_minutes", *t.max_freshness_minutes}}}});
    }
    // Comparing the optional with true skips the check both when the term is unset and when it is
    // false.
    if (t.required_provenance == true) {
        if (!s.has_provenance)
            d.reasons.push_back(unavailable("has_provenance"));
        else if (!*s.has_provenance)
            d.reasons.push_back("provenance_missing");
    }
    if (t.min_row_count) {
        if (!s.row_count)
            d.reasons.push_back(unavailable("row_count"));
        else if (*s.row_count < *t.min_row_count)
            d.reasons.push_back(
                Json{{"row_count_too_low", Json{{"observed", *s.row_count}, {"required", *t.min_row_count}}}});
    }
    d.allow = d.reasons.empty();
    return d;
}

Json consumption_decision_json(const ConsumptionDecision& decision) {
    Json reasons = Json::array();
    for (const auto& r : decision.reasons) reasons.push_back(r);
    return Json{{"allow", decision.allow}, {"reasons", std::move(reasons)}};
}

}  // namespace korvu
