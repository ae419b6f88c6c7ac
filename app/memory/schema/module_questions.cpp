// Question runs of a workspace and the chart specifications attached to them.
// A spec names its run without a foreign key.
#include "app/memory/schema/modules.hpp"

namespace korvu::schema {

namespace {
// `started_at_ms` has no default, so the writer must supply it, while `finished_at_ms` may stay
// NULL, as may the SQL, the byte counts and the error. That lets a row be written at the start of
// a run and completed later.
constexpr const char* kQuestionRunStatements[] = {
    "CREATE TABLE IF NOT EXISTS question_runs ("
    "question_run_id TEXT PRIMARY KEY, "
    "workspace_id TEXT NOT NULL, "
    "agent_run_id TEXT, "
    "question TEXT NOT NULL, "
    "sql_text TEXT, "
    "evidence_pack_snapshot_id TEXT, "
    "estimated_bytes INTEGER, "
    "bytes_scanned INTEGER, "
    "status TEXT NOT NULL, "
    "error TEXT, "
    "started_at_ms INTEGER NOT NULL, "
    "finished_at_ms INTEGER)",

    "CREATE INDEX IF NOT EXISTS idx_question_runs_ws_started "
    "ON question_runs(workspace_id, started_at_ms DESC)",

    "CREATE INDEX IF NOT EXISTS idx_question_runs_agent ON question_runs(agent_run_id)",
};

// Deleting a run leaves its specs behind, so whoever deletes runs must remove them separately. The
// workspace is repeated in each spec, which lets the second index list a workspace's specs, newest
// first, without a join to the runs.
constexpr const char* kInsightSpecStatements[] = {
    "CREATE TABLE IF NOT EXISTS insight_specs ("
    "insight_spec_id TEXT PRIMARY KEY, "
    "question_run_id TEXT NOT NULL, "
    "workspace_id TEXT NOT NULL, "
    "chart_kind TEXT, "
    "echarts_option_json TEXT NOT NULL, "
    "generated_by TEXT NOT NULL, "
    "created_at_ms INTEGER NOT NULL)",

    "CREATE INDEX IF NOT EXISTS idx_insight_specs_qr "
    "ON insight_specs(question_run_id, created_at_ms DESC)",

    "CREATE INDEX IF NOT EXISTS idx_insight_specs_ws "
    "ON insight_specs(workspace_id, created_at_ms DESC)",
};
}  // namespace

Result<void> ensure_question_runs_schema(sqlite3* db) { return detail::run_statements(db, kQuestionRunStatements); }

Result<void> ensure_insight_specs_schema(sqlite3* db) { return detail::run_statements(db, kInsightSpecStatements); }

}  // namespace korvu::schema
