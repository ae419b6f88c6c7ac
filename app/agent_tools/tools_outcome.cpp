// Chart, caption and citation tools: deterministic helpers of the outcome
// layer, no model, no engine, nothing stored.
#include "app/agent_tools/tool_frame.hpp"
#include "app/outcome/outcome_tools.hpp"
#include "common/text.hpp"

namespace korvu::tools {
namespace {

// Gives 0 for a missing key or a value that is not an array, so a summary count never fails the
// call.
std::int64_t array_size(const Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_array() ? static_cast<std::int64_t>(it->size()) : 0;
}

Result<ToolOutput> chart_render(const ToolCall& call) {
    const std::string hint = unicode_lower(text_arg(call.input, "chart_type_hint").value_or("auto"));
    // A substring test on the lowered hint: "Stacked Bar" gives bar, while "line" and the default
    // "auto" both give table.
    const std::string type = hint.find("bar") != std::string::npos ? "bar" : "table";
    Json out = Json::object();
    out["chart_type"] = type;
    out["chart_spec"] = Json{{"type", type}, {"encoding", "inferred"}};
    return tool_output(out, call.tool_name, Json{{"chart_type", type}}, 0.5, "M1 heuristic chart spec");
}

// A schema_json argument wins over the schema the call already carries, which serves as the
// fallback. A missing goal becomes an empty string.
Result<ToolOutput> chart_recommend(const ToolCall& call) {
    auto doc = outcome::recommend_charts(text_arg(call.input, "schema_json").value_or(call.schema_json),
                                         text_arg(call.input, "goal").value_or(""));
    if (!doc) return fail(doc.error().message());
    return tool_output(*doc, call.tool_name, Json{{"recommendation_count", array_size(*doc, "recommendations")}}, 0.72,
                       "Deterministic encoding heuristics from schema roles");
}

// Neither argument is required: a missing title becomes "Dashboard" and a missing hint becomes
// empty text.
Result<ToolOutput> narrate_caption(const ToolCall& call) {
    Json doc = outcome::narrate_caption(text_arg(call.input, "title").value_or("Dashboard"),
                                        text_arg(call.input, "evidence_hint").value_or(""));
    return tool_output(doc, call.tool_name, Json{{"sentence_count", array_size(doc, "sentences")}}, 0.66,
                       "Structured narrator output with evidence id placeholders");
}

// Rows that are missing or not an array count as no rows, so the call still succeeds with
// binding_count 0. Elements are passed on as given, without a check of their shape.
Result<ToolOutput> citation_bind(const ToolCall& call) {
    std::vector<Json> rows;
    if (auto given = any_arg(call.input, "rows"); given && given->is_array())
        for (const auto& r : *given) rows.push_back(r);
    // Taken before rows is moved into bind_citations. It counts the rows handed in, not the
    // entries of the merged document.
    const auto count = static_cast<std::int64_t>(rows.size());
    Json doc = outcome::bind_citations(std::move(rows));
    return tool_output(doc, call.tool_name, Json{{"binding_count", count}}, 0.9, "Deterministic merge of citation bindings");
}

}  // namespace

void add_outcome_tools(std::function<void(std::string, ToolArm)> add) {
    add("chart.render", chart_render);
    add("chart.recommend", chart_recommend);
    add("narrate.caption", narrate_caption);
    add("citation.bind", citation_bind);
}

}  // namespace korvu::tools
