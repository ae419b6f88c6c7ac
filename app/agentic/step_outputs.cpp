/*
 * Scores a step's output and searches earlier outputs for values a later step needs. Scoring
 * starts from a fixed triple chosen by tool name, adjusts it from the output's own summary and
 * folds it into one weighted confidence. The readers parse the stored output text of a step, treat
 * missing or malformed JSON as no value, and walk the run's steps backwards until one has what is
 * wanted. They differ when the steps cannot be listed: the SQL reader passes the failure on, the
 * plan reader logs it and returns none.
 */
#include "app/agentic/step_outputs.hpp"

#include <cstdint>
#include <limits>

#include "app/memory/agents/runs.hpp"
#include "app/platform/logging.hpp"
#include "app/response_validation/sql_guard.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

struct Scores {
    double reliability, completeness, determinism;
};

// Matches names exactly; an unlisted tool gets the last triple. For generate_sql the confidence
// becomes 0.3 * 0.72 + 0.45 * 0.7 + 0.25 * 0.78 = 0.726.
Scores base_scores(std::string_view tool) {
    static constexpr std::string_view kRead[] = {"audit.emit",     "sql.rewrite",    "chart.render",  "cost.estimate",
                                                 "entity.resolve", "metric.compute", "profile.column", "metric.validate",
                                                 "context.assemble", "sql.explain_plan"};
    for (auto name : kRead)
        if (tool == name) return {0.8, 0.82, 0.88};
    if (tool == "generate_sql") return {0.7, 0.72, 0.78};
    if (tool == "validate_sql_plan") return {0.9, 0.82, 0.93};
    if (tool == "decompose_analysis") return {0.74, 0.78, 0.8};
    if (tool == "execute_decomposed_analysis") return {0.76, 0.74, 0.72};
    if (tool == "execute_query" || tool == "sample.representative") return {0.68, 0.58, 0.75};
    return {0.65, 0.65, 0.7};
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> signed_integer(const Json& summary, const char* key) {
    if (!summary.is_object()) return std::nullopt;
    auto it = summary.find(key);
    if (it == summary.end()) return std::nullopt;
    // Unsigned numbers also pass is_number_integer, so this branch has to come first to keep a
    // value above the signed maximum from wrapping negative.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

std::optional<Json> parsed_output(const AgentStepRow& step) {
    if (!step.output_json) return std::nullopt;
    Json value = parse_outside_json_or_discarded(*step.output_json);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

void summarize_agent_run(std::string_view tool_name, bool success, Json& output) {
    if (output.is_null()) output = Json::object();
    // Anything other than null or an object is left as it is, without scores.
    if (!output.is_object()) return;
    Json summary = output.contains("summary") ? output["summary"] : Json::object();
    Scores s{0.25, 0.3, 0.45};
    // The failure triple under the weights used below: 0.3 * 0.3 + 0.45 * 0.25 + 0.25 * 0.45.
    // Changing one of those scores or weights means recomputing it.
    double confidence = 0.315;
    if (success) {
        s = base_scores(tool_name);
        if (tool_name == "execute_query" || tool_name == "sample.representative") {
            auto rows = signed_integer(summary, "row_count");
            // A missing or zero count keeps the lower base scores. With 500 rows the confidence
            // rises from 0.6675 to 0.7965.
            if (rows && *rows != 0) {
                s.reliability = 0.82;
                s.completeness = *rows <= 1000 ? 0.8 : 0.86;
            }
        } else if (tool_name == "execute_decomposed_analysis") {
            auto failed = signed_integer(summary, "failed_steps");
            if (failed && *failed > 0) {
                s.reliability = 0.56;
                s.completeness = 0.6;
            }
        } else if (tool_name == "validate_sql_plan") {
            // Only a boolean false lowers the scores; a missing or non-boolean value keeps them.
            if (summary.is_object() && summary.contains("valid") && summary["valid"].is_boolean() &&
                !summary["valid"].get<bool>()) {
                s.reliability = 0.45;
                s.completeness = 0.52;
            }
        }
        confidence = (0.3 * s.completeness + 0.45 * s.reliability) + 0.25 * s.determinism;
    }
    Json scores = Json::object();
    scores["reliability"] = s.reliability;
    scores["completeness"] = s.completeness;
    scores["determinism"] = s.determinism;
    output["semantic_scores"] = std::move(scores);
    output["confidence"] = confidence;
    output["confidence_calibrated"] = true;
}

std::optional<std::string> first_sql_block(std::string_view answer) {
    auto blocks = extract_sql_blocks(answer);
    if (blocks.empty()) return std::nullopt;
    return std::move(blocks.front());
}

std::optional<std::string> output_sql_field(const AgentStepRow& step) {
    auto value = parsed_output(step);
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find("sql");
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Result<std::string> latest_step_sql(const KnowledgeBase& kb, std::string_view run_id) {
    auto steps = list_agent_steps(kb, run_id);
    if (!steps) return fail(steps.error().message());
    // Going backwards finds the newest step first as long as list_agent_steps returns the steps in
    // ascending order.
    for (auto it = steps->rbegin(); it != steps->rend(); ++it)
        if (auto sql = output_sql_field(*it)) return *sql;
    return fail("Could not resolve SQL from prior agent steps");
}

std::optional<std::string> resolve_decomposition_plan_for_run(const KnowledgeBase& kb, std::string_view run_id) {
    auto steps = list_agent_steps(kb, run_id);
    if (!steps) {
        KORVU_LOG_WARN("korvu_desktop::agentic",
            "resolve_decomposition_plan_for_run: list_agent_steps failed — falling back to single-shot generation "
            "run_id={} error={}",
            run_id, steps.error().message());
        return std::nullopt;
    }
    for (auto it = steps->rbegin(); it != steps->rend(); ++it) {
        auto value = parsed_output(*it);
        if (!value || !value->is_object()) continue;
        auto plan = value->find("plan_json");
        if (plan == value->end()) continue;
        // A blank string or a plan of another type does not end the search but moves it on to the
        // next older step; an object, even an empty one, does end it.
        if (plan->is_string()) {
            const auto& text = plan->get_ref<const std::string&>();
            if (!trim_unicode_ws(text).empty()) return text;
        } else if (plan->is_object()) {
            return to_json_text(*plan);
        }
    }
    return std::nullopt;
}

}  // namespace korvu
