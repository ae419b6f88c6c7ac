/*
 * Joins the flat stored rows of one agent run into a nested view that owns its own copies,
 * matching artifacts to steps by step index alone, so the caller must pass rows of a single run.
 */
#include "app/records/agent_forms.hpp"

namespace korvu {

AgentRunView agent_run_view(const AgentRunRow& run, const std::vector<AgentStepRow>& steps,
                            const std::vector<AgentEventRow>& events,
                            const std::vector<AgentStepArtifactRow>& artifacts) {
    AgentRunView view;
    view.run_id = run.run_id;
    view.goal = run.goal;
    view.schema_signature = run.schema_signature;
    view.lane = run.lane;
    view.status = run.status;
    view.require_human_approval = run.require_human_approval == 1;
    view.last_error = run.last_error;
    view.context_bundle_hash = run.context_bundle_hash;
    view.created_at = run.created_at;
    view.updated_at = run.updated_at;
    view.steps.reserve(steps.size());
    for (const auto& s : steps) {
        AgentStepView step;
        step.step_index = s.step_index;
        step.title = s.title;
        step.tool_name = s.tool_name;
        step.input_json = s.input_json;
        step.output_json = s.output_json;
        step.status = s.status;
        step.approval_required = s.approval_required == 1;
        step.approved = s.approved == 1;
        step.retry_count = s.retry_count;
        step.error_message = s.error_message;
        // Scans the whole list for each step: with steps 0 and 1 and artifacts at 1, 1 and 4, step
        // 0 gets none, step 1 gets two, and the one at 4 is dropped.
        for (const auto& a : artifacts)
            if (a.step_index == s.step_index)
                step.artifacts.push_back({a.attempt_index, a.phase, a.payload_json, a.created_at});
        step.created_at = s.created_at;
        step.updated_at = s.updated_at;
        view.steps.push_back(std::move(step));
    }
    view.events.reserve(events.size());
    // Values are matched by position to the fields of `AgentEventView`; the last three are
    // strings, so a swapped order would still compile.
    for (const auto& e : events) view.events.push_back({e.step_index, e.event_type, e.payload_json, e.created_at});
    return view;
}

}  // namespace korvu
