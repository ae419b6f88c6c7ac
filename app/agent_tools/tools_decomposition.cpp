// A complex analysis planned as steps, or planned and worked through; the
// LLM layer does the work (and guards the step queries it runs).
#include "app/agent_tools/tool_frame.hpp"
#include "app/llm/decomposition.hpp"
#include "app/records/llm_forms.hpp"
#include "app/state/llm_state.hpp"

namespace korvu::tools {
namespace {

// Asks the planner for a plan and hands its text back without running any of it.
Result<ToolOutput> decompose_analysis(const ToolCall& call) {
    // Both states are pointers that the planner call dereferences, so a call without either one
    // has to stop here.
    if (!call.states.app || !call.states.llm) return fail("decompose_analysis needs the application and LLM states");
    const std::string goal = goal_or_run_goal(call);
    auto plan = llm::llm_decompose_analysis(goal, call.schema_json, *call.states.app, *call.states.llm);
    if (!plan) return fail(plan.error().message());
    // The count is best effort. A plan that is not a JSON object, or has no "steps" array, leaves
    // it at 0 and the step still succeeds, because the plan text is returned unchanged either way.
    std::uint64_t steps = 0;
    Json parsed = parse_outside_json_or_discarded(*plan);
    if (parsed.is_object())
        if (auto it = parsed.find("steps"); it != parsed.end() && it->is_array()) steps = it->size();
    Json out = Json::object();
    out["plan_json"] = *plan;
    Json summary = Json::object();
    summary["plan_steps"] = steps;
    summary["produced_plan"] = true;
    return tool_output(out, call.tool_name, std::move(summary), 0.7, "Decomposition plan generated from schema-aware planner");
}

// Takes the goal and schema, not a plan, so a plan from decompose_analysis is not an input here.
// Steps that failed do not fail the tool; they show up in the summary, and an error is returned
// only when the whole execution gives one.
Result<ToolOutput> execute_decomposed_analysis(const ToolCall& call) {
    if (!call.states.app || !call.states.llm)
        return fail("execute_decomposed_analysis needs the application and LLM states");
    const std::string goal = goal_or_run_goal(call);
    auto result = llm::execute_decomposition_plan(goal, call.schema_json, *call.states.app, *call.states.llm);
    if (!result) return fail(result.error().message());
    // A status other than the words tested below goes into neither counter, so the two need not
    // add up to step_count. With statuses "ok", "failed" and some third word, the summary says 3
    // steps, 1 completed and 1 failed.
    std::uint64_t completed = 0, failed = 0;
    // The LLM layer marks a finished step "ok"; both words count as completed.
    for (const auto& s : result->steps) {
        if (s.status == "completed" || s.status == "ok") ++completed;
        else if (s.status == "failed") ++failed;
    }
    Json summary = Json::object();
    summary["step_count"] = static_cast<std::uint64_t>(result->steps.size());
    summary["completed_steps"] = completed;
    summary["failed_steps"] = failed;
    return tool_output(records::encode(*result), call.tool_name, std::move(summary), 0.65,
                       "Executed decomposition plan across stepwise sub-queries");
}

}  // namespace

// Both tools take the same inputs and differ in whether the steps are carried out.
void add_decomposition_tools(std::function<void(std::string, ToolArm)> add) {
    add("decompose_analysis", decompose_analysis);
    add("execute_decomposed_analysis", execute_decomposed_analysis);
}

}  // namespace korvu::tools
