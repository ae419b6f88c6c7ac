// Agent runs, steps, events, step artifacts and checkpoints.
#include <fmt/format.h>

#include "app/memory/payload_guard.hpp"
#include "app/memory/agents/runs.hpp"

namespace korvu {

namespace {

// Builds the text once, on first use, and returns a reference to it that stays valid for the rest
// of the program. Using a local static avoids depending on the order in which globals of different
// source files are initialised.
const std::string& run_select() {
    static const std::string sql =
        "SELECT " + sqlite::column_list<AgentRunRow>() + " FROM agent_runs WHERE run_id = ?1";
    return sql;
}

// Shared by the step queries below so that they select the same columns; the names follow
// AgentStepRow and need no edit here when a column is added.
const std::string& step_columns() {
    static const std::string cols = sqlite::column_list<AgentStepRow>();
    return cols;
}

}  // namespace

// Takes the caller's connection, so the insert joins whatever transaction is open on it and is
// undone with it. The size checks run first and return before any SQL, which leaves that
// transaction as it was.
Result<void> insert_agent_run(sqlite::Connection& conn, std::string_view run_id, std::string_view goal,
                              std::string_view schema_signature, std::string_view lane, bool require_human_approval) {
    KORVU_TRY_VOID(check_kb_payload_size("agent_runs.goal", goal.size()));
    KORVU_TRY_VOID(check_kb_payload_size("agent_runs.schema_signature", schema_signature.size()));
    KORVU_TRY_VOID(check_kb_payload_size("agent_runs.lane", lane.size()));
    // Only the listed columns are given; last_error and context_bundle_hash are left to the table,
    // and the status is fixed in the SQL so that a caller cannot create a run in another state.
    KORVU_TRY(conn.execute(
        "INSERT INTO agent_runs (run_id, goal, schema_signature, lane, status, require_human_approval) "
        "VALUES (?1, ?2, ?3, ?4, 'planned', ?5)",
        run_id, goal, schema_signature, lane, require_human_approval));
    return {};
}

// Borrows a pooled connection for this one insert and delegates, so both overloads share the same
// guards and SQL.
Result<void> insert_agent_run(const KnowledgeBase& kb, std::string_view run_id, std::string_view goal,
                              std::string_view schema_signature, std::string_view lane, bool require_human_approval) {
    auto conn = KORVU_TRY(kb.connection());
    return insert_agent_run(*conn, run_id, goal, schema_signature, lane, require_human_approval);
}

// The row count is not examined: an unknown run_id updates nothing and still returns success.
// Callers that need to know must look the run up themselves.
Result<void> set_agent_run_context_bundle_hash(const KnowledgeBase& kb, std::string_view run_id,
                                               std::string_view context_bundle_hash) {
    KORVU_TRY_VOID(check_kb_payload_size("agent_runs.context_bundle_hash", context_bundle_hash.size()));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "UPDATE agent_runs SET context_bundle_hash = ?2, updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1", run_id,
        context_bundle_hash));
    return {};
}

Result<void> update_agent_run_status(const KnowledgeBase& kb, std::string_view run_id, std::string_view status,
                                     const std::optional<std::string>& last_error) {
    // An absent error has no size to check. The checks come before the connection is taken, so an
    // oversized text does not occupy one from the pool.
    if (last_error) KORVU_TRY_VOID(check_kb_payload_size("agent_runs.last_error", last_error->size()));
    auto conn = KORVU_TRY(kb.connection());
    // last_error is assigned directly, without COALESCE, which is why passing none overwrites an
    // earlier message with NULL.
    KORVU_TRY(conn->execute(
        "UPDATE agent_runs SET status = ?2, last_error = ?3, updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1",
        run_id, status, last_error));
    return {};
}

// Three outcomes must be told apart: an error Result, a successful but empty optional when no run
// matches, and a row.
Result<std::optional<AgentRunRow>> get_agent_run(const KnowledgeBase& kb, std::string_view run_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<AgentRunRow>(run_select(), run_id);
}

