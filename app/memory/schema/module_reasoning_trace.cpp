// One trace per reasoning loop, its recorded phases and the users' ratings.
// Iterations and feedback go with their trace when it is deleted.
#include "app/memory/schema/modules.hpp"

namespace korvu::schema {

namespace {
// The cascades work only on connections where foreign key enforcement is switched on; elsewhere
// the child rows stay. Both child indexes begin with `trace_id`, so a cascade finds its rows
// without a full scan. The index on trace and iteration is not unique, so one iteration can have
// several rows, for instance one per phase. The default of `updated_at` applies only at insert and
// no trigger is created here, so an update must set it itself.
constexpr const char* kStatements[] = {
    "CREATE TABLE IF NOT EXISTS reasoning_trace ("
    "trace_id TEXT PRIMARY KEY, "
    "request_id TEXT NOT NULL, "
    "question TEXT NOT NULL, "
    "schema_signature TEXT NOT NULL, "
    "final_sql TEXT, "
    "outcome TEXT NOT NULL, "
    "iterations INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE TABLE IF NOT EXISTS reasoning_trace_iteration ("
    "iteration_id TEXT PRIMARY KEY, "
    "trace_id TEXT NOT NULL REFERENCES reasoning_trace(trace_id) ON DELETE CASCADE, "
    "iteration INTEGER NOT NULL, "
    "phase TEXT NOT NULL, "
    "sql TEXT, "
    "validator_code TEXT, "
    "validator_hint TEXT, "
    "critic_verdict TEXT, "
    "critic_reasons TEXT, "
    "repair_class TEXT, "
    "repair_prompt TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE INDEX IF NOT EXISTS idx_reasoning_trace_request ON reasoning_trace(request_id)",

    "CREATE INDEX IF NOT EXISTS idx_reasoning_iteration_trace "
    "ON reasoning_trace_iteration(trace_id, iteration)",

    "CREATE TABLE IF NOT EXISTS reasoning_trace_feedback ("
    "feedback_id TEXT PRIMARY KEY, "
    "trace_id TEXT NOT NULL REFERENCES reasoning_trace(trace_id) ON DELETE CASCADE, "
    "rating TEXT NOT NULL, "
    "comment TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE INDEX IF NOT EXISTS idx_reasoning_trace_feedback_trace "
    "ON reasoning_trace_feedback(trace_id)",
};
}  // namespace

Result<void> ensure_reasoning_trace_schema(sqlite3* db) { return detail::run_statements(db, kStatements); }

}  // namespace korvu::schema
