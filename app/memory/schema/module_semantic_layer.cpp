// The five semantic-layer tables, one layer per schema signature. Lookups by
// signature use the indexes implied by the UNIQUE constraints (each begins with
// schema_signature), so no index of its own is created.
#include "app/memory/schema/modules.hpp"

namespace korvu::schema {

namespace {
// Creates the tables that hold entities, metrics, joins, synonyms and policy bindings by handing a
// fixed list of DDL strings to the shared statement runner. A table that already exists is left as
// it stands, so an edit to a column here reaches new databases only. No foreign key ties the
// tables: `entity_id` of a metric is plain nullable text, and its readers must cope with an id
// that matches no entity. The `updated_at` default applies on insert alone, so whoever updates a
// row has to set it.
constexpr const char* kStatements[] = {
    "CREATE TABLE IF NOT EXISTS semantic_entity ("
    "entity_id TEXT PRIMARY KEY, "
    "schema_signature TEXT NOT NULL, "
    "name TEXT NOT NULL, "
    "table_binding TEXT NOT NULL, "
    "grain TEXT, "
    "description TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "UNIQUE(schema_signature, name))",

    "CREATE TABLE IF NOT EXISTS semantic_metric ("
    "metric_id TEXT PRIMARY KEY, "
    "schema_signature TEXT NOT NULL, "
    "name TEXT NOT NULL, "
    "expression_sql TEXT NOT NULL, "
    "grain TEXT, "
    "dialect TEXT, "
    "entity_id TEXT, "
    "description TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "UNIQUE(schema_signature, name))",

    "CREATE TABLE IF NOT EXISTS semantic_join ("
    "join_id TEXT PRIMARY KEY, "
    "schema_signature TEXT NOT NULL, "
    "left_table TEXT NOT NULL, "
    "left_key TEXT NOT NULL, "
    "right_table TEXT NOT NULL, "
    "right_key TEXT NOT NULL, "
    "cardinality TEXT NOT NULL DEFAULT 'many_to_one', "
    "description TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "UNIQUE(schema_signature, left_table, left_key, right_table, right_key))",

    "CREATE TABLE IF NOT EXISTS semantic_synonym ("
    "synonym_id TEXT PRIMARY KEY, "
    "schema_signature TEXT NOT NULL, "
    "term TEXT NOT NULL, "
    "canonical TEXT NOT NULL, "
    "scope TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "UNIQUE(schema_signature, term, scope))",

    "CREATE TABLE IF NOT EXISTS semantic_policy_binding ("
    "binding_id TEXT PRIMARY KEY, "
    "schema_signature TEXT NOT NULL, "
    "table_name TEXT NOT NULL, "
    "column_name TEXT NOT NULL, "
    "policy_tag TEXT NOT NULL, "
    "treatment TEXT NOT NULL DEFAULT 'mask', "
    "note TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "UNIQUE(schema_signature, table_name, column_name, policy_tag))",
};
}  // namespace

// The array converts to a span that carries its length, so a statement added above runs without a
// change here. If the third statement fails, the fourth and fifth are not run and its error is
// returned; a later call starts again from the first.
Result<void> ensure_semantic_layer_schema(sqlite3* db) { return detail::run_statements(db, kStatements); }

}  // namespace korvu::schema
