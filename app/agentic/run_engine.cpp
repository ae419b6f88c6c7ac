/*
 * Starts agent runs and moves them forward one step per call, with all progress kept in the store.
 * Starting a run picks a route, records the context and writes the steps as pending. Each
 * execution takes the run's lock, clears steps left running, stops for failures or approvals,
 * claims one step, runs its tool, checks and stores the answer, and may let the model add steps.
 * The run's status is settled from its steps when none is left to run. Callers get the view read
 * back from the store, so repeated calls advance the run.
 */
#include "app/agentic/run_engine.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>

#include "app/agent_tools/registry/tool_registry.hpp"
#include "app/agentic/context_bundle.hpp"
#include "app/agentic/step_outputs.hpp"
#include "app/agentic/step_plan.hpp"
#include "app/llm/answers.hpp"
#include "app/llm/call.hpp"
#include "app/llm/director.hpp"
#include "app/memory/agents/control.hpp"
#include "app/memory/agents/runs.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/logging.hpp"
#include "app/records/record.hpp"
#include "app/state/llm_state.hpp"
#include "app/util/random.hpp"
#include "app/util/time.hpp"
#include "common/digest.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

// Limits the tool output quoted in the replan prompt, so a large query result does not fill the
// request.
constexpr std::size_t kReplanOutputBytes = 600;

