/*
 * Turns result rows of the agent-run and reasoning-trace tables into plain structs. A query hands
 * a sqlite::Row to a struct's from_row, which passes its own type to sqlite::read_fields; the
 * columns come from that struct's fields() list. runs.cpp also generates the run and step SELECT
 * lists from these types through column_list, while its other SELECTs are written by hand and must
 * be kept in step with the structs. Members declared std::optional stand for columns that may be
 * NULL. The structs own their text and hold no connection, so a row can outlive the query that
 * produced it.
 */
#pragma once
// Agent runs: the run, its steps, artifacts, checkpoints, events, trace spans, and the agent policies.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! A row of `agent_runs`.
struct AgentRunRow {
    std::string run_id{};
    std::string goal{};
    std::string schema_signature{};
    std::string lane{};
    // Starts as "planned" on insert and is then overwritten with whatever text
    // update_agent_run_status receives; no transition is checked.
    std::string status{};
    // An integer flag written from a bool by insert_agent_run, so code that tests it should
    // compare with zero.
    std::int64_t require_human_approval{};
    // Replaced on every status update, so it describes the latest update and not the history; a
    // status change without an error empties it.
    std::optional<std::string> last_error{};
    // Not part of the insert; it is filled by a separate call after the run exists, so readers
    // must cope with a run that has none yet.
    std::optional<std::string> context_bundle_hash{};
    std::string created_at{};
    std::string updated_at{};

    // The one list that ties members to column names. A member added to the struct but left out
    // here is never read and keeps its default value, and for this type the generated SELECT would
    // not ask for it either.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AgentRunRow, run_id),
            KORVU_FIELD(AgentRunRow, goal),
            KORVU_FIELD(AgentRunRow, schema_signature),
            KORVU_FIELD(AgentRunRow, lane),
            KORVU_FIELD(AgentRunRow, status),
            KORVU_FIELD(AgentRunRow, require_human_approval),
            KORVU_FIELD(AgentRunRow, last_error),
            KORVU_FIELD(AgentRunRow, context_bundle_hash),
            KORVU_FIELD(AgentRunRow, created_at),
            KORVU_FIELD(AgentRunRow, updated_at)
        };
    }
    // Returns a Result so that a failed read reaches the caller as an error instead of as a partly
    // filled row.
    static Result<AgentRunRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AgentRunRow>(row); }
};

//! A row of `agent_steps`.
struct AgentStepRow {
    std::string run_id{};
    // Forms the step's key together with run_id; upsert_agent_step relies on that pair being
    // unique for its conflict clause. It also sets the execution order, lowest first.
    std::int64_t step_index{};
    std::string title{};
    std::string tool_name{};
    // Compared as plain text when a step is rewritten, so the same JSON with different spacing or
    // key order counts as a different input and costs the step its approval.
    std::string input_json{};
    // NULL until an output is stored. Later status updates without an output leave it in place,
    // and only reset_agent_steps_from empties it again.
    std::optional<std::string> output_json{};
    std::string status{};
    // Says whether approval is needed, while `approved` says whether it was given; the two are
    // separate from `status`, which can itself be "approved".
    std::int64_t approval_required{};
    std::int64_t approved{};
    // Kept across rewrites and resets of the step, so re-arming a step does not start this count
    // again.
    std::int64_t retry_count{};
    std::optional<std::string> error_message{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AgentStepRow, run_id),
            KORVU_FIELD(AgentStepRow, step_index),
            KORVU_FIELD(AgentStepRow, title),
            KORVU_FIELD(AgentStepRow, tool_name),
            KORVU_FIELD(AgentStepRow, input_json),
            KORVU_FIELD(AgentStepRow, output_json),
            KORVU_FIELD(AgentStepRow, status),
            KORVU_FIELD(AgentStepRow, approval_required),
            KORVU_FIELD(AgentStepRow, approved),
            KORVU_FIELD(AgentStepRow, retry_count),
            KORVU_FIELD(AgentStepRow, error_message),
            KORVU_FIELD(AgentStepRow, created_at),
            KORVU_FIELD(AgentStepRow, updated_at)
        };
    }
    static Result<AgentStepRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AgentStepRow>(row); }
};

