// Anomaly rules of a pipeline run.
#include "app/pipelines/anomaly.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>

#include "app/memory/pipelines/runs.hpp"
#include "common/json.hpp"
#include "app/util/query_limits.hpp"

namespace korvu {

namespace {

// An unknown condition never fires. The tolerance for "==" is absolute and tiny: from 1 upward
// neighbouring doubles are at least that far apart, so only equal values match.
bool fires(double value, std::string_view condition, double threshold) {
    if (condition == ">") return value > threshold;
    if (condition == "<") return value < threshold;
    if (condition == ">=") return value >= threshold;
    if (condition == "<=") return value <= threshold;
    if (condition == "==") return std::fabs(value - threshold) < std::numeric_limits<double>::epsilon();
    return false;
}

// Alert ids carry a random suffix: two runs ending within one millisecond
// must not lose an alert to the primary key.
std::string alert_id(std::string_view rule_id, std::int64_t now_ms) {
    // One generator per thread, so concurrent callers need no lock.
    thread_local std::mt19937 gen{std::random_device{}()};
    return fmt::format("alrt_{}_{}_{:08x}", rule_id, now_ms, static_cast<std::uint32_t>(gen()));
}

}  // namespace

std::optional<double> run_duration_ms(std::string_view created_at, std::int64_t now_ms) {
    std::tm tm{};
    char tail = 0;
    const std::string text(created_at);
    // The trailing %c detects leftover text: exactly 6 conversions means the string ended after
    // the seconds, while a suffix such as "Z" makes it 7 and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &tail) != 6)
        return std::nullopt;
    // The tm structure counts years from 1900 and months from 0, and timegm reads it as UTC. For
    // "2024-01-01 00:00:10" and a now_ms of 1704067212500 the result is 2500.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const std::time_t at = timegm(&tm);
    if (at == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(now_ms - static_cast<std::int64_t>(at) * 1000);
}

Result<void> evaluate_anomaly_rules(const KnowledgeBase& kb, std::string_view run_id) {
    auto run = KORVU_TRY(get_pipeline_run(kb, run_id));
    if (!run) return {};
    // Taken once, so the duration and all alert ids of this call refer to the same instant.
    const std::int64_t now = now_unix_ms();
    const std::optional<double> duration = run_duration_ms(run->created_at, now);

    Json summary = Json::parse(run->summary_json, nullptr, false);
    // Text that does not parse is replaced by an empty object. Valid JSON of another kind, such as
    // an array, is written back without the metrics.
    if (summary.is_discarded()) summary = Json::object();
    if (summary.is_object()) {
        summary["duration_ms"] = duration ? Json(*duration) : Json(nullptr);
        summary["bytes_processed"] = nullptr;
        summary["est_cost_usd"] = nullptr;
    }
    KORVU_TRY_VOID(set_pipeline_run_summary(kb, run_id, to_json_text(summary)));

    const auto rules = KORVU_TRY(anomaly_rules_for_pipeline(kb, run->pipeline_id));
    for (const auto& rule : rules) {
        // Stays empty for a metric not named below or an unreadable creation time, and the rule is
        // then skipped.
        std::optional<double> value;
        if (rule.metric == "error_rate")
            value = run->status == "failed" ? 1.0 : 0.0;
        else if (rule.metric == "duration_ms")
            value = duration;
        if (!value || !fires(*value, rule.condition, rule.threshold_value)) continue;
        const std::string message = fmt::format("Anomaly detected: {} {} {} (actual: {:.2f})", rule.metric,
                                                rule.condition, rule.threshold_value, *value);
        KORVU_TRY_VOID(insert_anomaly_alert(kb, alert_id(rule.rule_id, now), rule.rule_id, run_id, message));
    }
    return {};
}

}  // namespace korvu
