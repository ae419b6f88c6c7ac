// The module tables of the knowledge base: their exact shape (columns, types,
// defaults, keys, constraints, indexes), that a repeat run changes nothing, and
// that the first failing statement ends a function with SQLite's message.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/memory/schema/modules.hpp"
#include "tests/support/memory_db.hpp"

namespace korvu::schema {
namespace {

class Db : public testsupport::MemoryDb {
public:
    //! Columns as "name TYPE[ NOT NULL][ DEFAULT d][ PKn]", in table order.
    std::vector<std::string> columns(const std::string& table) const {
        std::vector<std::string> out;
        // "notnull" is quoted because NOTNULL is an SQL keyword. Ordering by cid gives the order
        // in which the columns were declared.
        for (const auto& r : rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table +
                                  "') ORDER BY cid")) {
            // The fields are name, type, notnull, default and key position. As an example,
            // treatment|TEXT|1|'mask'|0 becomes treatment TEXT NOT NULL DEFAULT 'mask'.
            auto f = split(r);
            std::string c = f[0] + " " + f[1];
            // SQLite does not imply NOT NULL for a TEXT primary key, so entity_id shows as "TEXT
            // PK1", while a key column declared NOT NULL shows both parts.
            if (f[2] == "1") c += " NOT NULL";
            // A column without a default has SQL NULL here, which rows() gives as the word NULL.
            // Text defaults keep their quotes, so an empty string shows as DEFAULT ''.
            if (f[3] != "NULL") c += " DEFAULT " + f[3];
            // pk is the position within the primary key counted from 1, and 0 for a column outside
            // it. In workspace_root_history, computed_at is the last column but the second key
            // part, hence PK2.
            if (f[4] != "0") c += " PK" + f[4];
            out.push_back(c);
        }
        return out;
    }
    //! Indexes and UNIQUE constraints as "[UNIQUE ]name(col[ DESC], ...)" or
    //! "UNIQUE(col, ...)" for a constraint, by name.
    std::vector<std::string> indexes(const std::string& table) const {
        std::vector<std::string> out;
        // origin is 'c' for CREATE INDEX, 'u' for a UNIQUE constraint and 'pk' for a primary key.
        // Primary keys are left out because columns() already shows them.
        for (const auto& r : rows("SELECT name, \"unique\", origin FROM pragma_index_list('" + table +
                                  "') WHERE origin <> 'pk' ORDER BY name")) {
            auto f = split(r);
            std::string cols;
            for (const auto& k : rows("SELECT name, \"desc\" FROM pragma_index_xinfo('" + f[0] +
                                      "') WHERE key = 1 ORDER BY seqno")) {
                auto kf = split(k);
                if (!cols.empty()) cols += ", ";
                cols += kf[0] + (kf[1] == "1" ? " DESC" : "");
            }
            // SQLite makes up the name of the index behind a UNIQUE constraint, so only the
            // columns are compared.
            if (f[2] == "u") {
                out.push_back("UNIQUE(" + cols + ")");
            } else {
                // A unique index made by CREATE INDEX keeps its name and gets a prefix, as in
                // UNIQUE idx_lakehouse_catalog_configs_ws_name(workspace_id, name).
                out.push_back((f[1] == "1" ? "UNIQUE " : "") + f[0] + "(" + cols + ")");
            }
        }
        return out;
    }
    // Gives one string per referencing column, such as trace_id -> reasoning_trace(trace_id) ON
    // DELETE CASCADE. A key declared without a delete rule is reported by SQLite as NO ACTION.
    std::vector<std::string> foreign_keys(const std::string& table) const {
        std::vector<std::string> out;
        // from, table and to are SQL keywords and have to be quoted to be read as column names.
        for (const auto& r : rows("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" +
                                  table + "') ORDER BY id, seq")) {
            auto f = split(r);
            out.push_back(f[0] + " -> " + f[1] + "(" + f[2] + ") ON DELETE " + f[3]);
        }
        return out;
    }
    // In a fresh database the rowid of sqlite_master follows the order of creation. The filter
    // drops SQLite's own entries, among them the automatic indexes of keys and UNIQUE constraints.
    std::vector<std::string> objects() const {
        return rows("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid");
    }

private:
    // Takes apart a row that rows() joined with bars. Empty fields are kept, so "a||b" gives
    // three, and an empty row gives one empty field. A value that itself contains a bar would be
    // cut in two; the names, types and defaults read here have none.
    static std::vector<std::string> split(const std::string& row) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (;;) {
            auto bar = row.find('|', start);
            // On the last field bar is npos, and the length npos - start is still larger than what
            // remains, so substr stops at the end of the row.
            out.push_back(row.substr(start, bar - start));
            if (bar == std::string::npos) return out;
            start = bar + 1;
        }
    }
};

