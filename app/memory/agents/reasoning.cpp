// Recording and reading reasoning traces.
#include <fmt/format.h>

#include <cstdint>
#include <random>

#include "app/memory/payload_guard.hpp"
#include "app/memory/agents/reasoning.hpp"
#include "app/util/time.hpp"

namespace korvu {

// Records how a question was worked into SQL, as one trace row, its numbered iterations and any
// ratings, all tied together by trace_id. Each iteration is inserted and then raises the count on
// the trace; finishing writes the outcome and final SQL onto that same row. Readers fetch either
// one trace with its ordered iterations or the newest trace row of a request. Long texts that are
// guarded are checked before a connection is taken, so a refusal writes nothing.
Result<void> record_reasoning_iteration(const KnowledgeBase& kb, std::string_view iteration_id,
                                        std::string_view trace_id, std::string_view phase, std::int64_t iteration,
                                        const ReasoningIterationInput& t) {
    if (t.sql) KORVU_TRY_VOID(check_kb_payload_size("reasoning_iteration.sql", t.sql->size()));
    if (t.validator_hint) {
        KORVU_TRY_VOID(check_kb_payload_size("reasoning_iteration.validator_hint", t.validator_hint->size()));
    }
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO reasoning_trace_iteration (iteration_id, trace_id, iteration, phase, sql, validator_code, "
        "validator_hint, critic_verdict, critic_reasons, repair_class, repair_prompt) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        iteration_id, trace_id, iteration, phase, t.sql, t.validator_code, t.validator_hint, t.critic_verdict,
        t.critic_reasons, t.repair_class, t.repair_prompt));
    // MAX keeps the count at the highest number seen, whatever order the
    // iterations arrive in and whichever of two concurrent writers runs last.
    KORVU_TRY(conn->execute(
        "UPDATE reasoning_trace SET iterations = MAX(iterations, ?2), updated_at = datetime('now') "
        "WHERE trace_id = ?1",
        trace_id, iteration));
    return {};
}

Result<void> record_reasoning_feedback(const KnowledgeBase& kb, std::string_view trace_id, std::string_view rating,
                                       const std::optional<std::string>& comment) {
    // The match is exact, so "Up" or an empty rating fails before an id is made or the database is
    // touched.
    if (rating != "up" && rating != "down") return fail("rating must be 'up' or 'down'");
    // One generator per thread, seeded on that thread's first call, needs no lock. The random part
    // keeps ids apart when several ratings arrive in the same millisecond; at 1000 ms with a draw
    // of 42 the id would be "fb_1000_42".
    thread_local std::mt19937 rng{std::random_device{}()};
    const std::string feedback_id = fmt::format("fb_{}_{}", unix_millis_now(), static_cast<std::uint32_t>(rng()));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO reasoning_trace_feedback (feedback_id, trace_id, rating, comment) VALUES (?1, ?2, ?3, ?4)",
        feedback_id, trace_id, rating, comment));
    return {};
}

Result<void> finish_reasoning_trace(const KnowledgeBase& kb, std::string_view trace_id, std::string_view outcome,
                                    const std::optional<std::string>& final_sql) {
    if (final_sql) KORVU_TRY_VOID(check_kb_payload_size("reasoning_trace.final_sql", final_sql->size()));
    auto conn = KORVU_TRY(kb.connection());
    // Both fields are overwritten on each call, so an absent final_sql stores NULL and removes an
    // earlier one. An unknown trace_id matches no row and still counts as success.
    KORVU_TRY(conn->execute(
        "UPDATE reasoning_trace SET outcome = ?2, final_sql = ?3, updated_at = datetime('now') WHERE trace_id = ?1",
        trace_id, outcome, final_sql));
    return {};
}

Result<std::optional<std::pair<ReasoningTraceRow, std::vector<ReasoningIterationRow>>>> get_reasoning_trace(
    const KnowledgeBase& kb, std::string_view trace_id) {
    using Answer = std::optional<std::pair<ReasoningTraceRow, std::vector<ReasoningIterationRow>>>;
    auto conn = KORVU_TRY(kb.connection());
    auto trace = KORVU_TRY(conn->query_optional<ReasoningTraceRow>(
        "SELECT trace_id, request_id, question, schema_signature, final_sql, outcome, iterations, created_at, "
        "updated_at FROM reasoning_trace WHERE trace_id = ?1",
        trace_id));
    // An unknown trace is an empty answer, not an error, and the iterations are not queried. A
    // known trace without iterations comes back with an empty list instead.
    if (!trace) return Answer{};
    // Rows that share an iteration number, for example from different phases, are put in order by
    // their creation time.
    auto iterations = KORVU_TRY(conn->query<ReasoningIterationRow>(
        "SELECT iteration_id, trace_id, iteration, phase, sql, validator_code, validator_hint, critic_verdict, "
        "critic_reasons, repair_class, repair_prompt, created_at FROM reasoning_trace_iteration "
        "WHERE trace_id = ?1 ORDER BY iteration ASC, created_at ASC",
        trace_id));
    return Answer(std::in_place, std::move(*trace), std::move(iterations));
}

Result<std::optional<ReasoningTraceRow>> get_latest_reasoning_trace_row(const KnowledgeBase& kb,
                                                                        std::string_view request_id) {
    auto conn = KORVU_TRY(kb.connection());
    // A request can have several traces; sorting by created_at descending and taking one row gives
    // the latest. The iterations are not loaded here, and get_reasoning_trace fetches them by the
    // trace_id returned.
    return conn->query_optional<ReasoningTraceRow>(
        "SELECT trace_id, request_id, question, schema_signature, final_sql,\n"
        "                    outcome, iterations, created_at, updated_at\n"
        "             FROM reasoning_trace\n"
        "             WHERE request_id = ?1\n"
        "             ORDER BY created_at DESC\n"
        "             LIMIT 1",
        request_id);
}

}  // namespace korvu
