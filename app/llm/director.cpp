/*
 * Builds the planning prompt, sends it in a single model call and turns the JSON answer into an
 * `AnalysisRoute`. plan_analysis_route drives the flow: director_plan renders the tool list and
 * system prompt, cuts the schema down for the user message, and hands the reply to
 * read_director_answer. A failed call, unreadable JSON and a plan without a usable tool all
 * surface as an error result, and the classifier then supplies the route instead. The mode
 * override runs last, on whichever route was chosen. No state is kept here between calls.
 */
#include "app/llm/director.hpp"

#include <fmt/format.h>

#include "app/llm/answers.hpp"
#include "app/llm/call.hpp"
#include "app/llm/prompt_notes.hpp"
#include "app/records/schema_value.hpp"
#include "app/state/llm_state.hpp"

namespace korvu::llm {

// The separator goes in before every entry but the first, so the list has no trailing line feed.
// An empty span gives an empty string, which leaves a blank line under the prompt's AVAILABLE
// TOOLS heading.
std::string director_tool_list(std::span<const DirectorTool> tools) {
    std::string out;
    for (const auto& t : tools) {
        if (!out.empty()) out += '\n';
        out += fmt::format("  - `{}` [{}]: {}", t.name, t.risk_tier, t.description);
    }
    return out;
}

std::string director_system_prompt(std::string_view schema_json, std::string_view tool_list) {
    // Each element becomes one prompt line, and empty strings become the blank lines between
    // sections. The JSON shape spelled out below must stay in step with the keys
    // read_director_answer looks up.
    const std::string lines[] = {
        "You are the Director agent for Korvudb, a data analysis platform.",
        engine_prompt_notes(schema_json),
        "Your task: given a user's analytical goal and schema JSON, produce a JSON execution plan that picks the right "
        "analysis lane and selects the optimal agent tool sequence.",
        "",
        "AVAILABLE TOOLS:",
        std::string(tool_list),
        "",
        "LANES: sql_bi | forecast | timeseries_stats | ml_experimental | conversational",
        "",
        "OUTPUT \u2014 a single JSON object ONLY (no markdown, no explanation outside JSON):",
        R"({"lane":"sql_bi","reasoning":"...","planned_tools":[{"tool":"generate_sql","rationale":"...","input_overrides":{}}],"spawn_subagents":false,"subagent_goals":[]})",
        "",
        "PLANNING RULES:",
        "- Use only tool names from the AVAILABLE TOOLS list above.",
        R"(- For descriptive questions about the schema or dataset ("what is this about?", "what tables exist?", "describe the data"): use lane=conversational and planned_tools=[])",
        "- For simple lookups and BI questions: [generate_sql, validate_sql_plan, execute_query]",
        "- For ambiguous columns or entity references: prepend profile.column or entity.resolve before generate_sql",
        "- For forecast/ML/time-series: include context.assemble as the first step",
        "- For complex multi-part questions (root cause, compare segments, multi-metric): set spawn_subagents=true and "
        "put 2-4 focused sub-questions in subagent_goals instead of a long planned_tools list",
        "- Keep planned_tools to 3-6 items. Never include a tool just to fill space.",
        "- Always end with execute_query unless the goal is purely exploratory/definitional or lane=conversational.",
    };
    std::string out;
    bool first = true;
    for (const auto& line : lines) {
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

Result<AnalysisRoute> read_director_answer(std::string_view answer) {
    auto value = KORVU_TRY(parse_llm_json_object(answer));
    std::vector<Json> tools;
    if (value.is_object()) {
        auto it = value.find("planned_tools");
        if (it != value.end() && it->is_array()) {
            // Entries are judged one at a time: one without a string `tool` and a string
            // `rationale` is dropped, and the rest of the plan survives.
            for (const auto& element : *it) {
                if (!element.is_object()) continue;
                auto tool = element.find("tool");
                auto rationale = element.find("rationale");
                if (tool == element.end() || !tool->is_string() || rationale == element.end() || !rationale->is_string())
                    continue;
                auto overrides = element.find("input_overrides");
                // Every kept entry carries all three keys. Missing overrides are stored as null,
                // while present ones are copied whatever their JSON type.
                tools.push_back(Json{{"tool", *tool},
                                     {"rationale", *rationale},
                                     {"input_overrides", overrides == element.end() ? Json(nullptr) : *overrides}});
            }
        }
    }
    // Only an object can have filled the list, so past this point `value` is known to be one and
    // the lookups below can rely on it.
    if (tools.empty()) return fail("Director plan returned no planned_tools");

    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    AnalysisRoute route;
    // The lane is taken as free text. It falls back to sql_bi when the key is missing or is not a
    // string.
    route.lane = text_of("lane").value_or("sql_bi");
    const std::string reasoning = text_of("reasoning").value_or("");
    auto spawn = value.find("spawn_subagents");
    // Only a JSON boolean true counts; the string "true" or the number 1 leaves spawning off.
    const bool spawn_subagents = spawn != value.end() && spawn->is_boolean() && spawn->get<bool>();
    // Sub-goals are read only when spawning is on, so a route without it has none even if the
    // answer listed some. Elements that are not strings are skipped.
    if (spawn_subagents) {
        auto goals = value.find("subagent_goals");
        if (goals != value.end() && goals->is_array())
            for (const auto& g : *goals)
                if (g.is_string()) route.subagent_goals.push_back(g.get<std::string>());
    }
    route.primary_reason = reasoning;
    route.reasons = {reasoning};
    // The answer format has no horizon field, so a route read here always carries this fixed
    // value.
    route.recommended_horizon = 12;
    // This counts the tools that were kept, not those the model listed: five entries of which two
    // lack a rationale leave three, which is not enough, while four kept tools are. It has to be
    // worked out before the list is moved away on the next line.
    route.should_decompose = spawn_subagents || tools.size() > 3;
    route.planned_tools = std::move(tools);
    route.director_reasoning = reasoning;
    return route;
}

Result<AnalysisRoute> director_plan(std::string_view goal, std::string_view schema_json,
                                    std::span<const DirectorTool> tools, const KnowledgeBase* kb, LlmState& state) {
    LlmCall call;
    call.config = state.config->snapshot();
    // The engine notes are drawn from the full schema text, while the user message below carries
    // only the pruned one.
    call.system = director_system_prompt(schema_json, director_tool_list(tools));
    // The page passes the whole schema; the plan needs only what the goal's
    // question touches, the tables SQL generation will be shown.
    const std::string shown = pruned_prompt_schema(read_schema_value(std::string(schema_json)), goal, kb);
    call.messages = {{"user", fmt::format("Goal: {}\n\nSchema JSON:\n{}", goal, shown)}};
    call.operation = "agent_director_plan";
    call.max_tokens = 2048;
    call.attempt = 0;
    call.json_mode = true;
    auto answer = KORVU_TRY(call_llm(state, call, kb));
    return read_director_answer(answer);
}

AnalysisRoute plan_analysis_route(std::string_view question, std::string_view schema_json,
                                  std::optional<std::string_view> mode_text, std::span<const DirectorTool> tools,
                                  const KnowledgeBase* kb, LlmState& state) {
    // The result is a plain route, so a caller gets no error when the Director fails; the message
    // is dropped here.
    const AnalysisMode mode = parse_analysis_mode(mode_text);
    auto route = director_plan(question, schema_json, tools, kb, state);
    // Any Director failure falls back to the word lists: the command always answers.
    AnalysisRoute chosen = route ? std::move(*route) : classify_analysis_intent(question, schema_json);
    // Applying the mode after the choice makes it bind the fallback route as well as the
    // Director's.
    return apply_analysis_mode_override(std::move(chosen), mode);
}

}  // namespace korvu::llm
