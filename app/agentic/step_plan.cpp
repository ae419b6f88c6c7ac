/*
 * Builds the ordered list of steps a run starts with, each with its input fixed as JSON text, and
 * answers title and approval questions about single tools. The route is tested in a set order and
 * the first lane that applies returns at once, so sub-goals hide planned tools, and planned tools
 * hide decomposition. Planned tools take title and approval from the lookup functions, while the
 * other lanes set both themselves. Step indices start at 1 and rise by one.
 */
#include "app/agentic/step_plan.hpp"

#include <algorithm>
#include <array>

#include "app/agent_tools/registry/tool_registry.hpp"

namespace korvu {
namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The braces must follow the member order of PlannedStep, where the index comes after the input
// text, although it is the first argument here.
PlannedStep step(std::int64_t index, std::string title, std::string tool, const Json& input, bool approval) {
    return {std::move(title), std::move(tool), to_json_text(input), index, approval};
}

}  // namespace

std::string tool_step_title(std::string_view tool_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTitles{{
        {"generate_sql", "Generate SQL"},
        {"validate_sql_plan", "Validate SQL plan"},
        {"execute_query", "Execute query"},
        {"decompose_analysis", "Decompose analysis"},
        {"execute_decomposed_analysis", "Execute decomposition plan"},
        {"context.assemble", "Assemble context"},
        {"profile.column", "Profile column"},
        {"sql.rewrite", "Rewrite SQL"},
        {"sql.explain_plan", "Explain SQL plan"},
        {"entity.resolve", "Resolve entity"},
        {"metric.compute", "Compute metric"},
        {"metric.validate", "Validate metric"},
        {"sample.representative", "Sample data"},
        {"director.spawn_subagents", "Spawn subagents"},
        {"director.synthesize", "Synthesize results"},
    }};
    for (const auto& [name, title] : kTitles)
        if (name == tool_name) return std::string(title);
    // Tools without an entry get their own name with the separators as spaces: audit.emit becomes
    // "audit emit", with the case unchanged.
    std::string out(tool_name);
    std::replace(out.begin(), out.end(), '.', ' ');
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

bool tool_step_needs_approval(std::string_view tool_name, bool require_human_approval) {
    if (!require_human_approval) return false;
    // These names wait for approval without asking the registry; a tool that is neither named here
    // nor known to the registry does not wait.
    if (one_of(tool_name, {"audit.emit", "run.submit", "publish.push_batch"})) return true;
    const RegisteredTool* tool = find_registered_tool(tool_name);
    return tool && tool->approval_default;
}

Json injected_step_input(std::string_view tool_name, std::string_view goal, std::string_view schema_json) {
    Json input = Json::object();
    // The two lists overlap but differ: generate_sql gets both members,
    // execute_decomposed_analysis the goal only, sql.rewrite the schema only, and execute_query an
    // empty object.
    if (one_of(tool_name, {"generate_sql", "context.assemble", "decompose_analysis", "execute_decomposed_analysis"}))
        input["goal"] = std::string(goal);
    if (one_of(tool_name, {"generate_sql", "context.assemble", "decompose_analysis", "sql.rewrite", "profile.column",
                           "sql.explain_plan", "validate_sql_plan"}))
        input["schema_json"] = std::string(schema_json);
    return input;
}

std::vector<PlannedStep> plan_run_steps(std::string_view goal, std::string_view schema_json, const AnalysisRoute& route,
                                        bool require_human_approval) {
    std::vector<PlannedStep> steps;
    const std::string g(goal), s(schema_json), lane(route.lane);
    if (!route.subagent_goals.empty()) {
        Json spawn = {{"goal", g}, {"schema_json", s}, {"subagent_goals", route.subagent_goals}};
        // No child run exists yet when the plan is laid down, so the list starts empty.
        Json synth = {{"goal", g}, {"child_run_ids", Json::array()}};
        steps.push_back(step(1, "Spawn subagents", "director.spawn_subagents", spawn, require_human_approval));
        steps.push_back(step(2, "Synthesize results", "director.synthesize", synth, require_human_approval));
        return steps;
    }
    if (!route.planned_tools.empty()) {
        std::int64_t index = 0;
        for (const Json& call : route.planned_tools) {
            std::string tool;
            // On a value that is not an object, find returns end(), so it can run ahead of the
            // is_object test. Such an entry still yields a step, which keeps the indices without
            // gaps.
            if (auto it = call.find("tool"); call.is_object() && it != call.end() && it->is_string())
                tool = it->get<std::string>();
            Json input = Json::object();
            if (auto it = call.find("input_overrides"); call.is_object() && it != call.end() && it->is_object())
                input = *it;
            // Values from input_overrides win; the run's goal, schema and lane only fill members
            // that are absent.
            if (one_of(tool, {"generate_sql", "context.assemble", "decompose_analysis", "execute_decomposed_analysis"}) &&
                !input.contains("goal"))
                input["goal"] = g;
            if (one_of(tool, {"generate_sql", "sql.rewrite", "profile.column", "context.assemble", "sql.explain_plan",
                              "validate_sql_plan", "decompose_analysis"}) &&
                !input.contains("schema_json"))
                input["schema_json"] = s;
            if (tool == "generate_sql" && !input.contains("lane")) input["lane"] = lane;
            steps.push_back(step(++index, tool_step_title(tool), tool, input,
                                 tool_step_needs_approval(tool, require_human_approval)));
        }
        return steps;
    }
    Json lane_input = {{"goal", g}, {"schema_json", s}, {"lane", lane}};
    if (route.should_decompose) {
        steps.push_back(step(1, "Generate decomposition plan", "decompose_analysis", lane_input, require_human_approval));
        steps.push_back(step(2, "Execute decomposition plan", "execute_decomposed_analysis", lane_input,
                             require_human_approval));
        return steps;
    }
    steps.push_back(step(1, "Generate SQL", "generate_sql", lane_input, require_human_approval));
    // Neither this input nor the next holds SQL, since none has been generated at this point. Both
    // steps are planned without approval even when the run requires it; the approval sits on the
    // generating step.
    steps.push_back(step(2, "Validate SQL", "validate_sql_plan", Json{{"schema_json", s}}, false));
    steps.push_back(step(3, "Execute query", "execute_query", Json::object(), false));
    return steps;
}

}  // namespace korvu
