// Natural-language tables: the NL-to-SQL evaluation cases with their results,
// and the artifacts an LLM drafted from a stated intent with their review
// outcome.
#include "app/memory/schema/modules.hpp"

namespace korvu::schema {

namespace {
// The foreign key has no delete action: where enforcement is on, a case with results cannot be
// deleted until they are gone, and a result needs an existing case. The index on `case_id` spares
// that check a full scan. `dry_run_ok` has no default, so NULL stays distinct from 0.
constexpr const char* kEvalStatements[] = {
    "CREATE TABLE IF NOT EXISTS nl_sql_eval_cases ("
    "case_id TEXT PRIMARY KEY, "
    "question TEXT NOT NULL, "
    "schema_signature TEXT NOT NULL, "
    "expected_sql TEXT NOT NULL DEFAULT '', "
    "category TEXT NOT NULL DEFAULT 'general', "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE TABLE IF NOT EXISTS nl_sql_eval_results ("
    "result_id TEXT PRIMARY KEY, "
    "case_id TEXT NOT NULL, "
    "run_tag TEXT NOT NULL, "
    "pass INTEGER NOT NULL DEFAULT 0, "
    "generated_sql TEXT NOT NULL DEFAULT '', "
    "trace_id TEXT, "
    "iterations INTEGER NOT NULL DEFAULT 0, "
    "dry_run_ok INTEGER, "
    "soft_warnings TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "FOREIGN KEY (case_id) REFERENCES nl_sql_eval_cases(case_id))",

    "CREATE INDEX IF NOT EXISTS idx_eval_results_case_id ON nl_sql_eval_results(case_id)",
};

// A row inserted without an outcome starts as 'drafted' with `outcome_at` NULL. The default
// `created_at` is UTC text such as "2024-01-31 09:05:00", which sorts by time as plain text;
// drafts made within the same second tie in the index.
constexpr const char* kDraftStatements[] = {
    "CREATE TABLE IF NOT EXISTS nl_artifact_drafts ("
    "draft_id TEXT PRIMARY KEY, "
    "kind TEXT NOT NULL, "
    "intent TEXT NOT NULL, "
    "generated_json TEXT NOT NULL, "
    "warnings_json TEXT, "
    "model TEXT, "
    "outcome TEXT NOT NULL DEFAULT 'drafted', "
    "outcome_at TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')))",

    "CREATE INDEX IF NOT EXISTS idx_nl_drafts_kind_created "
    "ON nl_artifact_drafts(kind, created_at DESC)",
};
}  // namespace

Result<void> ensure_nl_sql_eval_tables(sqlite3* db) { return detail::run_statements(db, kEvalStatements); }

Result<void> ensure_nl_drafts_schema(sqlite3* db) { return detail::run_statements(db, kDraftStatements); }

}  // namespace korvu::schema
