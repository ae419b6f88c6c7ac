#pragma once
// Tables of the store modules that live in the knowledge base next to the core
// schema, and the one-time move of legacy data contracts into semantic
// contracts. The opening of the knowledge base runs the schema functions in
// order on every start (each statement is "IF NOT EXISTS", so a repeat changes
// nothing), then the migration.
#include <sqlite3.h>

#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace korvu::schema {

Result<void> ensure_semantic_layer_schema(sqlite3* db);
Result<void> ensure_reasoning_trace_schema(sqlite3* db);
Result<void> ensure_nl_sql_eval_tables(sqlite3* db);
Result<void> ensure_nl_drafts_schema(sqlite3* db);
Result<void> ensure_index_manifest_schema(sqlite3* db);
Result<void> ensure_index_store_schema(sqlite3* db);
Result<void> ensure_evidence_cache_schema(sqlite3* db);
Result<void> ensure_column_sketches_schema(sqlite3* db);
Result<void> ensure_question_runs_schema(sqlite3* db);
Result<void> ensure_insight_specs_schema(sqlite3* db);
Result<void> ensure_lakehouse_catalog_configs_schema(sqlite3* db);
//! Never fails; the number of legacy data-contract rows migrated.
std::uint64_t migrate_legacy_data_contracts(sqlite3* db);

namespace detail {
//! Runs each statement by itself, in order; the first failure ends the run with
//! SQLite's own message and the later statements are not run.
Result<void> run_statements(sqlite3* db, std::span<const char* const> statements);
}  // namespace detail

}  // namespace korvu::schema
