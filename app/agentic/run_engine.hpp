#pragma once
// Agent runs: starting a run (route, context bundle, planned steps) and
// advancing it one step per call through the approval gate, the tool, the
// output check and the Orchestrator's re-plan check.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/llm/routing.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/agents/rows.hpp"
#include "app/records/agent_forms.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct AppState;
struct LlmState;
class CredentialStore;

//! The managed states a command hands the engine, passed on to the director
//! and to the tools (any may be null in callers without them).
struct AgentCallStates {
    std::shared_ptr<AppState> app;
    std::shared_ptr<LlmState> llm;
    std::shared_ptr<CredentialStore> credentials;  //!< where sink secrets of published assets are read
};

//! One tool call of a step.
struct AgentToolCall {
    std::string tool_name;
    std::string run_id;
    std::string schema_json;
    Json input;
    AgentRunRow run;
    bool approved_by_person = false;  //!< the step passed the gate with a person's approval
    const KnowledgeBase* kb = nullptr;
    AgentCallStates states;
};

//! What a tool answers: its output object as compact JSON text and a small
//! result object (`tool`, `summary`, `confidence`, `rationale`).
struct AgentToolOutput {
    std::string output_json;
    Json envelope;
};

using AgentToolRunner = std::function<Result<AgentToolOutput>(const AgentToolCall&)>;
//! The Orchestrator model: system text and user text in, answer text out.
using AgentModelCall = std::function<Result<std::string>(const std::string& system, const std::string& user)>;
//! The director's route for a goal over a schema; a failure falls back to the
//! word-list classifier.
using AgentDirector = std::function<Result<AnalysisRoute>(const KnowledgeBase& kb, const AgentCallStates& states,
                                                           const std::string& goal, const std::string& schema_json)>;

//! What the engine calls out to. The commands take these from
//! `agent_engine_hooks()`, which the start-up code fills in.
struct AgentEngineHooks {
    AgentToolRunner run_tool;
    AgentDirector director;
};

//! The process-wide hooks. The director asks the Director model over the
//! registry's tools; until the start-up wires a tool dispatcher, every tool
//! answers that tool dispatch is not available in this build.
AgentEngineHooks& agent_engine_hooks();

//! The Orchestrator through the configured LLM (operation "agent_replan_check",
//! 512 tokens, JSON mode).
AgentModelCall orchestrator_model(LlmState& llm, const KnowledgeBase* kb);

//! The run view of a stored run ("Agent run not found: <id>").
Result<AgentRunView> load_agent_run_view(const KnowledgeBase& kb, std::string_view run_id);

//! "arun_<unix ms>_<8 random hex digits>".
std::string new_agent_run_id();

Result<AgentRunView> start_agent_run(const KnowledgeBase& kb, const AgentDirector& director, const std::string& goal,
                                     const std::string& schema_json, bool require_human_approval,
                                     const AgentCallStates& states = {});

//! The error of a step that was "running" when the process ended.
inline constexpr std::string_view kInterruptedStepMessage = "Interrupted: the application stopped during this step";

//! Fails every step left "running" that no executor of this process holds
//! (the process that ran it was killed or crashed), and its run with it, so
//! that the run stops at that step and the step can be retried. Answers how
//! many steps were failed.
Result<std::size_t> interrupt_orphaned_agent_steps(const KnowledgeBase& kb);

//! Advances the run by at most one step. Calls for one run are serialised: a
//! call that finds another one running for the same run answers the view. A
//! step it finds "running" was left by an earlier process: it is failed as
//! interrupted and the call answers the failed run without going on.
Result<AgentRunView> execute_next_agent_step(const KnowledgeBase& kb, const AgentToolRunner& run_tool,
                                             const AgentModelCall& orchestrator, const std::string& run_id,
                                             const std::string& schema_json, const AgentCallStates& states = {});

//! The re-plan check after a query-producing step; never fails the caller.
void run_replan_check(const KnowledgeBase& kb, const AgentModelCall& orchestrator, const AgentRunRow& run,
                      std::int64_t completed_step, const std::string& tool_name, const std::string& output_json,
                      const std::vector<std::string>& remaining_tools, const std::string& schema_json);

}  // namespace korvu