// One mutex per run that a call is executing; entries go when unused.
class RunLocks {
public:
    // Callers for the same run get the same mutex as long as one of them holds the pointer. The
    // caller must keep that pointer for as long as it holds the lock, since the map has only a
    // weak reference and the mutex would otherwise be destroyed while locked.
    std::shared_ptr<std::mutex> for_run(const std::string& run_id) {
        std::lock_guard guard(mutex_);
        // Entries whose mutex is gone are swept on each call, so the map does not grow with the
        // number of runs ever executed.
        for (auto it = locks_.begin(); it != locks_.end();)
            it = it->second.expired() ? locks_.erase(it) : std::next(it);
        auto& weak = locks_[run_id];
        auto lock = weak.lock();
        // Reached for a run seen for the first time. The map's own mutex is held throughout, so
        // two callers cannot each create a mutex for one run.
        if (!lock) {
            lock = std::make_shared<std::mutex>();
            weak = lock;
        }
        return lock;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

// One instance for the whole process, created at first use; the step executor and the orphan sweep
// must share it to see each other's locks.
RunLocks& run_locks() {
    static RunLocks locks;
    return locks;
}

// A clock set before 1970 would give a negative time; it is raised to 0.
std::int64_t now_ms() { return std::max<std::int64_t>(unix_millis_now(), 0); }

// A store failure answers its own text, without the chain of causes.
template <class T>
Result<T> text_only(Result<T> r) {
    if (!r) return fail(r.error().message());
    // A void result has no value to move out, so the two cases need separate returns chosen at
    // compile time.
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}

// Limits the extra model call to tools that return query results or analysis; other tools go
// straight on to the next step.
bool triggers_replan(std::string_view tool) {
    return tool == "execute_query" || tool == "sample.representative" || tool == "execute_decomposed_analysis";
}

// After the claim, a failure leaves the step and the run "failed" with its
// text, so that the step can be retried rather than stay "running" forever.
Result<AgentRunView> fail_claimed(const KnowledgeBase& kb, const std::string& run_id, std::int64_t step_index,
                                  const std::string& text) {
    (void)update_agent_step_status(kb, run_id, step_index, "failed", std::nullopt, text);
    (void)update_agent_run_status(kb, run_id, "failed", text);
    // The status writes above are best effort, and the caller gets the original error even if they
    // fail as well.
    return fail(text);
}

AgentRunView view_of(AgentRunDetail detail) {
    return agent_run_view(detail.run, detail.steps, detail.events, detail.artifacts);
}

// With no step left to run, the run's status is what its steps say: a failed
// or rejected step keeps the run failed (with that step's error), a step that
// waits for a person keeps it waiting, and only a run whose steps all
// completed (or were skipped) is completed.
Result<void> settle_run_without_runnable_step(const KnowledgeBase& kb, const std::string& run_id) {
    auto steps = KORVU_TRY(text_only(list_agent_steps(kb, run_id)));
    // Both pointers refer into the steps vector, so it must stay unchanged until the status has
    // been written.
    const AgentStepRow* failed = nullptr;
    const AgentStepRow* waiting = nullptr;
    for (const auto& s : steps) {
        // The first match of each kind is kept. A failed step outranks a waiting one wherever they
        // stand: steps that are completed, waiting and failed leave the run failed.
        if (!failed && (s.status == "failed" || s.status == "rejected")) failed = &s;
        if (!waiting && s.status == "waiting_approval") waiting = &s;
    }
    if (failed) {
        std::string why = failed->error_message.value_or("");
        // An error text stored with the step is preferred; this wording is used only when the step
        // has none.
        if (why.empty())
            why = failed->status == "rejected" ? std::string("Step rejected by human reviewer")
                                               : fmt::format("Step {} failed", failed->step_index);
        return text_only(update_agent_run_status(kb, run_id, "failed", why));
    }
    if (waiting) return text_only(update_agent_run_status(kb, run_id, "waiting_approval", std::nullopt));
    // Only this branch writes the run_completed event, and it does so after the status, so a
    // failed status write leaves no event behind.
    KORVU_TRY_VOID(text_only(update_agent_run_status(kb, run_id, "completed", std::nullopt)));
    return text_only(insert_agent_event(kb, run_id, std::nullopt, "run_completed", "{}"));
}

// A step that failed, was rejected or waits for a person stops the run
// there: the steps after it never run around it.
Result<bool> run_is_stopped_at_a_step(const KnowledgeBase& kb, const std::string& run_id) {
    auto steps = KORVU_TRY(text_only(list_agent_steps(kb, run_id)));
    for (const auto& s : steps) {
        // The first step in the list that is not completed decides. With completed, failed,
        // pending the run is stopped; with completed, pending, failed it is not, and the pending
        // step may run.
        if (s.status == "completed") continue;
        return s.status == "failed" || s.status == "rejected" || s.status == "waiting_approval";
    }
    return false;
}

// Records the settings in force for this step. It is informative only: if the settings cannot be
// read or the event cannot be written, the step goes on.
void write_workspace_settings_event(const KnowledgeBase& kb, const std::string& run_id, std::int64_t step_index,
                                    const std::string& workspace_id) {
    auto settings = get_workspace_llm_settings(kb, workspace_id);
    if (!settings) return;
    Json payload = Json::object();
    payload["adapterId"] = settings->adapter_id;
    payload["accuracyMode"] = settings->accuracy_mode;
    payload["offline"] = settings->offline;
    (void)insert_agent_event(kb, run_id, step_index, "workspace_llm_settings", to_json_text(payload));
}

}  // namespace

// Returns a changeable reference to one shared object, so a replaced hook is seen by later
// callers. Until then tool calls fail with a clear text, while planning goes to the built-in
// director.
AgentEngineHooks& agent_engine_hooks() {
    static AgentEngineHooks hooks{
        [](const AgentToolCall& call) -> Result<AgentToolOutput> {
            return fail(fmt::format("Agent tool dispatch is not available in this build: {}", call.tool_name));
        },
        [](const KnowledgeBase& kb, const AgentCallStates& states, const std::string& goal,
           const std::string& schema_json) -> Result<AnalysisRoute> {
            if (!states.llm) return fail("Director planning needs the LLM settings");
            std::vector<llm::DirectorTool> tools;
            // The director gets name, risk tier and description of each registered tool, so the
            // list offered to the model follows the registry.
            for (const auto& tool : tool_registry()) tools.push_back({tool.name, tool.risk_tier, tool.description});
            return llm::director_plan(goal, schema_json, tools, &kb, *states.llm);
        },
    };
    return hooks;
}

// The returned function keeps a reference to the LLM state and the plain kb pointer, so both must
// outlive it.
AgentModelCall orchestrator_model(LlmState& llm, const KnowledgeBase* kb) {
    return [&llm, kb](const std::string& system, const std::string& user) -> Result<std::string> {
        llm::LlmCall call;
        // The configuration is read at each call and not when the function is made, so a settings
        // change applies to the next replan check.
        call.config = llm.config->snapshot();
        call.system = system;
        call.messages.push_back({"user", user});
        call.operation = "agent_replan_check";
        call.max_tokens = 512;
        call.json_mode = true;
        return llm::call_llm(llm, call, kb);
    };
}

// Loads the run with its steps, events and artifacts afresh, so what the caller sees is what was
// stored and not values held in memory.
Result<AgentRunView> load_agent_run_view(const KnowledgeBase& kb, std::string_view run_id) {
    auto detail = load_agent_run_detail(kb, run_id);
    if (!detail) return fail(detail.error().message());
    return view_of(std::move(*detail));
}

// The random part keeps two runs started in the same millisecond apart.
std::string new_agent_run_id() { return fmt::format("arun_{}_{}", now_ms(), random_hex(4)); }

// Plans a run without executing a step. The writes are separate, so an error part way leaves the
// rows written before it in the store.
Result<AgentRunView> start_agent_run(const KnowledgeBase& kb, const AgentDirector& director, const std::string& goal,
                                     const std::string& schema_json, bool require_human_approval,
                                     const AgentCallStates& states) {
    const std::string run_id = new_agent_run_id();
    const std::string signature = sha256_hex(schema_json);
    // A missing director and a failed one are handled alike: the route then comes from
    // classify_analysis_intent, so a run can start without a working model.
    Result<AnalysisRoute> directed = director ? director(kb, states, goal, schema_json) : fail("no director");
    AnalysisRoute route = directed ? std::move(*directed) : classify_analysis_intent(goal, schema_json);

    // The run row goes in first, because the context hash, the events and the steps that follow
    // are all stored under its id.
    KORVU_TRY_VOID(text_only(insert_agent_run(kb, run_id, goal, signature, route.lane, require_human_approval)));
    // No separate query is given, so snippets are retrieved for the goal itself, at most eight of
    // them.
    auto bundle = assemble_agent_context(kb, goal, std::nullopt, schema_json, 8);
    if (!bundle) return fail(bundle.error().message());
    const std::string hash = hash_context_bundle(*bundle);
    KORVU_TRY_VOID(text_only(set_agent_run_context_bundle_hash(kb, run_id, hash)));
    KORVU_TRY_VOID(text_only(
        insert_agent_event(kb, run_id, std::nullopt, "context_assembled", context_assembled_payload(*bundle, hash))));

    // Each step starts as pending with its input already written out as JSON, so a later call can
    // execute it from the store alone.
    for (const auto& step : plan_run_steps(goal, schema_json, route, require_human_approval))
        KORVU_TRY_VOID(text_only(upsert_agent_step(kb, run_id, step.step_index, step.title, step.tool_name,
                                                   step.input_json, "pending", step.approval_required)));

    // This list serves only the run_created event; the steps were already written above. A planned
    // call that cannot be read is left out of it without failing the run.
    Json planned = Json::array();
    for (const Json& call : route.planned_tools) {
        auto read = planned_tool_call_from_value(call);
        if (!read) continue;
        Json item = Json::object();
        item["tool"] = read->tool;
        item["rationale"] = read->rationale;
        item["input_overrides"] = read->input_overrides;
        planned.push_back(std::move(item));
    }
    Json created = Json::object();
    created["lane"] = route.lane;
    created["should_decompose"] = route.should_decompose;
    created["recommended_horizon"] = route.recommended_horizon;
    created["reasons"] = route.reasons;
    created["director_reasoning"] = route.director_reasoning;
    created["planned_tools"] = std::move(planned);
    // Only tells whether the route has subagent goals; the goals themselves are not part of the
    // event.
    created["spawn_subagents"] = !route.subagent_goals.empty();
    KORVU_TRY_VOID(text_only(insert_agent_event(kb, run_id, std::nullopt, "run_created", to_json_text(created))));
    return load_agent_run_view(kb, run_id);
}

// Asks the model whether the rest of the plan still fits, and stores extra steps after the
// completed one if so. It returns nothing and is advisory: no model, no answer, unreadable JSON or
// a failed write leaves the plan unchanged, and the finished step is not affected.
void run_replan_check(const KnowledgeBase& kb, const AgentModelCall& orchestrator, const AgentRunRow& run,
                      std::int64_t completed_step, const std::string& tool_name, const std::string& output_json,
                      const std::vector<std::string>& remaining_tools, const std::string& schema_json) {
    if (!orchestrator) return;
    static const std::string system =
        "You are the Orchestrator agent for Korvudb. After each tool completes you decide whether the remaining plan "
        "needs adjustment based on the observation.\n"
        "Output a single JSON object ONLY (no markdown):\n"
        "{\"replan\":false,\"reasoning\":\"...\",\"inject_steps\":[]}\n"
        "Populate inject_steps ONLY when replan=true, and keep it to 1-2 tools.\n"
        "Tool names must come from the Korvudb registry: generate_sql, validate_sql_plan, execute_query, sql.rewrite, "
        "profile.column, context.assemble, entity.resolve, metric.compute, decompose_analysis.\n"
        "ONLY set replan=true for clear failure signals: zero rows returned, SQL parse error, unknown column/table, or "
        "an explicit error in the output. Do not replan just because output is short.";
    std::string remaining;
    for (const auto& t : remaining_tools) remaining += (remaining.empty() ? "" : ", ") + t;
    // An explicit phrase instead of an empty list tells the model that nothing is planned after
    // this step.
    if (remaining.empty()) remaining = "(none \u2014 this was the last planned step)";
    std::string user = fmt::format("Goal: {}\nCompleted tool: {}\nOutput (truncated): {}\nRemaining steps: {}\n\nShould we replan?",
                                   run.goal, tool_name, take_bytes_on_boundary(output_json, kReplanOutputBytes),
                                   remaining);
    auto answer = orchestrator(system, user);
    if (!answer) return;
    // The answer passes two gates: it must contain a JSON object, and that object must decode as a
    // decision. Failing either ends the check quietly.
    auto parsed = llm::parse_llm_json_object(*answer);
    if (!parsed) return;
    auto decision = records::decode<ReplanDecision>(*parsed);
    if (!decision) return;
    // Only tools in the registry survive, whatever the model names. If it asks for execute_query
    // and an unknown tool, the first is kept and the second dropped.
    std::vector<PlannedToolCall> kept;
    for (auto& call : decision->inject_steps)
        if (find_registered_tool(call.tool)) kept.push_back(std::move(call));
    // Both conditions are needed: a list given with replan false is ignored, and so is replan true
    // when no known tool remains.
    if (!decision->replan || kept.empty()) return;
    const std::string& reasoning = decision->reasoning;

    std::vector<InjectedAgentStep> injected;
    // Injected steps follow the run's approval setting like planned ones, so a replan does not get
    // round a required approval.
    const bool gated = run.require_human_approval == 1;
    for (const auto& call : kept)
        injected.push_back({tool_step_title(call.tool), call.tool,
                            to_json_text(injected_step_input(call.tool, run.goal, schema_json)),
                            tool_step_needs_approval(call.tool, gated)});
    // The payload is built through a callback because the highest step index is supplied by the
    // store function that applies the plan. With a highest index of 5 and two kept calls,
    // new_max_index is 7.
    auto payload = [&](std::int64_t max_index) {
        Json items = Json::array();
        for (const auto& call : kept) items.push_back(records::encode(call));
        Json out = Json::object();
        out["reasoning"] = reasoning;
        out["injected"] = std::move(items);
        out["after_step"] = completed_step;
        out["new_max_index"] = max_index + static_cast<std::int64_t>(kept.size());
        return to_json_text(out);
    };
    // Steps and payload are handed over in one call; a failure is logged and goes no further,
    // since the completed step's result stands without the extra steps.
    if (auto applied = apply_agent_replan(kb, run.run_id, completed_step, injected, payload); !applied)
        KORVU_LOG_WARN("korvu_desktop::agentic", "replan: re-plan not applied — plan left as it was run_id={} error={}", run.run_id,
                     applied.error().message());
}

// Cleans up after an executor that ended in the middle of a step, and returns how many steps were
// marked failed. A store error ends the sweep, and runs handled before it stay changed.
Result<std::size_t> interrupt_orphaned_agent_steps(const KnowledgeBase& kb) {
    std::size_t failed = 0;
    for (const auto& run_id : KORVU_TRY(text_only(list_runs_with_running_steps(kb)))) {
        // A run whose lock is taken has a live executor here: its step runs.
        auto run_lock = run_locks().for_run(run_id);
        std::unique_lock guard(*run_lock, std::try_to_lock);
        // Failing the steps of a locked run would overwrite the status of work in progress, so
        // that run is skipped and not waited for.
        if (!guard.owns_lock()) continue;
        failed += KORVU_TRY(text_only(fail_running_agent_steps(kb, run_id, kInterruptedStepMessage)));
    }
    return failed;
}

// Performs at most one step per call. A tool that fails is not an error of this function: the
// failure is stored and the view is returned. Errors are returned for a missing run, for store
// failures, and for bad step input or output after the claim.
Result<AgentRunView> execute_next_agent_step(const KnowledgeBase& kb, const AgentToolRunner& run_tool,
                                             const AgentModelCall& orchestrator, const std::string& run_id,
                                             const std::string& schema_json, const AgentCallStates& states) {
    // Declared before the guard so that it is destroyed after it: the mutex is unlocked first and
    // may be freed only then.
    auto run_lock = run_locks().for_run(run_id);
    std::unique_lock guard(*run_lock, std::try_to_lock);
    // A second call for a busy run does not wait; it gets the current state at once, which may
    // show the step as running.
    if (!guard.owns_lock()) return load_agent_run_view(kb, run_id);

    auto run_read = get_agent_run(kb, run_id);
    if (!run_read) return fail(run_read.error().message());
    // Two levels are checked: the read itself may fail, or it may succeed and find no such run.
    if (!*run_read) return fail(fmt::format("Agent run not found: {}", run_id));
    const AgentRunRow run = std::move(**run_read);

    // With the run's lock held no executor of this process is inside one of
    // its steps, so a "running" step was left by a process that stopped.
    auto interrupted = fail_running_agent_steps(kb, run_id, kInterruptedStepMessage);
    if (!interrupted) return fail(interrupted.error().message());
    // The interrupted steps are now failed, and this call ends there, so the caller sees the
    // failure before anything else is run.
    if (*interrupted > 0) return load_agent_run_view(kb, run_id);

    // Checked before looking for a pending step. With completed, failed, pending the third step
    // would otherwise be picked up; here the run's status is set again from its steps and nothing
    // runs.
    if (KORVU_TRY(run_is_stopped_at_a_step(kb, run_id))) {
        KORVU_TRY_VOID(settle_run_without_runnable_step(kb, run_id));
        return load_agent_run_view(kb, run_id);
    }
    auto next = next_pending_agent_step(kb, run_id);
    if (!next) return fail(next.error().message());
    // No step is left to run, so the steps decide the final status; this covers a run that was not
    // settled when its last step ended.
    if (!*next) {
        KORVU_TRY_VOID(settle_run_without_runnable_step(kb, run_id));
        return load_agent_run_view(kb, run_id);
    }
    const AgentStepRow step = std::move(**next);
    // The tool is not touched before approval. Step and run are both marked as waiting, and later
    // calls stop at the check above until the step's status changes.
    if (step.approval_required == 1 && step.approved == 0) {
        KORVU_TRY_VOID(text_only(update_agent_step_status(kb, run_id, step.step_index, "waiting_approval", std::nullopt,
                                                          std::nullopt)));
        KORVU_TRY_VOID(text_only(update_agent_run_status(kb, run_id, "waiting_approval", std::nullopt)));
        KORVU_TRY_VOID(text_only(insert_agent_event(kb, run_id, step.step_index, "step_waiting_approval", "{}")));
        return load_agent_run_view(kb, run_id);
    }

    // The claim moves the step to "running" only from an executable status, so
    // a step is never run twice even by callers outside this process.
    auto claimed = claim_agent_step(kb, run_id, step.step_index);
    if (!claimed) return fail(claimed.error().message());
    // Another caller took the step between the read and the claim, so this call leaves it alone
    // and reports the current state.
    if (!*claimed) return load_agent_run_view(kb, run_id);
    const auto index = step.step_index;
    // From here the step is marked running, so an early return must go through fail_claimed until
    // its final status is written; a plain return would leave it running until the next call fails
    // it as interrupted.
    if (auto r = update_agent_run_status(kb, run_id, "running", std::nullopt); !r)
        return fail_claimed(kb, run_id, index, r.error().message());

    auto workspace = get_active_workspace_id(kb);
    if (!workspace) return fail_claimed(kb, run_id, index, workspace.error().message());
    write_workspace_settings_event(kb, run_id, index, *workspace);

    auto input_read = parse_outside_json(step.input_json);
    if (!input_read)
        return fail_claimed(kb, run_id, index,
                            fmt::format("Invalid step input JSON: {}", input_read.error().message()));
    Json input = std::move(*input_read);
    // Artifacts carry the attempt number: the first run writes 0, and a step with a retry count of
    // 2 writes 2. A negative stored count is treated as 0.
    const std::int64_t attempt = std::max<std::int64_t>(step.retry_count, 0);
    Json started = Json::object();
    started["tool"] = step.tool_name;
    started["input"] = input;
    started["status"] = "running";
    started["rationale"] = "Agent step started with persisted planner input";
    started["confidence"] = 0.5;
    // The input is stored before the tool starts, so there is a record of what was attempted even
    // if the process stops during the call.
    if (auto r = insert_agent_step_artifact(kb, run_id, index, attempt, "input", to_json_text(started)); !r)
        return fail_claimed(kb, run_id, index, r.error().message());

    // The arguments go by position. The approval flag is true only for a step that required
    // approval and received it; a step that needs none passes false.
    AgentToolCall call{step.tool_name, run_id, schema_json, input, run,
                       step.approval_required == 1 && step.approved == 1, &kb, states};
    // The clock is read directly around the tool call, so the span measures the tool and not the
    // store writes before and after it.
    const std::int64_t started_ms = now_ms();
    // Without a runner the step fails like one whose tool returned an error, and takes the same
    // path below.
    auto result = run_tool ? run_tool(call) : Result<AgentToolOutput>(fail("no tool runner"));
    const std::int64_t finished_ms = now_ms();
    // The span is written for success and failure alike, with error set to null on success. Its
    // insert result is ignored, as tracing must not change the outcome of the step.
    Json span = Json::object();
    span["tool"] = step.tool_name;
    span["ok"] = result.has_value();
    span["error"] = result ? Json(nullptr) : Json(result.error().message());
    span["step_index"] = index;
    (void)insert_agent_trace_span(kb, run_id, index, step.tool_name, started_ms, finished_ms,
                                  finished_ms - started_ms, to_json_text(span));

    if (!result) {
        const std::string text = result.error().message();
        // The step and run statuses are written before the artifact and the event, so an error in
        // those later writes cannot leave the step running.
        KORVU_TRY_VOID(text_only(update_agent_step_status(kb, run_id, index, "failed", std::nullopt, text)));
        KORVU_TRY_VOID(text_only(update_agent_run_status(kb, run_id, "failed", text)));
        Json error_artifact = Json::object();
        error_artifact["tool"] = step.tool_name;
        error_artifact["summary"] = Json{{"error", text}};
        error_artifact["rationale"] = "Step execution failed and requires retry or intervention";
        summarize_agent_run(step.tool_name, false, error_artifact);
        KORVU_TRY_VOID(text_only(insert_agent_step_artifact(kb, run_id, index, attempt, "error", to_json_text(error_artifact))));
        Json failed = Json::object();
        failed["tool"] = step.tool_name;
        failed["error"] = text;
        KORVU_TRY_VOID(text_only(insert_agent_event(kb, run_id, index, "step_failed", to_json_text(failed))));
        return load_agent_run_view(kb, run_id);
    }

    // The tool has succeeded here, but the step counts as completed only if its output is readable
    // JSON that also meets the registered contract; otherwise it is marked failed, although the
    // trace span says ok.
    auto output_read = parse_outside_json(result->output_json);
    if (!output_read)
        return fail_claimed(kb, run_id, index,
                            fmt::format("Step output is not valid JSON: {}", output_read.error().message()));
    Json output = std::move(*output_read);
    // Tools outside the registry (the director's, document retrieval) have no
    // output contract to hold them to.
    if (find_registered_tool(step.tool_name)) {
        if (auto valid = validate_with_registered_schema(step.tool_name, output); !valid)
            return fail_claimed(kb, run_id, index,
                                fmt::format("Structured output validation failed: {}", valid.error().message()));
    }
    // The artifact stores the envelope with its summary, while the step row below keeps the tool's
    // full output text.
    Json envelope = result->envelope;
    summarize_agent_run(step.tool_name, true, envelope);
    // Status and output go in with one call, so a step marked completed has its output with it.
    if (auto r = update_agent_step_status(kb, run_id, index, "completed", result->output_json, std::nullopt); !r)
        return fail_claimed(kb, run_id, index, r.error().message());
    // The step is already stored as completed, so an error is returned directly; fail_claimed
    // would turn finished work into a failed step.
    if (auto r = insert_agent_step_artifact(kb, run_id, index, attempt, "output", to_json_text(envelope)); !r)
        return fail(r.error().message());
    Json completed = Json::object();
    completed["tool"] = step.tool_name;
    KORVU_TRY_VOID(text_only(insert_agent_event(kb, run_id, index, "step_completed", to_json_text(completed))));

    // Collected before the replan check, so the model sees the plan as it stood when the tool
    // finished. Approved steps still have to run and are listed with the pending ones.
    std::vector<std::string> remaining;
    if (auto steps = list_agent_steps(kb, run_id))
        for (const auto& s : *steps)
            if (s.status == "pending" || s.status == "approved") remaining.push_back(s.tool_name);
    // Reached only after a successful tool call; a failed step returned earlier and leads to no
    // replan.
    if (triggers_replan(step.tool_name))
        run_replan_check(kb, orchestrator, run, index, step.tool_name, result->output_json, remaining, schema_json);

    // Read again after the check, because steps added by it count: a run whose last planned step
    // just ended stays open if the model added another.
    auto after = next_pending_agent_step(kb, run_id);
    if (!after) return fail(after.error().message());
    if (!*after) {
        KORVU_TRY_VOID(settle_run_without_runnable_step(kb, run_id));
    } else {
        // The run stays "running" between calls while steps remain, even though no tool is active
        // until the next call. A next step that needs approval is marked as waiting by that call
        // and not here.
        KORVU_TRY_VOID(text_only(update_agent_run_status(kb, run_id, "running", std::nullopt)));
    }
    return load_agent_run_view(kb, run_id);
}

}  // namespace korvu
