// Agent runs, continued: listings, trace spans, checkpoints, the step claim,
// steering and re-planning.
#include <fmt/format.h>

#include "app/memory/payload_guard.hpp"
#include "app/memory/agents/control.hpp"
#include "common/json.hpp"

namespace korvu {
namespace {

using sqlite::Connection;

// Takes the caller's connection instead of opening its own, so the event is written in the same
// transaction as the change it describes. An oversized payload returns an error before the insert,
// and callers pass that error on from their transaction body.
Result<void> append_event(Connection& c, std::string_view run_id, std::optional<std::int64_t> step_index,
                          std::string_view event_type, std::string_view payload_json) {
    KORVU_TRY_VOID(check_kb_payload_size("agent_events.payload_json", payload_json.size()));
    KORVU_TRY(c.execute("INSERT INTO agent_events (run_id, step_index, event_type, payload_json) VALUES (?1, ?2, ?3, ?4)",
                        run_id, step_index, event_type, payload_json));
    return {};
}

// Also wipes last_error, so a run that failed earlier does not show an old message while running
// again. An unknown run_id matches no row and still counts as success, so existence has to be
// checked separately, as require_run does.
Result<void> restart_run(Connection& c, std::string_view run_id) {
    KORVU_TRY(c.execute(
        "UPDATE agent_runs SET status = 'running', last_error = NULL, updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1",
        run_id));
    return {};
}

// The bound is inclusive: with from = 3, steps 3, 4 and 5 go back to pending and step 2 keeps its
// output. Steps that require approval lose it and must be approved again; the others keep their
// approved value. retry_count is left as it was.
Result<void> reset_from(Connection& c, std::string_view run_id, std::int64_t from) {
    KORVU_TRY(c.execute(
        "UPDATE agent_steps SET status = 'pending', output_json = NULL, error_message = NULL, "
        "approved = CASE WHEN approval_required = 1 THEN 0 ELSE approved END, updated_at = CURRENT_TIMESTAMP "
        "WHERE run_id = ?1 AND step_index >= ?2",
        run_id, from));
    return {};
}

// A missing run comes back as an empty optional, not as an error, so the caller chooses the
// message. The column list is generated from AgentRunRow, which keeps the SELECT in step with the
// struct.
Result<std::optional<AgentRunRow>> run_row(Connection& c, std::string_view run_id) {
    static const std::string sql = "SELECT " + sqlite::column_list<AgentRunRow>() + " FROM agent_runs WHERE run_id = ?1";
    return c.query_optional<AgentRunRow>(sql, run_id);
}

Result<void> require_run(Connection& c, std::string_view run_id) {
    auto run = KORVU_TRY(run_row(c, run_id));
    if (!run) return fail(fmt::format("Agent run not found: {}", run_id));
    return {};
}

}  // namespace

// The limit goes to SQLite unchanged, where a negative LIMIT means no upper bound.
Result<std::vector<AgentRunRow>> list_agent_runs(const KnowledgeBase& kb, std::int64_t limit) {
    static const std::string sql =
        "SELECT " + sqlite::column_list<AgentRunRow>() + " FROM agent_runs ORDER BY created_at DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<AgentRunRow>(sql, limit);
}

// The duration is stored as the caller gives it; it is not computed from, or compared with, the
// two timestamps.
Result<void> insert_agent_trace_span(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                                     std::string_view tool_name, std::int64_t started_at_ms,
                                     std::int64_t finished_at_ms, std::int64_t duration_ms,
                                     std::string_view payload_json) {
    KORVU_TRY_VOID(check_kb_payload_size("agent_trace_spans.payload_json", payload_json.size()));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO agent_trace_spans (run_id, step_index, tool_name, started_at_ms, finished_at_ms, duration_ms, "
        "payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        run_id, step_index, tool_name, started_at_ms, finished_at_ms, duration_ms, payload_json));
    return {};
}

// Ordering by descending id puts the last inserted spans first, so a small limit cuts off the
// oldest ones.
Result<std::vector<AgentTraceSpanRow>> list_agent_trace_spans(const KnowledgeBase& kb, std::string_view run_id,
                                                              std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<AgentTraceSpanRow>(
        "SELECT id, run_id, step_index, tool_name, started_at_ms, finished_at_ms, duration_ms, payload_json, created_at "
        "FROM agent_trace_spans WHERE run_id = ?1 ORDER BY id DESC LIMIT ?2",
        run_id, limit);
}

// The status test and the switch to 'running' are one UPDATE, so two workers cannot both take a
// step: the first changes one row and gets true, the second no longer finds 'pending' or
// 'approved' and gets false. False also covers a missing step or one in another status, and is not
// an error. Splitting this into a read and a write would open a gap between them.
Result<bool> claim_agent_step(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index) {
    auto conn = KORVU_TRY(kb.connection());
    auto changed = KORVU_TRY(conn->execute(
        "UPDATE agent_steps SET status = 'running', output_json = NULL, error_message = NULL, "
        "updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1 AND step_index = ?2 AND status IN ('pending', 'approved')",
        run_id, step_index));
    return changed == 1;
}

// Looks at step status and not at agent_runs.status, so a run is found by its running step
// whatever the run row says. DISTINCT gives a run with several running steps once. The ids fit
// fail_running_agent_steps, which takes one run at a time.
Result<std::vector<std::string>> list_runs_with_running_steps(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<std::string>(
        "SELECT DISTINCT run_id FROM agent_steps WHERE status = 'running' ORDER BY run_id");
}

// Closes the steps of one run that are still marked running, fails the run with the same text and
// logs one event per step. With steps 2 and 5 running, it writes two step_failed events and
// returns 2.
Result<std::size_t> fail_running_agent_steps(const KnowledgeBase& kb, std::string_view run_id, std::string_view text) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](Connection& c) -> Result<std::size_t> {
        static const std::string sql = "SELECT " + sqlite::column_list<AgentStepRow>() +
                                       " FROM agent_steps WHERE run_id = ?1 AND status = 'running' ORDER BY step_index";
        // The steps must be read before the update below: afterwards they no longer match status =
        // 'running', and their indexes and tool names are needed for the events.
        auto steps = KORVU_TRY(c.query<AgentStepRow>(sql, run_id));
        // With nothing running, the run row stays untouched, so calling this on a finished or idle
        // run does not turn it into a failed one.
        if (steps.empty()) return std::size_t{0};
        KORVU_TRY(c.execute(
            "UPDATE agent_steps SET status = 'failed', output_json = NULL, error_message = ?2, "
            "updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1 AND status = 'running'",
            run_id, text));
        KORVU_TRY(c.execute(
            "UPDATE agent_runs SET status = 'failed', last_error = ?2, updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1",
            run_id, text));
        for (const auto& step : steps) {
            Json payload = Json::object();
            payload["tool"] = step.tool_name;
            payload["error"] = text;
            KORVU_TRY_VOID(append_event(c, run_id, step.step_index, "step_failed", to_json_text(payload)));
        }
        return steps.size();
    });
}