//! A row of `agent_step_artifacts`.
struct AgentStepArtifactRow {
    std::string run_id{};
    std::int64_t step_index{};
    // Separates repeated attempts at one step; artifacts are listed by step, then attempt, then
    // creation time.
    std::int64_t attempt_index{};
    std::string phase{};
    std::string payload_json{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AgentStepArtifactRow, run_id),
            KORVU_FIELD(AgentStepArtifactRow, step_index),
            KORVU_FIELD(AgentStepArtifactRow, attempt_index),
            KORVU_FIELD(AgentStepArtifactRow, phase),
            KORVU_FIELD(AgentStepArtifactRow, payload_json),
            KORVU_FIELD(AgentStepArtifactRow, created_at)
        };
    }
    static Result<AgentStepArtifactRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AgentStepArtifactRow>(row); }
};

//! A row of `agent_checkpoints`.
struct AgentCheckpointRow {
    // Looked up together with run_id, so an id belonging to another run yields no row.
    std::int64_t id{};
    std::string run_id{};
    std::string name{};
    std::int64_t step_index{};
    std::optional<std::string> note{};
    std::string snapshot_json{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AgentCheckpointRow, id),
            KORVU_FIELD(AgentCheckpointRow, run_id),
            KORVU_FIELD(AgentCheckpointRow, name),
            KORVU_FIELD(AgentCheckpointRow, step_index),
            KORVU_FIELD(AgentCheckpointRow, note),
            KORVU_FIELD(AgentCheckpointRow, snapshot_json),
            KORVU_FIELD(AgentCheckpointRow, created_at)
        };
    }
    static Result<AgentCheckpointRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AgentCheckpointRow>(row); }
};

//! A row of `agent_events`.
struct AgentEventRow {
    std::string run_id{};
    // Optional because an event can concern the run as a whole. Test for presence and not for
    // zero, since a present 0 is an ordinary index.
    std::optional<std::int64_t> step_index{};
    std::string event_type{};
    std::string payload_json{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AgentEventRow, run_id),
            KORVU_FIELD(AgentEventRow, step_index),
            KORVU_FIELD(AgentEventRow, event_type),
            KORVU_FIELD(AgentEventRow, payload_json),
            KORVU_FIELD(AgentEventRow, created_at)
        };
    }
    static Result<AgentEventRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AgentEventRow>(row); }
};

//! A row of `agent_trace_spans`.
struct AgentTraceSpanRow {
    std::int64_t id{};
    std::string run_id{};
    std::optional<std::int64_t> step_index{};
    std::string tool_name{};
    std::int64_t started_at_ms{};
    // Optional, as is the duration, so a span that has started but has no recorded end can still
    // be read. Check both before doing arithmetic with started_at_ms.
    std::optional<std::int64_t> finished_at_ms{};
    std::optional<std::int64_t> duration_ms{};
    std::string payload_json{};
    std::string created_at{};

    // The two optional times are listed like ordinary columns; their member types are what lets
    // NULL through, so making one non-optional changes which rows can be read.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AgentTraceSpanRow, id),
            KORVU_FIELD(AgentTraceSpanRow, run_id),
            KORVU_FIELD(AgentTraceSpanRow, step_index),
            KORVU_FIELD(AgentTraceSpanRow, tool_name),
            KORVU_FIELD(AgentTraceSpanRow, started_at_ms),
            KORVU_FIELD(AgentTraceSpanRow, finished_at_ms),
            KORVU_FIELD(AgentTraceSpanRow, duration_ms),
            KORVU_FIELD(AgentTraceSpanRow, payload_json),
            KORVU_FIELD(AgentTraceSpanRow, created_at)
        };
    }
    static Result<AgentTraceSpanRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AgentTraceSpanRow>(row); }
};

//! A row of `agent_policies`.
struct AgentPolicyRow {
    std::string policy_id{};
    std::string name{};
    // Carried as unparsed text; reading the row does not check that it is valid JSON.
    std::string policy_json{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AgentPolicyRow, policy_id),
            KORVU_FIELD(AgentPolicyRow, name),
            KORVU_FIELD(AgentPolicyRow, policy_json),
            KORVU_FIELD(AgentPolicyRow, created_at),
            KORVU_FIELD(AgentPolicyRow, updated_at)
        };
    }
    static Result<AgentPolicyRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AgentPolicyRow>(row); }
};

}  // namespace korvu