// In the conflict clause `agent_steps` is the stored row and `excluded` the one just offered;
// SQLite evaluates the right-hand sides against the old row, so the CASE sees the previous tool
// and input wherever it stands in the list. For example, an approved step offered again with only
// a new title keeps approved = 1, but with one changed character in input_json it drops to 0. The
// status is replaced in both cases.
Result<void> upsert_agent_step(sqlite::Connection& conn, std::string_view run_id, std::int64_t step_index,
                               std::string_view title, std::string_view tool_name, std::string_view input_json,
                               std::string_view status, bool approval_required) {
    KORVU_TRY_VOID(check_kb_payload_size("agent_steps.input_json", input_json.size()));
    // The approval stays only when the step still calls the same tool with the
    // same input: approving one call must never carry over to another.
    KORVU_TRY(conn.execute(
        "INSERT INTO agent_steps (run_id, step_index, title, tool_name, input_json, status, approval_required, "
        "approved) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0) "
        "ON CONFLICT(run_id, step_index) DO UPDATE SET "
        "approved = CASE WHEN agent_steps.tool_name = excluded.tool_name "
        "AND agent_steps.input_json = excluded.input_json THEN agent_steps.approved ELSE 0 END, "
        "title = excluded.title, tool_name = excluded.tool_name, input_json = excluded.input_json, "
        "status = excluded.status, approval_required = excluded.approval_required, "
        "updated_at = CURRENT_TIMESTAMP",
        run_id, step_index, title, tool_name, input_json, status, approval_required));
    return {};
}

Result<void> upsert_agent_step(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                               std::string_view title, std::string_view tool_name, std::string_view input_json,
                               std::string_view status, bool approval_required) {
    auto conn = KORVU_TRY(kb.connection());
    return upsert_agent_step(*conn, run_id, step_index, title, tool_name, input_json, status, approval_required);
}

// Changes the status text but never the `approved` flag, so setting the status to "approved" does
// not by itself record an approval. An unknown step changes nothing and is still a success.
Result<void> update_agent_step_status(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                                      std::string_view status, const std::optional<std::string>& output_json,
                                      const std::optional<std::string>& error_message) {
    if (output_json) KORVU_TRY_VOID(check_kb_payload_size("agent_steps.output_json", output_json->size()));
    if (error_message) KORVU_TRY_VOID(check_kb_payload_size("agent_steps.error_message", error_message->size()));
    auto conn = KORVU_TRY(kb.connection());
    // COALESCE falls back to the stored output when ?4 is NULL, so a caller can report a later
    // status without resending the output. The same form is deliberately absent for the error,
    // which must not outlive the state it belonged to.
    KORVU_TRY(conn->execute(
        "UPDATE agent_steps SET status = ?3, output_json = COALESCE(?4, output_json), error_message = ?5, "
        "updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1 AND step_index = ?2",
        run_id, step_index, status, output_json, error_message));
    return {};
}

// With steps 0 to 3 and from_step_index 2, steps 2 and 3 become pending while 0 and 1 keep their
// status and output. Events and artifacts already recorded for the reset steps remain, so the
// run's history still shows the earlier attempt.
Result<void> reset_agent_steps_from(const KnowledgeBase& kb, std::string_view run_id, std::int64_t from_step_index) {
    auto conn = KORVU_TRY(kb.connection());
    // Approval is withdrawn only where approval_required is 1, so that a repeated call is approved
    // anew; other steps keep the flag they had. In a single statement, either the whole range is
    // reset or none of it.
    KORVU_TRY(conn->execute(
        "UPDATE agent_steps SET status = 'pending', output_json = NULL, error_message = NULL, "
        "approved = CASE WHEN approval_required = 1 THEN 0 ELSE approved END, updated_at = CURRENT_TIMESTAMP "
        "WHERE run_id = ?1 AND step_index >= ?2",
        run_id, from_step_index));
    return {};
}

// If step 0 has some other status, step 1 is "approved" and step 2 is "pending", this returns step
// 1. The approval columns are not consulted, so a returned pending step may still be waiting for
// approval and the caller has to check. Nothing is claimed: until the status is changed, a second
// call returns the same step.
Result<std::optional<AgentStepRow>> next_pending_agent_step(const KnowledgeBase& kb, std::string_view run_id) {
    static const std::string sql = "SELECT " + step_columns() +
                                   " FROM agent_steps WHERE run_id = ?1 AND status IN ('pending', 'approved') "
                                   "ORDER BY step_index ASC LIMIT 1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<AgentStepRow>(sql, run_id);
}