// The expected state of one table, in the strings that Db::columns, Db::indexes and
// Db::foreign_keys produce. A change to the format of those methods has to be carried over to the
// list in module_cases().
struct TableShape {
    std::string name;
    // Order matters here: a column moved to another place in the table counts as a difference.
    std::vector<std::string> columns;
    // May be listed in any order, since the test sorts both sides before it compares them.
    std::vector<std::string> indexes;
    std::vector<std::string> foreign_keys;
};

// One schema function with everything it is expected to create. A UNIQUE constraint appears only
// under its table and not among the objects, because its index is an automatic one.
struct ModuleCase {
    std::string label;
    std::function<Result<void>(sqlite3*)> ensure;
    std::vector<std::string> objects;  // in creation order
    std::vector<TableShape> tables;
};

// The default as table_info reports it, without the outer parentheses that an expression default
// has in CREATE TABLE.
const std::string kNow = "DEFAULT datetime('now')";

// The shapes are spelled out by hand and not derived from the schema code, so a change of type,
// default, key or index there must be repeated here. A new table or index has to be entered in
// objects as well as under its table, in the place where it is created, because the object list is
// compared in order.
std::vector<ModuleCase> module_cases() {
    return {
        {"semantic layer", ensure_semantic_layer_schema,
         {"table semantic_entity", "table semantic_metric", "table semantic_join", "table semantic_synonym",
          "table semantic_policy_binding"},
         {{"semantic_entity",
           {"entity_id TEXT PK1", "schema_signature TEXT NOT NULL", "name TEXT NOT NULL",
            "table_binding TEXT NOT NULL", "grain TEXT", "description TEXT", "created_at TEXT NOT NULL " + kNow,
            "updated_at TEXT NOT NULL " + kNow},
           {"UNIQUE(schema_signature, name)"},
           {}},
          {"semantic_metric",
           {"metric_id TEXT PK1", "schema_signature TEXT NOT NULL", "name TEXT NOT NULL",
            "expression_sql TEXT NOT NULL", "grain TEXT", "dialect TEXT", "entity_id TEXT", "description TEXT",
            "created_at TEXT NOT NULL " + kNow, "updated_at TEXT NOT NULL " + kNow},
           {"UNIQUE(schema_signature, name)"},
           {}},
          {"semantic_join",
           {"join_id TEXT PK1", "schema_signature TEXT NOT NULL", "left_table TEXT NOT NULL",
            "left_key TEXT NOT NULL", "right_table TEXT NOT NULL", "right_key TEXT NOT NULL",
            "cardinality TEXT NOT NULL DEFAULT 'many_to_one'", "description TEXT",
            "created_at TEXT NOT NULL " + kNow, "updated_at TEXT NOT NULL " + kNow},
           {"UNIQUE(schema_signature, left_table, left_key, right_table, right_key)"},
           {}},
          {"semantic_synonym",
           {"synonym_id TEXT PK1", "schema_signature TEXT NOT NULL", "term TEXT NOT NULL",
            "canonical TEXT NOT NULL", "scope TEXT", "created_at TEXT NOT NULL " + kNow,
            "updated_at TEXT NOT NULL " + kNow},
           {"UNIQUE(schema_signature, term, scope)"},
           {}},
          {"semantic_policy_binding",
           {"binding_id TEXT PK1", "schema_signature TEXT NOT NULL", "table_name TEXT NOT NULL",
            "column_name TEXT NOT NULL", "policy_tag TEXT NOT NULL", "treatment TEXT NOT NULL DEFAULT 'mask'",
            "note TEXT", "created_at TEXT NOT NULL " + kNow, "updated_at TEXT NOT NULL " + kNow},
           {"UNIQUE(schema_signature, table_name, column_name, policy_tag)"},
           {}}}},
        {"reasoning trace", ensure_reasoning_trace_schema,
         {"table reasoning_trace", "table reasoning_trace_iteration", "index idx_reasoning_trace_request",
          "index idx_reasoning_iteration_trace", "table reasoning_trace_feedback",
          "index idx_reasoning_trace_feedback_trace"},
         {{"reasoning_trace",
           {"trace_id TEXT PK1", "request_id TEXT NOT NULL", "question TEXT NOT NULL",
            "schema_signature TEXT NOT NULL", "final_sql TEXT", "outcome TEXT NOT NULL",
            "iterations INTEGER NOT NULL DEFAULT 0", "created_at TEXT NOT NULL " + kNow,
            "updated_at TEXT NOT NULL " + kNow},
           {"idx_reasoning_trace_request(request_id)"},
           {}},
          {"reasoning_trace_iteration",
           {"iteration_id TEXT PK1", "trace_id TEXT NOT NULL", "iteration INTEGER NOT NULL", "phase TEXT NOT NULL",
            "sql TEXT", "validator_code TEXT", "validator_hint TEXT", "critic_verdict TEXT", "critic_reasons TEXT",
            "repair_class TEXT", "repair_prompt TEXT", "created_at TEXT NOT NULL " + kNow},
           {"idx_reasoning_iteration_trace(trace_id, iteration)"},
           {"trace_id -> reasoning_trace(trace_id) ON DELETE CASCADE"}},
          {"reasoning_trace_feedback",
           {"feedback_id TEXT PK1", "trace_id TEXT NOT NULL", "rating TEXT NOT NULL", "comment TEXT",
            "created_at TEXT NOT NULL " + kNow},
           {"idx_reasoning_trace_feedback_trace(trace_id)"},
           {"trace_id -> reasoning_trace(trace_id) ON DELETE CASCADE"}}}},
        {"NL-to-SQL evaluation", ensure_nl_sql_eval_tables,
         {"table nl_sql_eval_cases", "table nl_sql_eval_results", "index idx_eval_results_case_id"},
         {{"nl_sql_eval_cases",
           {"case_id TEXT PK1", "question TEXT NOT NULL", "schema_signature TEXT NOT NULL",
            "expected_sql TEXT NOT NULL DEFAULT ''", "category TEXT NOT NULL DEFAULT 'general'",
            "created_at TEXT NOT NULL " + kNow},
           {},
           {}},
          {"nl_sql_eval_results",
           {"result_id TEXT PK1", "case_id TEXT NOT NULL", "run_tag TEXT NOT NULL",
            "pass INTEGER NOT NULL DEFAULT 0", "generated_sql TEXT NOT NULL DEFAULT ''", "trace_id TEXT",
            "iterations INTEGER NOT NULL DEFAULT 0", "dry_run_ok INTEGER", "soft_warnings TEXT",
            "created_at TEXT NOT NULL " + kNow},
           {"idx_eval_results_case_id(case_id)"},
           {"case_id -> nl_sql_eval_cases(case_id) ON DELETE NO ACTION"}}}},
        {"NL drafts", ensure_nl_drafts_schema,
         {"table nl_artifact_drafts", "index idx_nl_drafts_kind_created"},
         {{"nl_artifact_drafts",
           {"draft_id TEXT PK1", "kind TEXT NOT NULL", "intent TEXT NOT NULL", "generated_json TEXT NOT NULL",
            "warnings_json TEXT", "model TEXT", "outcome TEXT NOT NULL DEFAULT 'drafted'", "outcome_at TEXT",
            "created_at TEXT NOT NULL " + kNow},
           {"idx_nl_drafts_kind_created(kind, created_at DESC)"},
           {}}}},
        {"index manifest", ensure_index_manifest_schema,
         {"table semantic_layer_manifest", "index idx_manifest_workspace_kind", "table workspace_root_history",
          "index idx_root_history_workspace_time"},
         {{"semantic_layer_manifest",
           {"workspace_id TEXT NOT NULL PK1", "kind TEXT NOT NULL PK2", "name TEXT NOT NULL PK3",
            "yaml_path TEXT NOT NULL", "source_hash BLOB NOT NULL", "manifest_json TEXT NOT NULL",
            "updated_at INTEGER NOT NULL"},
           {"idx_manifest_workspace_kind(workspace_id, kind)"},
           {}},
          {"workspace_root_history",
           {"workspace_id TEXT NOT NULL PK1", "semantic_root BLOB NOT NULL", "catalog_root BLOB NOT NULL",
            "index_meta BLOB NOT NULL", "root BLOB NOT NULL", "computed_at INTEGER NOT NULL PK2"},
           {"idx_root_history_workspace_time(workspace_id, computed_at DESC)"},
           {}}}},
        {"index store", ensure_index_store_schema,
         {"table korvu_index_docs", "index idx_docs_ws_kind",
          "table korvu_index_doc_tags", "index idx_doc_tags_ws"},
         {{"korvu_index_docs",
           {"id TEXT PK1", "kind TEXT NOT NULL", "workspace_id TEXT NOT NULL", "ref_name TEXT NOT NULL",
            "text TEXT NOT NULL", "embedding BLOB", "source_hash BLOB NOT NULL", "updated_at INTEGER NOT NULL",
            "is_pii INTEGER NOT NULL DEFAULT 0"},
           {"idx_docs_ws_kind(workspace_id, kind)"},
           {}},
          {"korvu_index_doc_tags",
           {"workspace_id TEXT NOT NULL PK1", "doc_id TEXT NOT NULL PK2", "tag TEXT NOT NULL PK3"},
           {"idx_doc_tags_ws(workspace_id)"},
           {}}}},
        {"evidence cache", ensure_evidence_cache_schema,
         {"table evidence_pack_cache", "index idx_evidence_cache_ws_time"},
         {{"evidence_pack_cache",
           {"cache_key TEXT PK1", "workspace_id TEXT NOT NULL", "query_text TEXT NOT NULL",
            "hits_json TEXT NOT NULL", "computed_at INTEGER NOT NULL"},
           {"idx_evidence_cache_ws_time(workspace_id, computed_at DESC)"},
           {}}}},
        {"column sketches", ensure_column_sketches_schema,
         {"table column_sketches", "index idx_column_sketches_ws_ds"},
         {{"column_sketches",
           {"workspace_id TEXT NOT NULL PK1", "dataset_id TEXT NOT NULL PK2", "column_name TEXT NOT NULL PK3",
            "data_type TEXT", "sketch_kind TEXT NOT NULL PK4", "sketch_blob BLOB NOT NULL",
            "ndv_estimate INTEGER NOT NULL", "null_count INTEGER NOT NULL", "total_count INTEGER NOT NULL",
            "null_freq REAL NOT NULL", "source_hash BLOB NOT NULL", "updated_at INTEGER NOT NULL"},
           {"idx_column_sketches_ws_ds(workspace_id, dataset_id)"},
           {}}}},
        {"question runs", ensure_question_runs_schema,
         {"table question_runs", "index idx_question_runs_ws_started",
          "index idx_question_runs_agent"},
         {{"question_runs",
           {"question_run_id TEXT PK1", "workspace_id TEXT NOT NULL", "agent_run_id TEXT", "question TEXT NOT NULL",
            "sql_text TEXT", "evidence_pack_snapshot_id TEXT", "estimated_bytes INTEGER", "bytes_scanned INTEGER",
            "status TEXT NOT NULL", "error TEXT", "started_at_ms INTEGER NOT NULL", "finished_at_ms INTEGER"},
           {"idx_question_runs_agent(agent_run_id)", "idx_question_runs_ws_started(workspace_id, started_at_ms DESC)"},
           {}}}},
        {"insight specs", ensure_insight_specs_schema,
         {"table insight_specs", "index idx_insight_specs_qr",
          "index idx_insight_specs_ws"},
         {{"insight_specs",
           {"insight_spec_id TEXT PK1", "question_run_id TEXT NOT NULL", "workspace_id TEXT NOT NULL",
            "chart_kind TEXT", "echarts_option_json TEXT NOT NULL", "generated_by TEXT NOT NULL",
            "created_at_ms INTEGER NOT NULL"},
           {"idx_insight_specs_qr(question_run_id, created_at_ms DESC)",
            "idx_insight_specs_ws(workspace_id, created_at_ms DESC)"},
           {}}}},
        {"lakehouse catalog configs", ensure_lakehouse_catalog_configs_schema,
         {"table lakehouse_catalog_configs", "index idx_lakehouse_catalog_configs_ws_name"},
         {{"lakehouse_catalog_configs",
           {"config_id TEXT PK1", "workspace_id TEXT NOT NULL", "name TEXT NOT NULL", "kind TEXT NOT NULL",
            "config_json TEXT NOT NULL", "secret_ref TEXT", "created_at_ms INTEGER NOT NULL",
            "updated_at_ms INTEGER NOT NULL"},
           {"UNIQUE idx_lakehouse_catalog_configs_ws_name(workspace_id, name)"},
           {}}}},
    };
}