// Rows of the reasoning-trace tables.

namespace korvu {

//! A row of `reasoning_trace`.
struct ReasoningTraceRow {
    std::string trace_id{};
    std::string request_id{};
    std::string question{};
    std::string schema_signature{};
    // Stays empty while the loop runs and also when it finishes without SQL, so look at `outcome`
    // to tell those two cases apart.
    std::optional<std::string> final_sql{};
    std::string outcome{};
    // A high-water mark, not a row count: phases recorded under iterations 1, 1 and 2 leave 2 here
    // although three iteration rows exist.
    std::int64_t iterations{};
    std::string created_at{};
    std::string updated_at{};

    // This order matters twice: it is the column order and also the key order of
    // reasoning_trace_json, so moving an entry changes the JSON that the trace commands return.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(ReasoningTraceRow, trace_id),
            KORVU_FIELD(ReasoningTraceRow, request_id),
            KORVU_FIELD(ReasoningTraceRow, question),
            KORVU_FIELD(ReasoningTraceRow, schema_signature),
            KORVU_FIELD(ReasoningTraceRow, final_sql),
            KORVU_FIELD(ReasoningTraceRow, outcome),
            KORVU_FIELD(ReasoningTraceRow, iterations),
            KORVU_FIELD(ReasoningTraceRow, created_at),
            KORVU_FIELD(ReasoningTraceRow, updated_at)
        };
    }
    static Result<ReasoningTraceRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<ReasoningTraceRow>(row); }
};

//! A row of `reasoning_trace_iteration`.
struct ReasoningIterationRow {
    // Identifies the row on its own. The pair of trace_id and iteration does not, because one
    // iteration can record several phases.
    std::string iteration_id{};
    std::string trace_id{};
    std::int64_t iteration{};
    std::string phase{};
    // This and the texts down to repair_prompt depend on the phase: a phase fills in what it
    // produced and the rest remain NULL, which the JSON form shows as null keys.
    std::optional<std::string> sql{};
    std::optional<std::string> validator_code{};
    std::optional<std::string> validator_hint{};
    std::optional<std::string> critic_verdict{};
    std::optional<std::string> critic_reasons{};
    std::optional<std::string> repair_class{};
    std::optional<std::string> repair_prompt{};
    std::string created_at{};

    // Also the key order of reasoning_iteration_json. A new optional text needs an entry here as
    // well as in ReasoningIterationInput, or it would be written and never read back.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(ReasoningIterationRow, iteration_id),
            KORVU_FIELD(ReasoningIterationRow, trace_id),
            KORVU_FIELD(ReasoningIterationRow, iteration),
            KORVU_FIELD(ReasoningIterationRow, phase),
            KORVU_FIELD(ReasoningIterationRow, sql),
            KORVU_FIELD(ReasoningIterationRow, validator_code),
            KORVU_FIELD(ReasoningIterationRow, validator_hint),
            KORVU_FIELD(ReasoningIterationRow, critic_verdict),
            KORVU_FIELD(ReasoningIterationRow, critic_reasons),
            KORVU_FIELD(ReasoningIterationRow, repair_class),
            KORVU_FIELD(ReasoningIterationRow, repair_prompt),
            KORVU_FIELD(ReasoningIterationRow, created_at)
        };
    }
    static Result<ReasoningIterationRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<ReasoningIterationRow>(row); }
};

}  // namespace korvu

// JSON object forms of the reasoning-trace rows, which the trace commands
// embed in their answers: keys in column order, absent values null, no key
// left out.

namespace korvu {

//! trace_id, request_id, question, schema_signature, final_sql, outcome,
//! iterations, created_at, updated_at.
Json reasoning_trace_json(const ReasoningTraceRow& row);
//! iteration_id, trace_id, iteration, phase, sql, validator_code,
//! validator_hint, critic_verdict, critic_reasons, repair_class,
//! repair_prompt, created_at.
Json reasoning_iteration_json(const ReasoningIterationRow& row);

}  // namespace korvu