Result<std::vector<AgentCheckpointRow>> list_agent_checkpoints(const KnowledgeBase& kb, std::string_view run_id,
                                                               std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<AgentCheckpointRow>(
        "SELECT id, run_id, name, step_index, note, snapshot_json, created_at\n"
        "             FROM agent_checkpoints\n"
        "             WHERE run_id = ?1\n"
        "             ORDER BY created_at DESC\n"
        "             LIMIT ?2",
        run_id, limit);
}

// The size checks come before the connection is taken, so an oversized snapshot or note is refused
// with nothing written. An absent note is not checked.
Result<std::int64_t> insert_agent_checkpoint(const KnowledgeBase& kb, std::string_view run_id, std::string_view name,
                                             std::int64_t step_index, const std::optional<std::string>& note,
                                             std::string_view snapshot_json) {
    KORVU_TRY_VOID(check_kb_payload_size("agent_checkpoints.snapshot_json", snapshot_json.size()));
    if (note) KORVU_TRY_VOID(check_kb_payload_size("agent_checkpoints.note", note->size()));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO agent_checkpoints (run_id, name, step_index, note, snapshot_json) VALUES (?1, ?2, ?3, ?4, ?5)",
        run_id, name, step_index, note, snapshot_json));
    // SQLite keeps the last rowid per connection, so it must be read from the connection that did
    // the insert, before that connection inserts anything else.
    return conn->last_insert_rowid();
}