Result<std::vector<AgentStepRow>> list_agent_steps(const KnowledgeBase& kb, std::string_view run_id) {
    static const std::string sql =
        "SELECT " + step_columns() + " FROM agent_steps WHERE run_id = ?1 ORDER BY step_index ASC";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<AgentStepRow>(sql, run_id);
}

// Writes through the caller's connection, which lets an event be committed together with the
// change it describes. An absent step_index is stored as NULL.
Result<void> insert_agent_event(sqlite::Connection& conn, std::string_view run_id,
                                std::optional<std::int64_t> step_index, std::string_view event_type,
                                std::string_view payload_json) {
    KORVU_TRY_VOID(check_kb_payload_size("agent_events.payload_json", payload_json.size()));
    KORVU_TRY(conn.execute(
        "INSERT INTO agent_events (run_id, step_index, event_type, payload_json) VALUES (?1, ?2, ?3, ?4)", run_id,
        step_index, event_type, payload_json));
    return {};
}

Result<void> insert_agent_event(const KnowledgeBase& kb, std::string_view run_id, std::optional<std::int64_t> step_index,
                                std::string_view event_type, std::string_view payload_json) {
    auto conn = KORVU_TRY(kb.connection());
    return insert_agent_event(*conn, run_id, step_index, event_type, payload_json);
}

Result<std::vector<AgentEventRow>> list_agent_events(const KnowledgeBase& kb, std::string_view run_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<AgentEventRow>(
        "SELECT run_id, step_index, event_type, payload_json, created_at FROM agent_events WHERE run_id = ?1 "
        "ORDER BY created_at ASC",
        run_id);
}

// The attempt number comes from the caller and is stored as given; nothing here works out the next
// one.
Result<void> insert_agent_step_artifact(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                                        std::int64_t attempt_index, std::string_view phase,
                                        std::string_view payload_json) {
    KORVU_TRY_VOID(check_kb_payload_size("agent_step_artifacts.payload_json", payload_json.size()));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO agent_step_artifacts (run_id, step_index, attempt_index, phase, payload_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        run_id, step_index, attempt_index, phase, payload_json));
    return {};
}

Result<std::vector<AgentStepArtifactRow>> list_agent_step_artifacts(const KnowledgeBase& kb, std::string_view run_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<AgentStepArtifactRow>(
        "SELECT run_id, step_index, attempt_index, phase, payload_json, created_at FROM agent_step_artifacts "
        "WHERE run_id = ?1 ORDER BY step_index ASC, attempt_index ASC, created_at ASC",
        run_id);
}

// Both conditions must hold, so a checkpoint id taken from a different run gives an empty result
// and not that run's snapshot.
Result<std::optional<AgentCheckpointRow>> get_agent_checkpoint(const KnowledgeBase& kb, std::string_view run_id,
                                                               std::int64_t checkpoint_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<AgentCheckpointRow>(
        "SELECT id, run_id, name, step_index, note, snapshot_json, created_at FROM agent_checkpoints "
        "WHERE run_id = ?1 AND id = ?2",
        run_id, checkpoint_id);
}

// Reads the run first, because an unknown id would otherwise look like a run with empty lists. The
// reads are separate statements, so a run that is still executing can change between them: an
// event may appear for a step whose listed status is older.
Result<AgentRunDetail> load_agent_run_detail(const KnowledgeBase& kb, std::string_view run_id) {
    // The callers show this error as it stands, so it is reduced to its
    // display text.
    auto text = [](const Error& e) { return fail(e.message()); };
    auto run = get_agent_run(kb, run_id);
    if (!run) return text(run.error());
    // The outer Result has already been checked, so the single dereference tests the optional
    // inside it for a missing run.
    if (!*run) return fail(fmt::format("Agent run not found: {}", run_id));
    AgentRunDetail detail;
    detail.run = std::move(**run);
    auto steps = list_agent_steps(kb, run_id);
    if (!steps) return text(steps.error());
    auto events = list_agent_events(kb, run_id);
    if (!events) return text(events.error());
    auto artifacts = list_agent_step_artifacts(kb, run_id);
    if (!artifacts) return text(artifacts.error());
    // The lists are moved only after the last read has succeeded, so a failure returns just the
    // error and no partly filled detail.
    detail.steps = std::move(*steps);
    detail.events = std::move(*events);
    detail.artifacts = std::move(*artifacts);
    return detail;
}

}  // namespace korvu