// The comparison works both ways: an object the function fails to create and one it creates beyond
// the list both break the equality.
TEST(ModuleSchemas, EachFunctionCreatesExactlyItsTablesAndIndexes) {
    for (const auto& c : module_cases()) {
        SCOPED_TRACE(c.label);
        // With a database per case, objects() sees only what this one function created. It also
        // shows that each function succeeds without the others having run first.
        Db db;
        auto created = c.ensure(db.get());
        // A failed ASSERT leaves the whole test, so the remaining cases do not run. The message is
        // streamed because the comparison alone would not say which SQL error occurred.
        ASSERT_TRUE(created) << created.error().message();
        // In creation order; the automatic indexes of keys are left out.
        EXPECT_EQ(db.objects(), c.objects);
        for (const auto& t : c.tables) {
            // Adds the table name to the case label in failure output, since one case can cover
            // several tables.
            SCOPED_TRACE(t.name);
            EXPECT_EQ(db.columns(t.name), t.columns);
            // The case is const, so the expected list is copied before sorting. Both sides are
            // sorted because indexes() orders by SQLite's index names, and the made-up name of a
            // constraint does not appear in its string.
            auto expected_indexes = t.indexes;
            std::sort(expected_indexes.begin(), expected_indexes.end());
            auto actual_indexes = db.indexes(t.name);
            std::sort(actual_indexes.begin(), actual_indexes.end());
            EXPECT_EQ(actual_indexes, expected_indexes);
            // Compared without sorting, which is enough while a table has at most one foreign key,
            // as is the case here.
            EXPECT_EQ(db.foreign_keys(t.name), t.foreign_keys);
        }
    }
}

