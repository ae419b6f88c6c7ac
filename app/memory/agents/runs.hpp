#pragma once
// Agent runs in the knowledge base: the run, its steps, events, step artifacts
// and checkpoints. Each operation is one statement on a pooled connection; a
// sequence of calls is not atomic, so callers see each other's intermediate
// states. Text and JSON values are guarded by check_kb_payload_size before the
// statement runs, so an oversized value leaves the file unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/agents/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! A run with everything recorded under it: the view the agent commands return.
struct AgentRunDetail {
    AgentRunRow run{};
    std::vector<AgentStepRow> steps{};          //!< by step index
    std::vector<AgentEventRow> events{};        //!< by creation time
    std::vector<AgentStepArtifactRow> artifacts{};  //!< by step, attempt, creation time
};

//! A new run in status "planned"; an existing `run_id` fails on the key.
Result<void> insert_agent_run(const KnowledgeBase& kb, std::string_view run_id, std::string_view goal,
                              std::string_view schema_signature, std::string_view lane, bool require_human_approval);
//! The writes below, inside the caller's transaction.
Result<void> insert_agent_run(sqlite::Connection& conn, std::string_view run_id, std::string_view goal,
                              std::string_view schema_signature, std::string_view lane, bool require_human_approval);
Result<void> upsert_agent_step(sqlite::Connection& conn, std::string_view run_id, std::int64_t step_index,
                               std::string_view title, std::string_view tool_name, std::string_view input_json,
                               std::string_view status, bool approval_required);
Result<void> insert_agent_event(sqlite::Connection& conn, std::string_view run_id,
                                std::optional<std::int64_t> step_index, std::string_view event_type,
                                std::string_view payload_json);
Result<void> set_agent_run_context_bundle_hash(const KnowledgeBase& kb, std::string_view run_id,
                                               std::string_view context_bundle_hash);
//! Any status from any status; an absent `last_error` clears the stored one.
Result<void> update_agent_run_status(const KnowledgeBase& kb, std::string_view run_id, std::string_view status,
                                     const std::optional<std::string>& last_error);
Result<std::optional<AgentRunRow>> get_agent_run(const KnowledgeBase& kb, std::string_view run_id);

//! Creates step (`run_id`, `step_index`) unapproved, or rewrites its title,
//! tool, input, status and approval requirement, keeping output, error and
//! retry count. An approval covers the exact tool and input approved: when
//! either changes, the step loses its approval.
Result<void> upsert_agent_step(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                               std::string_view title, std::string_view tool_name, std::string_view input_json,
                               std::string_view status, bool approval_required);
//! An absent output keeps the stored one; an absent error clears it.
Result<void> update_agent_step_status(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                                      std::string_view status, const std::optional<std::string>& output_json,
                                      const std::optional<std::string>& error_message);
//! Re-arms every step at or above `from_step_index`: "pending", output and
//! error cleared, approval withdrawn where one is required.
Result<void> reset_agent_steps_from(const KnowledgeBase& kb, std::string_view run_id, std::int64_t from_step_index);
//! The lowest-numbered step in "pending" or "approved"; steps in any other
//! status are passed over.
Result<std::optional<AgentStepRow>> next_pending_agent_step(const KnowledgeBase& kb, std::string_view run_id);
Result<std::vector<AgentStepRow>> list_agent_steps(const KnowledgeBase& kb, std::string_view run_id);

//! Appends an event; run-level events carry no step index.
Result<void> insert_agent_event(const KnowledgeBase& kb, std::string_view run_id, std::optional<std::int64_t> step_index,
                                std::string_view event_type, std::string_view payload_json);
Result<std::vector<AgentEventRow>> list_agent_events(const KnowledgeBase& kb, std::string_view run_id);
Result<void> insert_agent_step_artifact(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                                        std::int64_t attempt_index, std::string_view phase,
                                        std::string_view payload_json);
Result<std::vector<AgentStepArtifactRow>> list_agent_step_artifacts(const KnowledgeBase& kb, std::string_view run_id);
Result<std::optional<AgentCheckpointRow>> get_agent_checkpoint(const KnowledgeBase& kb, std::string_view run_id,
                                                               std::int64_t checkpoint_id);

//! The run with its steps, events and artifacts, read in four statements.
//! Fails with "Agent run not found: <id>" when there is no such run (then no
//! steps are read), else with the display text of the first failing read.
Result<AgentRunDetail> load_agent_run_detail(const KnowledgeBase& kb, std::string_view run_id);

}  // namespace korvu
