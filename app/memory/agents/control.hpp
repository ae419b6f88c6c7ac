#pragma once
// Agent runs, continued: the run list, trace spans, checkpoints, the claim of
// a step by the executor, and the steering writes. Each steering operation and
// each re-plan is one transaction, so a refused write (an oversized event, a
// missing checkpoint) leaves the run exactly as it was.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/agents/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! Newest first; `limit` as given.
Result<std::vector<AgentRunRow>> list_agent_runs(const KnowledgeBase& kb, std::int64_t limit);

Result<void> insert_agent_trace_span(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                                     std::string_view tool_name, std::int64_t started_at_ms,
                                     std::int64_t finished_at_ms, std::int64_t duration_ms,
                                     std::string_view payload_json);
//! Newest first (by id); `limit` as given.
Result<std::vector<AgentTraceSpanRow>> list_agent_trace_spans(const KnowledgeBase& kb, std::string_view run_id,
                                                              std::int64_t limit);

//! Moves the step from "pending"/"approved" to "running" (output and error
//! cleared); false when another caller took it first.
Result<bool> claim_agent_step(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index);

//! The runs that have a step in "running", in run-id order.
Result<std::vector<std::string>> list_runs_with_running_steps(const KnowledgeBase& kb);

//! Fails every "running" step of the run with `text` as its error (output
//! cleared), fails the run with the same text and appends one "step_failed"
//! per step, in one transaction. Answers how many steps it failed (0 leaves
//! the run untouched).
Result<std::size_t> fail_running_agent_steps(const KnowledgeBase& kb, std::string_view run_id, std::string_view text);

//! Newest first; `limit` as given.
Result<std::vector<AgentCheckpointRow>> list_agent_checkpoints(const KnowledgeBase& kb, std::string_view run_id,
                                                               std::int64_t limit);
//! The new checkpoint's id; the guard checks snapshot, then note.
Result<std::int64_t> insert_agent_checkpoint(const KnowledgeBase& kb, std::string_view run_id, std::string_view name,
                                             std::int64_t step_index, const std::optional<std::string>& note,
                                             std::string_view snapshot_json);

//! Approves or rejects a step that waits for approval, appends the decision
//! and moves the run ("running", or "failed" with "Step rejected by human
//! reviewer"). Fails with "Agent run not found: <id>" or "Step <n> is not
//! waiting for approval", writing nothing.
Result<void> decide_agent_step(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                               bool approved);

//! Re-arms one step (retry count + 1, error cleared), restarts the run and
//! appends "step_retry_requested".
Result<void> retry_agent_step_in_run(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index);

//! Re-arms every step from the larger of `step_index` and the run's first
//! step, restarts the run and appends "run_replay_requested".
Result<void> replay_agent_run_from(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index);

//! Re-arms every step from the checkpoint's step (at least 1); "Checkpoint
//! not found: <id>" for a checkpoint of no such run.
Result<void> rewind_agent_run_to_checkpoint(const KnowledgeBase& kb, std::string_view run_id,
                                            std::int64_t checkpoint_id);

//! Rewrites a step's title and/or input (a new input withdraws its approval,
//! with or without the reset), re-arms it and, with `reset_from_step`, every
//! later step; restarts the run and appends "step_plan_edited".
Result<void> edit_agent_step(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                             const std::optional<std::string>& title, const std::optional<std::string>& input_json,
                             bool reset_from_step);

//! A step written by re-planning.
struct InjectedAgentStep {
    std::string title;
    std::string tool_name;
    std::string input_json;
    bool approval_required = false;
};

//! Moves every "pending"/"approved" step after `after_step` back by the
//! number of injected steps (whole rows: status, output, artifacts; approvals
//! that are required are asked again), writes the injected steps right after
//! `after_step` and appends "replan_triggered" with `event_payload`, all in
//! one transaction. Returns the highest step index before the re-plan.
Result<std::int64_t> apply_agent_replan(const KnowledgeBase& kb, std::string_view run_id, std::int64_t after_step,
                                        const std::vector<InjectedAgentStep>& injected,
                                        const std::function<std::string(std::int64_t max_index)>& event_payload);

}  // namespace korvu