// Settles a step that is waiting for approval. Approval sets it to 'approved', a status
// claim_agent_step accepts, and sets the run going again; rejection leaves the step unclaimable
// and fails the run.
Result<void> decide_agent_step(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                               bool approved) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](Connection& c) -> Result<void> {
        // Checked first so that an unknown run gets its own message instead of being reported as a
        // step that is not waiting.
        KORVU_TRY_VOID(require_run(c, run_id));
        auto changed = KORVU_TRY(c.execute(
            "UPDATE agent_steps SET approved = ?3, status = CASE WHEN ?3 = 1 THEN 'approved' ELSE 'rejected' END, "
            "updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1 AND step_index = ?2 AND status = 'waiting_approval'",
            run_id, step_index, std::int64_t{approved ? 1 : 0}));
        // The UPDATE matches only 'waiting_approval', so a second decision on the same step
        // changes no row and ends here, before any event is logged or the run is touched.
        if (changed == 0) return fail(fmt::format("Step {} is not waiting for approval", step_index));
        Json payload = Json::object();
        payload["approved"] = approved;
        KORVU_TRY_VOID(append_event(c, run_id, step_index, approved ? "step_approved" : "step_rejected",
                                    to_json_text(payload)));
        if (approved) return restart_run(c, run_id);
        KORVU_TRY(c.execute(
            "UPDATE agent_runs SET status = 'failed', last_error = 'Step rejected by human reviewer', "
            "updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1",
            run_id));
        return {};
    });
}

// Puts back this one step and leaves later steps as they are, unlike the replay and rewind below.
// Its approved value is not changed here.
Result<void> retry_agent_step_in_run(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](Connection& c) -> Result<void> {
        KORVU_TRY(c.execute(
            "UPDATE agent_steps SET retry_count = retry_count + 1, status = 'pending', error_message = NULL, "
            "updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1 AND step_index = ?2",
            run_id, step_index));
        KORVU_TRY_VOID(restart_run(c, run_id));
        return append_event(c, run_id, step_index, "step_retry_requested", "{}");
    });
}

Result<void> replay_agent_run_from(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](Connection& c) -> Result<void> {
        auto run = KORVU_TRY(run_row(c, run_id));
        if (!run) return fail(fmt::format("Agent run not found: {}", run_id));
        // MIN over no rows yields one row holding NULL, which is why a single-row query is read
        // into an optional.
        auto first = KORVU_TRY(c.query_one<std::optional<std::int64_t>>(
            "SELECT MIN(step_index) FROM agent_steps WHERE run_id = ?1", run_id));
        // Raises the start to the run's first step, or to 1 when it has no steps. If the steps
        // begin at 3, a request for 1 starts at 3, while a request for 4 stays 4. The event
        // records this adjusted value, not the requested one.
        std::int64_t from = std::max(step_index, first.value_or(1));
        KORVU_TRY_VOID(reset_from(c, run_id, from));
        KORVU_TRY_VOID(restart_run(c, run_id));
        Json payload = Json::object();
        payload["from_step"] = from;
        payload["lane"] = run->lane;
        payload["goal"] = run->goal;
        return append_event(c, run_id, from, "run_replay_requested", to_json_text(payload));
    });
}

// Only the checkpoint's step_index decides what is reset; snapshot_json is not applied here. The
// checkpoint's own step is reset too, because reset_from includes its bound.
Result<void> rewind_agent_run_to_checkpoint(const KnowledgeBase& kb, std::string_view run_id,
                                            std::int64_t checkpoint_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](Connection& c) -> Result<void> {
        // Matching on run_id as well as id means a checkpoint that belongs to another run is
        // reported as not found.
        auto checkpoint = KORVU_TRY(c.query_optional<AgentCheckpointRow>(
            "SELECT id, run_id, name, step_index, note, snapshot_json, created_at FROM agent_checkpoints "
            "WHERE run_id = ?1 AND id = ?2",
            run_id, checkpoint_id));
        if (!checkpoint) return fail(fmt::format("Checkpoint not found: {}", checkpoint_id));
        // A checkpoint stored at step 0 resets from step 1. The event below still carries the
        // stored index, 0 in that case.
        KORVU_TRY_VOID(reset_from(c, run_id, std::max<std::int64_t>(checkpoint->step_index, 1)));
        KORVU_TRY_VOID(restart_run(c, run_id));
        Json payload = Json::object();
        payload["checkpoint_id"] = checkpoint->id;
        payload["checkpoint_name"] = checkpoint->name;
        payload["step_index"] = checkpoint->step_index;
        return append_event(c, run_id, checkpoint->step_index, "run_rewound_to_checkpoint", to_json_text(payload));
    });
}