// Creates the tables of all modules in one database, which also shows that their table and index
// names do not collide. ASSERT_TRUE returns from this helper only: the failure is recorded, but
// the calling test goes on.
void ensure_all(const Db& db) {
    // The braced list works because all the functions have the same signature, so one pointer type
    // is deduced. It names the same functions as module_cases(), and a new one has to be added in
    // both places.
    for (auto* f : {ensure_semantic_layer_schema, ensure_reasoning_trace_schema, ensure_nl_sql_eval_tables,
                    ensure_nl_drafts_schema, ensure_index_manifest_schema, ensure_index_store_schema,
                    ensure_evidence_cache_schema, ensure_column_sketches_schema, ensure_question_runs_schema,
                    ensure_insight_specs_schema, ensure_lakehouse_catalog_configs_schema}) {
        auto r = f(db.get());
        ASSERT_TRUE(r) << r.error().message();
    }
}

// Both the schema and the stored rows are checked. A table dropped and created anew could end up
// with the same SQL text, but its rows would be gone.
TEST(ModuleSchemas, RunningAgainChangesNeitherSchemaNorRows) {
    Db db;
    ensure_all(db);
    // expected_sql and category are left out so that their defaults are stored and can be read
    // back after the second run.
    db.exec("INSERT INTO nl_sql_eval_cases (case_id, question, schema_signature) VALUES ('c1', 'how many?', 'sig')");
    // No column list is given, so the eight values must follow the order of the table's columns;
    // secret_ref is the NULL one.
    db.exec("INSERT INTO lakehouse_catalog_configs VALUES ('k1', 'ws', 'main', 'glue', '{}', NULL, 1, 2)");
    // The sql column holds the text of each CREATE statement, so even a change that keeps the
    // column names would be noticed.
    auto schema_before = db.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
    ensure_all(db);
    EXPECT_EQ(db.rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid"), schema_before);
    // The gap between the two bars is the empty default of expected_sql. A NULL would appear as
    // the word NULL.
    EXPECT_EQ(db.rows("SELECT case_id, expected_sql, category FROM nl_sql_eval_cases"),
              std::vector<std::string>{"c1||general"});
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM lakehouse_catalog_configs"), "1");
}

// Creating the schema does not upgrade an old table: its columns stay as they are, the call still
// succeeds, and only the absent index is added.
TEST(ModuleSchemas, AnExistingTableOfAnotherShapeIsLeftAlone) {
    Db db;
    // Has just the columns that the index needs, kind and created_at, and lacks most of the
    // others. Without either of the two, creating the index would fail.
    db.exec("CREATE TABLE nl_artifact_drafts (draft_id TEXT PRIMARY KEY, kind TEXT, created_at TEXT, extra TEXT)");
    ASSERT_TRUE(ensure_nl_drafts_schema(db.get()));
    // The extra column is still there, and none of the columns of the current shape, such as
    // intent or outcome, has been added.
    EXPECT_EQ(db.columns("nl_artifact_drafts"),
              (std::vector<std::string>{"draft_id TEXT PK1", "kind TEXT", "created_at TEXT", "extra TEXT"}));
    // The index is created on the old table too, since its name was not yet in use.
    EXPECT_EQ(db.indexes("nl_artifact_drafts"),
              std::vector<std::string>{"idx_nl_drafts_kind_created(kind, created_at DESC)"});
}

// A statement that fails ends its function with SQLite's own message, and the
// statements after it do not run.
TEST(ModuleSchemas, FirstFailingStatementStopsTheRest) {
    struct FailureCase {
        std::string label;
        std::string setup;
        std::function<Result<void>(sqlite3*)> ensure;
        // SQLite's message word for word, with nothing put before or after it.
        std::string message;
        // Names of objects whose statements failed or came after the failing one.
        std::vector<std::string> absent;
        // Names of objects made before the failure. They stay in place, so a function that fails
        // part of the way does not undo its earlier statements.
        std::vector<std::string> present;
    };
    // Tables and indexes share one set of names in SQLite, so an index called semantic_join blocks
    // the table of that name even under IF NOT EXISTS. Two tables come before it and remain, and
    // two after it are never made. With the older question_runs table, creating the table does
    // nothing, and the first index then fails on the absent started_at_ms. In the catalog case the
    // two rows ('ws', 'n') already break the unique index that is about to be built.
    std::vector<FailureCase> cases = {
        {"a name taken by an index stops the third table",
         "CREATE TABLE other (x); CREATE INDEX semantic_join ON other(x)", ensure_semantic_layer_schema,
         "there is already an index named semantic_join", {"semantic_synonym", "semantic_policy_binding"},
         {"semantic_entity", "semantic_metric"}},
        {"an older table without the indexed column stops at its index",
         "CREATE TABLE question_runs (question_run_id TEXT PRIMARY KEY, workspace_id TEXT)",
         ensure_question_runs_schema, "no such column: started_at_ms", {"idx_question_runs_agent"}, {}},
        {"the first table failing creates nothing else",
         "CREATE TABLE other (x); CREATE INDEX column_sketches ON other(x)", ensure_column_sketches_schema,
         "there is already an index named column_sketches", {"idx_column_sketches_ws_ds"}, {}},
        {"duplicate names stop the unique index",
         "CREATE TABLE lakehouse_catalog_configs (config_id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT);"
         "INSERT INTO lakehouse_catalog_configs VALUES ('a', 'ws', 'n'), ('b', 'ws', 'n')",
         ensure_lakehouse_catalog_configs_schema,
         "UNIQUE constraint failed: lakehouse_catalog_configs.workspace_id, lakehouse_catalog_configs.name",
         {"idx_lakehouse_catalog_configs_ws_name"}, {}},
        {"the feedback table is not made when an iteration index fails",
         "CREATE TABLE reasoning_trace_iteration (iteration_id TEXT PRIMARY KEY, trace_id TEXT)",
         ensure_reasoning_trace_schema, "no such column: iteration",
         {"idx_reasoning_iteration_trace", "reasoning_trace_feedback", "idx_reasoning_trace_feedback_trace"},
         {"reasoning_trace", "idx_reasoning_trace_request"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Db db;
        // The setup has to come first, as it puts in place the name, old table or rows that the
        // function then runs into.
        db.exec(c.setup);
        auto r = c.ensure(db.get());
        // An ASSERT, because the lines below read the error, which exists only if the call failed.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(r.error().chain().size(), 1u) << "no context is added";
        for (const auto& name : c.absent) {
            // The lookup goes by name alone and ignores the object type. For that reason the
            // column_sketches case lists only the index: the table's name does exist, as the index
            // made by the setup.
            EXPECT_EQ(db.one("SELECT COUNT(*) FROM sqlite_master WHERE name = '" + name + "'"), "0") << name;
        }
        for (const auto& name : c.present) {
            // A count of exactly one shows that the earlier statement took effect and was kept.
            EXPECT_EQ(db.one("SELECT COUNT(*) FROM sqlite_master WHERE name = '" + name + "'"), "1") << name;
        }
    }
}

// The other tests look at the declared shape, and this one at what it does to rows: defaults,
// uniqueness, foreign keys and cascading deletes. All steps share one database and use different
// tables or identifiers, so they do not disturb each other.
TEST(ModuleSchemas, ConstraintsBehaveAsTheReadersExpect) {
    Db db;
    ensure_all(db);
    // Defaults fill what writers leave out.
    db.exec("INSERT INTO semantic_join (join_id, schema_signature, left_table, left_key, right_table, right_key) "
            "VALUES ('j1', 's', 'orders', 'customer_id', 'customers', 'id')");
    // datetime('now') gives text like 2024-01-31 12:00:00, which is 19 characters long. Both
    // timestamps are equal because 'now' keeps one value for the whole statement.
    EXPECT_EQ(db.one("SELECT cardinality, length(created_at), created_at = updated_at FROM semantic_join"),
              "many_to_one|19|1");
    db.exec("INSERT INTO semantic_policy_binding (binding_id, schema_signature, table_name, column_name, policy_tag) "
            "VALUES ('b1', 's', 't', 'c', 'pii')");
    // treatment has a default and note has none, so leaving both out gives mask and NULL.
    EXPECT_EQ(db.one("SELECT treatment, note FROM semantic_policy_binding"), "mask|NULL");
    db.exec("INSERT INTO nl_artifact_drafts (draft_id, kind, intent, generated_json) VALUES ('d1', 'k', 'i', '{}')");
    EXPECT_EQ(db.one("SELECT outcome, outcome_at FROM nl_artifact_drafts"), "drafted|NULL");

    // A missing synonym scope never equals another, so both rows stay.
    db.exec("INSERT INTO semantic_synonym (synonym_id, schema_signature, term, canonical) VALUES "
            "('s1', 'sig', 'rev', 'revenue'), ('s2', 'sig', 'rev', 'revenue')");
    // In a UNIQUE constraint SQLite treats NULLs as different from one another. With the same
    // non-NULL scope in both rows, the second would be refused.
    EXPECT_EQ(db.one("SELECT COUNT(*) FROM semantic_synonym"), "2");
    char* err = nullptr;
    // Called directly so that the result code can be checked. The two entities differ in
    // identifier and table but share the signature and name, which is the pair that must be
    // unique.
    EXPECT_NE(sqlite3_exec(db.get(),
                           "INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding) VALUES "
                           "('e1', 'sig', 'Order', 't'), ('e2', 'sig', 'Order', 't2')",
                           nullptr, nullptr, &err),
              SQLITE_OK);
    // SQLite allocates the error text and the caller has to free it. Freeing a null pointer does
    // nothing, so this also holds if the insert had succeeded.
    sqlite3_free(err);

    // Deleting a trace takes its iterations and feedback with it; an iteration
    // of an unknown trace is refused.
    db.exec("INSERT INTO reasoning_trace (trace_id, request_id, question, schema_signature, outcome) "
            "VALUES ('t1', 'r1', 'q', 's', 'in_progress')");
    // The trace must be stored before its iteration and feedback, because their trace_id is
    // checked when they are inserted.
    db.exec("INSERT INTO reasoning_trace_iteration (iteration_id, trace_id, iteration, phase) "
            "VALUES ('i1', 't1', 1, 'generate')");
    db.exec("INSERT INTO reasoning_trace_feedback (feedback_id, trace_id, rating) VALUES ('f1', 't1', 'up')");
    // This refusal and the cascade below depend on foreign key enforcement, which SQLite switches
    // per connection. With it off, the row would be accepted and the delete would leave the
    // dependent rows behind.
    EXPECT_NE(sqlite3_exec(db.get(),
                           "INSERT INTO reasoning_trace_iteration (iteration_id, trace_id, iteration, phase) "
                           "VALUES ('i2', 'missing', 1, 'generate')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    db.exec("DELETE FROM reasoning_trace WHERE trace_id = 't1'");
    // The sum covers both dependent tables at once. It can be zero only if i1 and f1 went with the
    // trace and the refused i2 was not stored.
    EXPECT_EQ(db.one("SELECT (SELECT COUNT(*) FROM reasoning_trace_iteration) + "
                     "(SELECT COUNT(*) FROM reasoning_trace_feedback)"),
              "0");

    // Tags may name documents that are not stored; a tag is kept once.
    db.exec("INSERT INTO korvu_index_doc_tags VALUES ('ws', 'nowhere', 'pii')");
    // All three columns form the primary key, so an exact repeat is refused, while another tag on
    // the same document would be accepted.
    EXPECT_NE(sqlite3_exec(db.get(), "INSERT INTO korvu_index_doc_tags VALUES ('ws', 'nowhere', 'pii')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
}

}  // namespace
}  // namespace korvu::schema
