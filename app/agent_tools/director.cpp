// The director's tools: child runs for the sub-goals of a goal, driven through
// the step executor (approval gate included), and one synthesis of their
// results. A child inherits the parent's need for a person's approval.
#include <algorithm>

#include <fmt/format.h>

#include "app/agent_tools/tool_frame.hpp"
#include "app/agentic/step_plan.hpp"
#include "app/llm/call.hpp"
#include "app/llm/routing.hpp"
#include "app/memory/agents/runs.hpp"
#include "app/records/llm_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "app/util/random.hpp"
#include "app/util/time.hpp"
#include "common/digest.hpp"
#include "common/text.hpp"

namespace korvu::tools {
namespace {

// Caps the executor calls made for one child, so a run that keeps reporting an unfinished status
// cannot hold the parent's step forever.
constexpr int kMaxChildCalls = 12;
// Applied to each child's result separately, so the synthesis prompt grows with the number of
// children and not with the size of their outputs.
constexpr std::size_t kChildResultChars = 800;

// Reads leniently: arguments that are not an object, a missing key or a value that is not an array
// give an empty list, and elements that are not strings are skipped. For example, ["a", 3, "b"]
// yields a and b. Both director tools treat the empty list as a missing argument.
std::vector<std::string> string_elements(const Json& args, const char* key) {
    std::vector<std::string> out;
    if (!args.is_object()) return out;
    auto it = args.find(key);
    if (it == args.end() || !it->is_array()) return out;
    for (const auto& e : *it)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// Builds the small payload texts for the run events in this code.
std::string compact(std::initializer_list<std::pair<const char*, Json>> items) {
    Json out = Json::object();
    for (const auto& [k, v] : items) out[k] = v;
    return to_json_text(out);
}

// An installed director hook gets the first say. If it is absent or gives no plan, the classifier
// decides from the sub-goal and the schema, so the child has a route either way.
AnalysisRoute plan_child(const ToolCall& call, const std::string& sub_goal) {
    const auto& director = agent_engine_hooks().director;
    if (director) {
        auto planned = director(*call.kb, call.states, sub_goal, call.schema_json);
        if (planned) return std::move(*planned);
    }
    return classify_analysis_intent(sub_goal, call.schema_json);
}

// One child: created, planned and driven until it completes, fails or waits
// for a person. Answers its id, or the error that fails the parent's step.
Result<std::string> run_child(const ToolCall& call, const std::string& sub_goal) {
    const KnowledgeBase& kb = *call.kb;
    // The random suffix tells apart siblings created in the same millisecond. Clamping the clock
    // at 0 keeps a minus sign out of the id should the system time lie before the epoch.
    const std::string child_id =
        fmt::format("arun_child_{}_{}_{}", call.run_id, std::max<std::int64_t>(unix_millis_now(), 0), random_hex(4));
    // The parent's flag goes both into the child's run row and into the step planner, so handing
    // work to a child does not drop the need for approval.
    const bool approval = call.run.require_human_approval != 0;
    const AnalysisRoute route = plan_child(call, sub_goal);

    // The run row is written before its events and steps. Failing to write it ends the child,
    // whereas the results of the event inserts are discarded, so a lost event does not stop the
    // run.
    if (auto r = insert_agent_run(kb, child_id, sub_goal, sha256_hex(call.schema_json), route.lane, approval); !r)
        return fail(error_to_string(r.error().message()));
    (void)insert_agent_event(kb, child_id, std::nullopt, "parent_run_id", compact({{"parent_run_id", call.run_id}}));

    // A child plans no sub-agents of its own: its route's sub-goals are dropped.
    AnalysisRoute child_route = route;
    child_route.subagent_goals.clear();
    // Steps are stored as pending before the first executor call, because execute_next_agent_step
    // is given the child's id and not this plan. A step that cannot be stored fails the child
    // before anything has run.
    for (const auto& step : plan_run_steps(sub_goal, call.schema_json, child_route, approval))
        if (auto r = upsert_agent_step(kb, child_id, step.step_index, step.title, step.tool_name, step.input_json,
                                       "pending", step.approval_required);
            !r)
            return fail(error_to_string(r.error().message()));
    // This list only feeds the run_created event. Entries that do not read as a planned tool call
    // are left out, and the steps to execute come from plan_run_steps above.
    Json planned = Json::array();
    for (const Json& p : child_route.planned_tools)
        if (auto read = planned_tool_call_from_value(p)) planned.push_back(read->tool);
    (void)insert_agent_event(kb, child_id, std::nullopt, "run_created",
                             compact({{"lane", child_route.lane}, {"planned_tools", planned}, {"parent_run_id", call.run_id}}));

    // Child steps go through the registry only: a director tool inside a
    // child is an unknown tool there.
    const AgentToolRunner runner = [](const AgentToolCall& c) { return dispatch_registry_tool(c); };
    // Each pass asks the executor for the next step. A failed run returns an error, completed and
    // waiting_approval leave the loop, and another status goes round again.
    for (int i = 0; i < kMaxChildCalls; ++i) {
        auto view = execute_next_agent_step(kb, runner, AgentModelCall{}, child_id, call.schema_json, call.states);
        if (!view) return fail(error_to_string(view.error().message()));
        // The error is taken from the first step marked failed, using its own message before the
        // run's last_error. If no step carries that status, the run-level message is reported
        // without a step index.
        if (view->status == "failed") {
            for (const auto& s : view->steps)
                if (s.status == "failed")
                    return fail(fmt::format("child run {} failed at step {}: {}", child_id, s.step_index,
                                            s.error_message.value_or(view->last_error.value_or(""))));
            return fail(fmt::format("child run {} failed: {}", child_id, view->last_error.value_or("")));
        }
        // Waiting for approval is not an error: the child's id is still returned and the parent
        // goes on to its next sub-goal.
        if (view->status == "completed" || view->status == "waiting_approval") break;
    }
    (void)insert_agent_event(kb, call.run_id, std::nullopt, "subagent_spawned",
                             compact({{"child_run_id", child_id}, {"sub_goal", sub_goal}}));
    // The subagent_spawned event written just above sits on the parent run, and
    // synthesize_subagents finds the child through it. A child that failed has returned earlier
    // and leaves no such event.
    return child_id;
}

}  // namespace

// Children run one after another in the order of the input, each driven by run_child before the
// next is created.
Result<ToolOutput> spawn_subagents(const ToolCall& call) {
    if (!call.kb) return fail(kb_missing_text());
    const std::string goal = goal_or_run_goal(call);
    const auto sub_goals = string_elements(call.input, "subagent_goals");
    if (sub_goals.empty()) return fail("director.spawn_subagents requires at least one subagent_goal");
    Json ids = Json::array();
    // The first child that fails ends the whole call, so later sub-goals are not started. Children
    // that ran before it keep their stored runs and their events on the parent.
    for (const auto& sub_goal : sub_goals) ids.push_back(KORVU_TRY(run_child(call, sub_goal)));
    Json out = Json::object();
    out["child_run_ids"] = ids;
    Json summary = Json::object();
    summary["spawned"] = ids.size();
    summary["child_run_ids"] = ids;
    summary["parent_goal"] = goal;
    return tool_output(out, call.tool_name, std::move(summary), 0.8,
                       "Director spawned and drove subagent runs to completion");
}

// Collects the child ids, turns each readable child into a text section and sends the sections to
// the model in a single request. It starts no runs itself.
Result<ToolOutput> synthesize_subagents(const ToolCall& call) {
    if (!call.kb) return fail(kb_missing_text());
    const KnowledgeBase& kb = *call.kb;
    const std::string goal = goal_or_run_goal(call);
    std::vector<std::string> child_ids;
    // A failure to list the events is not fatal: the ids stay empty and the child_run_ids argument
    // is tried next.
    if (auto events = list_agent_events(kb, call.run_id))
        for (const auto& e : *events) {
            if (e.event_type != "subagent_spawned") continue;
            Json payload = parse_outside_json_or_discarded(e.payload_json);
            // The type tests guard the get call, since a payload that could not be parsed is not
            // an object and a child_run_id that is not text would throw.
            if (payload.is_object() && payload.contains("child_run_id") && payload["child_run_id"].is_string())
                child_ids.push_back(payload["child_run_id"].get<std::string>());
        }
    // Recorded events take precedence; the argument is read only when they gave no id.
    if (child_ids.empty()) child_ids = string_elements(call.input, "child_run_ids");
    if (child_ids.empty()) return fail("director.synthesize: no child run IDs found");

    std::vector<std::string> sections;
    for (const auto& id : child_ids) {
        auto child = get_agent_run(kb, id);
        // Covers both a failed lookup and a run that does not exist. Such a child is left out, and
        // the call goes on as long as another one gives a section.
        if (!child || !*child) continue;
        std::string result = "{}";
        // Walks the listed steps backwards and takes the output of the last completed one. With
        // steps completed, completed, pending, the second step's output is used; a child with no
        // completed output keeps "{}".
        if (auto steps = list_agent_steps(kb, id))
            for (auto it = steps->rbegin(); it != steps->rend(); ++it)
                if (it->status == "completed" && it->output_json) {
                    result = *it->output_json;
                    break;
                }
        sections.push_back(fmt::format("Sub-goal: {}\nStatus: {}\nResult: {}", (*child)->goal, (*child)->status,
                                       take_chars(result, kChildResultChars)));
    }
    if (sections.empty()) return fail("No child results to synthesize");
    // Tested only once there is something to synthesize, so a call without children reports that
    // first, whether or not a model is configured.
    if (!call.states.llm) return fail("director.synthesize needs the LLM settings");

    llm::LlmCall request;
    request.config = call.states.llm->config->snapshot();
    request.system =
        "You are the Synthesizer (Critic) agent for Korvudb. Multiple sub-agents each answered a focused slice of the "
        "user's analytical goal. Combine their outputs into a single, coherent, concise analytical answer. Include key "
        "numbers, trends and insights. Do not repeat raw data verbatim — extract only what matters. Flag any "
        "contradictions between sub-agents if present.";
    request.messages.push_back(ChatMessage{
        "user", fmt::format("Original goal: {}\n\nSub-agent results:\n{}\n\nProvide a unified synthesis.", goal,
                            fmt::join(sections, "\n\n"))});
    request.operation = "director_synthesize";
    request.max_tokens = 2048;
    auto answer = llm::call_llm(*call.states.llm, request, &kb);
    if (!answer) return fail(answer.error().message());

    Json ids = child_ids;
    Json out = Json::object();
    out["synthesis"] = *answer;
    out["child_run_ids"] = ids;
    out["child_count"] = child_ids.size();
    Json summary = Json::object();
    summary["child_count"] = child_ids.size();
    summary["synthesis_chars"] = answer->size();
    return tool_output(out, call.tool_name, std::move(summary), 0.75,
                       "Director synthesized results from subagent runs via Critic LLM");
}

}  // namespace korvu::tools