// An absent title or input keeps the stored value through COALESCE, but the step still returns to
// pending and loses its output, even when neither is given.
Result<void> edit_agent_step(const KnowledgeBase& kb, std::string_view run_id, std::int64_t step_index,
                             const std::optional<std::string>& title, const std::optional<std::string>& input_json,
                             bool reset_from_step) {
    if (input_json) KORVU_TRY_VOID(check_kb_payload_size("agent_steps.input_json", input_json->size()));
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](Connection& c) -> Result<void> {
        // An approval covers the input it was given for: a new input is asked
        // for again, also when later steps are left alone.
        KORVU_TRY(c.execute(
            "UPDATE agent_steps SET title = COALESCE(?3, title), "
            "approved = CASE WHEN ?4 IS NOT NULL AND ?4 <> input_json THEN 0 ELSE approved END, "
            "input_json = COALESCE(?4, input_json), status = 'pending', output_json = NULL, error_message = NULL, "
            "updated_at = CURRENT_TIMESTAMP WHERE run_id = ?1 AND step_index = ?2",
            run_id, step_index, title, input_json));
        // The range includes the edited step, so with this flag a step that requires approval
        // loses it even if its input did not change.
        if (reset_from_step) KORVU_TRY_VOID(reset_from(c, run_id, step_index));
        KORVU_TRY_VOID(restart_run(c, run_id));
        Json payload = Json::object();
        payload["title_updated"] = title.has_value();
        payload["input_updated"] = input_json.has_value();
        payload["reset_from_step"] = reset_from_step;
        return append_event(c, run_id, step_index, "step_plan_edited", to_json_text(payload));
    });
}

// Inserts steps right after after_step and moves the later ones up by the number injected. With
// steps 1 to 5, after_step 2 and two injected steps, 5 becomes 7, 4 becomes 6, 3 becomes 5, and
// the new ones take 3 and 4. The result is the highest index before the move, here 5.
Result<std::int64_t> apply_agent_replan(const KnowledgeBase& kb, std::string_view run_id, std::int64_t after_step,
                                        const std::vector<InjectedAgentStep>& injected,
                                        const std::function<std::string(std::int64_t max_index)>& event_payload) {
    for (const auto& step : injected) KORVU_TRY_VOID(check_kb_payload_size("agent_steps.input_json", step.input_json.size()));
    const auto k = static_cast<std::int64_t>(injected.size());
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](Connection& c) -> Result<std::int64_t> {
        // Must run before the rows move, since both event_payload and the caller receive the old
        // maximum. A run without steps yields after_step instead.
        auto max_index = KORVU_TRY(c.query_one<std::optional<std::int64_t>>(
                                       "SELECT MAX(step_index) FROM agent_steps WHERE run_id = ?1", run_id))
                             .value_or(after_step);
        // Highest first, so that no row lands on one that has not moved yet.
        auto later = KORVU_TRY(c.query<std::int64_t>(
            "SELECT step_index FROM agent_steps WHERE run_id = ?1 AND step_index > ?2 ORDER BY step_index DESC", run_id,
            after_step));
        for (std::int64_t index : later) {
            // Moved steps that require approval lose it, because new steps now run ahead of them.
            // This also happens with an empty injected list, where k is 0 and the indexes stay the
            // same.
            KORVU_TRY(c.execute(
                "UPDATE agent_steps SET step_index = ?3, "
                "approved = CASE WHEN approval_required = 1 THEN 0 ELSE approved END, updated_at = CURRENT_TIMESTAMP "
                "WHERE run_id = ?1 AND step_index = ?2",
                run_id, index, index + k));
        }
        // Artifacts refer to steps by index, so they shift by the same k; otherwise those of old
        // step 3 would end up under an injected step.
        KORVU_TRY(c.execute(
            "UPDATE agent_step_artifacts SET step_index = step_index + ?3 WHERE run_id = ?1 AND step_index > ?2", run_id,
            after_step, k));
        std::int64_t index = after_step;
        for (const auto& step : injected) {
            // The index is raised before use, so the first new step lands on after_step + 1, and
            // the last on after_step + k, just below the first moved step. Injected steps start
            // unapproved.
            KORVU_TRY(c.execute(
                "INSERT INTO agent_steps (run_id, step_index, title, tool_name, input_json, status, approval_required, "
                "approved) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, 0)",
                run_id, ++index, step.title, step.tool_name, step.input_json,
                std::int64_t{step.approval_required ? 1 : 0}));
        }
        // The callback runs inside the transaction, after the steps are in place, and its text
        // goes through append_event's size check, so an oversized payload makes the whole call
        // return an error.
        KORVU_TRY_VOID(append_event(c, run_id, after_step, "replan_triggered", event_payload(max_index)));
        return max_index;
    });
}

}  // namespace korvu
