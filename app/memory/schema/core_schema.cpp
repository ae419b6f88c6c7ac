/*
 * Brings a SQLite file to the layout the program expects by running one fixed sequence of steps,
 * written so that it can be repeated on the same file. An existing file gets CREATE IF NOT EXISTS,
 * then ALTER statements whose expected failures are swallowed, then a one-time rebuild of the
 * single-workspace tables. An empty file gets the widened and rebuilt shapes at once, derived by
 * text editing from those same statements. An Opening carries the connection and that choice
 * through the steps. Their order matters, since later steps alter, index or fill what earlier ones
 * create.
 */
#include "app/memory/schema/core_schema.hpp"

#include "common/sql_text.hpp"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvu::schema {

// Reading a CREATE TABLE text as SQLite's tokenizer sees it, as far as needed to
// find where ADD COLUMN puts a column: quoted texts and comments hide commas
// and parentheses.
namespace {

//! `at` (on an opening quote) moved past the quoted text. A doubled quote
//! inside reads as an end and a new start, which skips the same text.
std::size_t skip_quoted(std::string_view sql, std::size_t at) {
    // A '[' is closed by ']', the other quote characters by themselves. For the seven characters
    // 'it''s' the first call finds the quote at 3 and returns 4; the caller meets a quote there
    // again, and the second call returns 7, the end of the text.
    const char close = sql[at] == '[' ? ']' : sql[at];
    auto end = sql.find(close, at + 1);
    // An unclosed quote swallows the rest of the text. The loop in column_list_end then ends
    // without a position, and widened_form reports a failure.
    return end == std::string_view::npos ? sql.size() : end + 1;
}

//! Where ADD COLUMN puts a new column in a CREATE TABLE text: on the comma that
//! opens the table constraints, or else on the closing parenthesis.
std::optional<std::size_t> column_list_end(std::string_view sql) {
    // Depth 1 is the column list itself; 2 and more are the insides of UNIQUE(...), CHECK (...) or
    // a DEFAULT expression. In "CREATE TABLE t (a TEXT, UNIQUE(a))" the result is 22, the comma
    // before UNIQUE, so a new column lands between a and the constraint. In "CREATE TABLE t (a
    // TEXT)" it is 22 too, this time the closing parenthesis.
    int depth = 0;
    // The loop header has no increment because each branch moves the position by a different
    // amount: past a comment, past a quoted text, or by one character.
    for (std::size_t at = 0; at < sql.size();) {
        // Blanks and comments go first, so that an apostrophe, comma or parenthesis inside an SQL
        // comment does not reach the tests below. The data_contracts text carries such comments in
        // the middle of its column list.
        if (auto past = skip_sql_blanks(sql, at); past != at) {
            at = past;
            continue;
        }
        const char c = sql[at];
        // A quoted text is stepped over as a whole. A parenthesis inside a default value or a
        // quoted name would otherwise change the depth and move the place where the column is
        // inserted.
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            at = skip_quoted(sql, at);
            continue;
        }
        if (c == '(') ++depth;
        // The decrement runs only when the character is a closing parenthesis. Reaching 0 means
        // the column list itself has ended, and whatever follows it in the statement is not read.
        if (c == ')' && --depth == 0) return at;
        // Only commas at depth 1 separate columns from each other or from constraints. The comma
        // in UNIQUE(scope, key) is met at depth 2, and the one inside DEFAULT (strftime(...,
        // 'now')) at depth 3, so both are passed by.
        if (c == ',' && depth == 1) {
            // A column definition starts with its name, a table constraint with one of the five
            // words below. SQLite takes no further column once the table constraints have begun,
            // so the first comma followed by such a word is where the columns end.
            auto next = sql.substr(skip_sql_blanks(sql, at + 1));
            for (auto word : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"})
                if (starts_with_sql_word(next, word)) return at;
        }
        ++at;
    }
    // Reached when the text opens no parenthesis or never closes the outer one. Callers must treat
    // this as an error, since there is no place to insert anything.
    return std::nullopt;
}

}  // namespace

namespace detail {

//! The definition SQLite keeps for `create` (a CREATE TABLE of the sequence)
//! after each of `additions` (ALTER TABLE ... ADD COLUMN) ran on it: the text
//! from the table name on, behind "CREATE TABLE ", and each new column put
//! after the last one with ", " before it.
Result<std::string> widened_form(std::string_view create,
                                 std::initializer_list<std::span<const std::string_view>> additions) {
    // The CREATE TABLE texts of the sequence that get widened must begin with exactly these words,
    // single spaces included. Any other statement, a CREATE INDEX among them, is refused with a
    // failure instead of being edited.
    constexpr std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
    constexpr std::string_view kAdd = " ADD COLUMN ";
    if (!create.starts_with(kCreate)) return fail(fmt::format("not a table creation: {}", create));
    // SQLite does not keep IF NOT EXISTS in the stored definition, so the text is rebuilt without
    // it. The statement that comes out therefore fails if the table already exists, which is why
    // it is meant for a file with no tables.
    std::string sql = "CREATE TABLE " + std::string(create.substr(kCreate.size()));
    // Additions are applied in the order given, each one to the text the previous one left. For
    // pipeline_runs the new columns follow created_at as run_target_id, external_job_id,
    // last_polled_at and then blocked_by_rule_ids, which is the order an upgraded file has them
    // in.
    for (auto group : additions) {
        for (std::string_view alter : group) {
            auto add = alter.find(kAdd);
            // Looked up afresh for each addition, because every insertion moves the end of the
            // column list further along.
            auto end = column_list_end(sql);
            // Both positions are checked before use: without the ADD COLUMN words there is no
            // definition to copy, and without an end there is nowhere to put it. Nothing has
            // touched the database at this point, only the local text.
            if (add == std::string_view::npos || !end) return fail(fmt::format("cannot apply {} to {}", alter, sql));
            // The definition is copied exactly as the ALTER spells it. Adding "owner TEXT" to a
            // text that ends in "collection_id TEXT)" gives "collection_id TEXT, owner TEXT)".
            sql.insert(*end, ", " + std::string(alter.substr(add + kAdd.size())));
        }
    }
    return sql;
}

//! The definition SQLite keeps for `create_new` ("CREATE TABLE <name>_new ...")
//! once the table is renamed to `name`: the name token becomes the new name in
//! double quotes, the rest stays as it was.
Result<std::string> renamed_form(std::string_view create_new, std::string_view name) {
    // The "_new" and the trailing space make the match cover the whole table name. For
    // workspace_preferences the text must begin with "CREATE TABLE workspace_preferences_new ",
    // and the text kept afterwards starts at the opening parenthesis.
    const std::string old_head = "CREATE TABLE " + std::string(name) + "_new ";
    if (!create_new.starts_with(old_head)) return fail(fmt::format("not a rebuild of {}: {}", name, create_new));
    // The quotes are part of the result on purpose of equality: a table that went through ALTER
    // TABLE ... RENAME TO shows its name in double quotes in sqlite_master, and a new file has to
    // show the same text.
    return "CREATE TABLE \"" + std::string(name) + "\" " + std::string(create_new.substr(old_head.size()));
}

}  // namespace detail

namespace {

// ---------------------------------------------------------------------------
// Statement runners: one statement each, on the connection of the opening.

Result<void> run(sqlite::Connection& conn, std::string_view sql) {
    // Only success or failure is passed on; whatever value execute returns is dropped. The error
    // reaches the callers unchanged, which add_column and rename_column need in order to look at
    // its message.
    KORVU_TRY(conn.execute(sql));
    return {};
}

// Stops at the first failure. Statements that ran before it stay in effect unless a transaction
// around the call is rolled back.
Result<void> run_all(sqlite::Connection& conn, std::initializer_list<std::string_view> statements) {
    for (auto sql : statements) KORVU_TRY_VOID(run(conn, sql));
    return {};
}

// Searching backwards from position 0 can match only at position 0, so this tests the beginning
// without scanning the rest of the text.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// A repeated addition fails with "duplicate column name"; that is the only
// failure an addition expects. Anything else (a locked or full file) is real.
Result<void> add_column(sqlite::Connection& conn, std::string_view sql) {
    // From the second opening on, the duplicate is the normal outcome of an addition. The test
    // depends on SQLite's own wording standing at the very start of the error message, so putting
    // a prefix before that message would turn each repeated addition into a failed opening.
    auto r = run(conn, sql);
    if (!r && !starts_with(r.error().message(), "duplicate column name")) return r;
    return {};
}

// A rename whose old column is gone (already renamed, or a new file) fails with
// "no such column"; only that is expected.
Result<void> rename_column(sqlite::Connection& conn, std::string_view sql) {
    // As in add_column, the expected outcome is recognised by the start of SQLite's message. A
    // missing table gives a different message ("no such table"), so the table has to be created
    // before its rename is tried.
    auto r = run(conn, sql);
    if (!r && !starts_with(r.error().message(), "no such column")) return r;
    return {};
}

// A column listing that fails counts as an empty one: the guarded addition
// then runs, and its own outcome decides whether the opening goes on.
bool has_column(sqlite::Connection& conn, std::string_view table, std::string_view column) {
    auto names = conn.query<std::string>("SELECT name FROM pragma_table_info(?1)", table);
    if (!names) return false;
    // The comparison is exact, case included, so callers pass the name as the column was declared.
    for (const auto& n : *names)
        if (n == column) return true;
    return false;
}

using Statements = std::span<const std::string_view>;

// ---------------------------------------------------------------------------
// Columns that later versions append to tables of the first CREATE statements,
// per table in the order the sequence appends them.

constexpr std::string_view kDashboardsColumns[] = {
    "ALTER TABLE dashboards ADD COLUMN collection_id TEXT",
    "ALTER TABLE dashboards ADD COLUMN owner TEXT",
};
// One column for each of three tables. Their CREATE texts already name schema_signature, so on
// tables made from those texts the additions end as duplicates, and they take effect only on
// tables without the column. None of the three belongs in kWidenings: widening them would name the
// column twice and the CREATE would fail.
constexpr std::string_view kSignatureColumns[] = {
    "ALTER TABLE semantic_model ADD COLUMN schema_signature TEXT",
    "ALTER TABLE data_profile ADD COLUMN schema_signature TEXT",
    "ALTER TABLE insight_catalog ADD COLUMN schema_signature TEXT",
};
// Run by upgrade_first_group. The fourth added column of pipeline_runs is kept apart in
// kPipelineRunsBlockColumn because a later step adds it.
constexpr std::string_view kPipelineRunsTargetColumns[] = {
    "ALTER TABLE pipeline_runs ADD COLUMN run_target_id TEXT",
    "ALTER TABLE pipeline_runs ADD COLUMN external_job_id TEXT",
    "ALTER TABLE pipeline_runs ADD COLUMN last_polled_at TEXT",
};
// Run in create_third_group, although the table itself comes from the first group.
constexpr std::string_view kCatalogDatasetsColumns[] = {
    "ALTER TABLE catalog_datasets ADD COLUMN catalog_uri TEXT",
    "ALTER TABLE catalog_datasets ADD COLUMN warehouse_uri TEXT",
    "ALTER TABLE catalog_datasets ADD COLUMN last_snapshot_id TEXT",
    "ALTER TABLE catalog_datasets ADD COLUMN open_table_format TEXT",
    "ALTER TABLE catalog_datasets ADD COLUMN engine_table_binding TEXT",
};
// SQLite accepts a NOT NULL column in ADD COLUMN only with a default that is not null. Rows that
// already exist read that default, so older profiles count as 'active'.
constexpr std::string_view kConnectionProfilesStatusColumn[] = {
    "ALTER TABLE connection_profiles ADD COLUMN status TEXT NOT NULL DEFAULT 'active'",
};
// Added in create_workspaces behind a has_column check, ahead of default_connection_id, which
// create_quality_group adds to the same table.
constexpr std::string_view kPipelineSpecsTargetColumn[] = {
    "ALTER TABLE pipeline_specs ADD COLUMN run_target_id TEXT",
};
constexpr std::string_view kDqRulesContractColumns[] = {
    "ALTER TABLE dq_rules ADD COLUMN semantic_contract_id TEXT",
    "ALTER TABLE dq_rules ADD COLUMN semantic_contract_version TEXT",
};
constexpr std::string_view kPipelineRunsBlockColumn[] = {
    "ALTER TABLE pipeline_runs ADD COLUMN blocked_by_rule_ids TEXT",
};
// Only block_enforced is NOT NULL, with 0 for the reports already stored. The other three stay
// null for those reports, which keeps "not recorded" apart from a count of zero.
constexpr std::string_view kDqRunReportsColumns[] = {
    "ALTER TABLE dq_run_reports ADD COLUMN block_enforced INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE dq_run_reports ADD COLUMN violation_count_total INTEGER",
    "ALTER TABLE dq_run_reports ADD COLUMN quarantine_uri TEXT",
    "ALTER TABLE dq_run_reports ADD COLUMN quarantine_sample_count INTEGER",
};
constexpr std::string_view kPipelineSpecsConnectionColumn[] = {
    "ALTER TABLE pipeline_specs ADD COLUMN default_connection_id TEXT",
};
// The CREATE text of this table spans several lines and holds SQL comments. The new column goes
// directly before the closing parenthesis, after the line break that precedes it.
constexpr std::string_view kDataContractsMigrationColumn[] = {
    "ALTER TABLE data_contracts ADD COLUMN migrated_to_semantic_contract_id TEXT",
};

//! A table that upgrades widen, with its additions in sequence order.
struct Widening {
    // Compared with the result of table_of, so it must be spelled exactly as in the CREATE
    // statement.
    std::string_view table;
    // Both members are views onto the constexpr arrays above, which last for the whole program, so
    // copying a Widening is cheap and leaves nothing dangling.
    Statements first;
    // Additions that a later step makes to the same table; empty when a single group covers them
    // all.
    Statements then = {};
};

// An addition is needed in its upgrade step for existing files and here for new ones. The order
// here must follow the order of the steps, or the columns of a new file would stand in a different
// order from those of an upgraded one. On a new file the upgrade steps still run: add_column then
// swallows the duplicate, and the steps guarded by has_column skip the ALTER.
constexpr Widening kWidenings[] = {
    {"dashboards", kDashboardsColumns},
    {"pipeline_runs", kPipelineRunsTargetColumns, kPipelineRunsBlockColumn},
    {"catalog_datasets", kCatalogDatasetsColumns},
    {"connection_profiles", kConnectionProfilesStatusColumn},
    {"pipeline_specs", kPipelineSpecsTargetColumn, kPipelineSpecsConnectionColumn},
    {"dq_rules", kDqRulesContractColumns},
    {"dq_run_reports", kDqRunReportsColumns},
    {"data_contracts", kDataContractsMigrationColumn},
};

//! The tables first created in a single-workspace shape that the workspace
//! retrofit rebuilds.
constexpr std::string_view kLegacyShapes[] = {"workspace_preferences", "workspace_mcp_allowlist",
                                              "workspace_memory_facts", "workspace_llm_settings"};

// ---------------------------------------------------------------------------
// The opening of one file. A file without a single table skips the long way:
// each ALTER re-reads the whole schema of some two hundred objects, and the
// retrofit's rename rewrites all of it, so a new file would pay for every
// upgrade ever made. Instead it creates each widened table in its final form
// and each rebuilt table in its rebuilt form at once, in the very text those
// statements leave in sqlite_master (the tests build a file both ways and
// compare). The forms are derived from the same statements, never written
// down a second time.

struct Opening {
    // Held by reference, so the connection must outlive the Opening; ensure_core_schema keeps the
    // Opening as a local for the length of one call.
    sqlite::Connection& conn;
    // Fixed at the start of the opening. It stays true after the first tables exist, so all later
    // steps of the same opening still take the short way.
    bool new_file = false;
};

//! The name after `prefix` up to the first space or parenthesis.
std::string_view name_after(std::string_view sql, std::string_view prefix) {
    // Taking a prefix of a shorter text just gives the shorter text, so the comparison fails
    // without a length check. Empty means that the prefix is not there.
    if (sql.substr(0, prefix.size()) != prefix) return {};
    auto rest = sql.substr(prefix.size());
    // With neither a space nor a parenthesis the search gives npos and the whole remainder is the
    // name. The result is a view into the statement and lives only as long as that text does.
    return rest.substr(0, rest.find_first_of(" ("));
}

//! The table a CREATE TABLE or CREATE INDEX statement of the sequence is about.
std::string_view table_of(std::string_view sql) {
    // The table form is tried first, because a CREATE TABLE may itself contain " ON " in an ON
    // DELETE CASCADE clause, which the index branch would misread as the table name.
    if (auto t = name_after(sql, "CREATE TABLE IF NOT EXISTS "); !t.empty()) return t;
    // Statements of neither kind give an empty name, which matches no entry of kLegacyShapes or
    // kWidenings, so create runs them as they are.
    if (name_after(sql, "CREATE INDEX IF NOT EXISTS ").empty()) return {};
    // For "CREATE INDEX IF NOT EXISTS idx_catalog_datasets_layer_name ON catalog_datasets(layer,
    // name)" the cut begins at " ON " and the name ends at the parenthesis, which gives
    // catalog_datasets.
    auto on = sql.find(" ON ");
    return on == std::string_view::npos ? std::string_view{} : name_after(sql.substr(on), " ON ");
}

//! One CREATE statement of the sequence. On a new file a legacy shape and its
//! indexes are left to the retrofit, and a widened table takes its final form.
Result<void> create(Opening& o, std::string_view sql) {
    // An existing file gets the statement unchanged. IF NOT EXISTS leaves a table that is already
    // there alone, whatever its columns, and the ALTER steps bring it up to date afterwards.
    if (!o.new_file) return run(o.conn, sql);
    auto table = table_of(sql);
    // The names must be the same four as in kRetrofitTables. A table listed only as a legacy shape
    // would never be created on a new file. One listed only in the retrofit would be created here
    // first, and the CREATE in rebuilt_forms, which has no IF NOT EXISTS, would then fail.
    for (auto legacy : kLegacyShapes)
        if (table == legacy) return {};
    // Indexes on a widened table give the same table name, for example idx_pipeline_runs_pipeline
    // and pipeline_runs, and must not be handed to widened_form, which refuses anything but a
    // table creation. For connection_profiles the widened text has status directly before
    // UNIQUE(workspace_id, profile_key).
    if (sql.starts_with("CREATE TABLE "))
        for (const auto& w : kWidenings)
            if (table == w.table)
                return run(o.conn, KORVU_TRY(detail::widened_form(sql, {w.first, w.then})));
    // Indexes and tables that no upgrade widens need no special form on a new file.
    return run(o.conn, sql);
}

// Runs in list order and stops at the first failure. An index therefore has to stand after its
// table in the list, or in a later call.
Result<void> create_all(Opening& o, std::initializer_list<std::string_view> statements) {
    for (auto sql : statements) KORVU_TRY_VOID(create(o, sql));
    return {};
}

// ---------------------------------------------------------------------------
// Step 3: the first group of tables.

Result<void> create_first_group(Opening& o) {
    // An edit to a CREATE text here reaches only files that do not have the table yet; a column
    // for existing files needs an ALTER step as well. Tables declared with CHECK (id = 1) can hold
    // a single row. The ON DELETE CASCADE clauses take effect only on connections that have
    // SQLite's foreign key enforcement switched on. schema_meta is created here because the
    // workspace steps keep the active workspace and the retrofit marker in it.
    return create_all(o, {
        "CREATE TABLE IF NOT EXISTS schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS knowledge (id INTEGER PRIMARY KEY AUTOINCREMENT, term TEXT NOT NULL UNIQUE, "
        "definition TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS dashboards (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
        "description TEXT, configuration TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS byoc_notebooks (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
        "description TEXT, cells_json TEXT NOT NULL, workspace_id TEXT, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS semantic_model (id INTEGER PRIMARY KEY CHECK (id = 1), payload TEXT NOT NULL, "
        "schema_signature TEXT, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS data_profile (id INTEGER PRIMARY KEY CHECK (id = 1), payload TEXT NOT NULL, "
        "schema_signature TEXT, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS insight_catalog (id INTEGER PRIMARY KEY CHECK (id = 1), payload TEXT NOT NULL, "
        "schema_signature TEXT, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS catalog_datasets (dataset_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
        "layer TEXT NOT NULL, sink_uri TEXT NOT NULL, schema_hash TEXT, version INTEGER NOT NULL DEFAULT 1, "
        "owner TEXT, tags_json TEXT NOT NULL DEFAULT '[]', created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_catalog_datasets_layer_name ON catalog_datasets(layer, name)",
        "CREATE TABLE IF NOT EXISTS published_assets (asset_id TEXT PRIMARY KEY, dataset_id TEXT NOT NULL, "
        "name TEXT NOT NULL, sink_uri TEXT NOT NULL, schema_hash TEXT, version INTEGER NOT NULL DEFAULT 1, "
        "table_format TEXT, metadata_pointer TEXT, partition_spec_json TEXT, "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "FOREIGN KEY(dataset_id) REFERENCES catalog_datasets(dataset_id) ON DELETE CASCADE)",
        "CREATE INDEX IF NOT EXISTS idx_published_assets_dataset ON published_assets(dataset_id, updated_at DESC)",
        // Legacy single-workspace shape; the workspace retrofit rebuilds it.
        "CREATE TABLE IF NOT EXISTS workspace_memory_facts (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "scope TEXT NOT NULL DEFAULT 'default', key TEXT NOT NULL, value_text TEXT NOT NULL, decided_by TEXT, "
        "evidence_json TEXT NOT NULL DEFAULT '{}', expires_at TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TEXT DEFAULT CURRENT_TIMESTAMP, UNIQUE(scope, key))",
        "CREATE INDEX IF NOT EXISTS idx_workspace_memory_scope_updated ON workspace_memory_facts(scope, updated_at DESC)",
        "CREATE TABLE IF NOT EXISTS catalog_zone_promotions (promotion_id TEXT PRIMARY KEY, dataset_id TEXT NOT NULL, "
        "from_zone TEXT NOT NULL, to_zone TEXT NOT NULL, from_asset_id TEXT, to_asset_id TEXT, note TEXT, "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "FOREIGN KEY(dataset_id) REFERENCES catalog_datasets(dataset_id) ON DELETE CASCADE)",
        "CREATE INDEX IF NOT EXISTS idx_catalog_zone_promotions_dataset ON catalog_zone_promotions(dataset_id, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS ingest_registrations (registration_id TEXT PRIMARY KEY, dataset_id TEXT NOT NULL, "
        "source_id TEXT NOT NULL, ingest_mode TEXT NOT NULL, storage_class TEXT NOT NULL, table_format TEXT NOT NULL, "
        "profile_summary_json TEXT NOT NULL DEFAULT '{}', sample_pointer TEXT, last_refresh_at TEXT, "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "FOREIGN KEY(dataset_id) REFERENCES catalog_datasets(dataset_id) ON DELETE CASCADE)",
        "CREATE INDEX IF NOT EXISTS idx_ingest_registrations_dataset ON ingest_registrations(dataset_id, updated_at DESC)",
        "CREATE TABLE IF NOT EXISTS sink_profiles (profile_id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
        "is_default INTEGER NOT NULL DEFAULT 0, landing_prefix TEXT NOT NULL, curated_prefix TEXT NOT NULL, "
        "credentials_ref TEXT, options_json TEXT NOT NULL DEFAULT '{}', created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_sink_profiles_default ON sink_profiles(is_default, updated_at DESC)",
        "CREATE TABLE IF NOT EXISTS sync_remote_origin (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "origin_kind TEXT NOT NULL, remote_url TEXT NOT NULL, branch TEXT NOT NULL DEFAULT 'main', "
        "strategy TEXT NOT NULL DEFAULT 'git-native', remote_version INTEGER NOT NULL DEFAULT 0, "
        "last_push_at TEXT, last_pull_at TEXT, last_applied_remote_version INTEGER NOT NULL DEFAULT 0, "
        "remote_snapshot_json TEXT, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS sync_conflicts (conflict_id TEXT PRIMARY KEY, entity_type TEXT NOT NULL, "
        "entity_id TEXT NOT NULL, local_version INTEGER NOT NULL, remote_version INTEGER NOT NULL, "
        "local_payload_json TEXT NOT NULL, remote_payload_json TEXT NOT NULL, resolution TEXT, resolved_at TEXT, "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_sync_conflicts_open ON sync_conflicts(resolution, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS sync_audit_log (id INTEGER PRIMARY KEY AUTOINCREMENT, action TEXT NOT NULL, "
        "actor TEXT NOT NULL, summary_json TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS pipeline_specs (pipeline_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
        "spec_json TEXT NOT NULL, owner TEXT, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS dq_rules (rule_id TEXT PRIMARY KEY, name TEXT NOT NULL, rule_json TEXT NOT NULL, "
        "severity TEXT NOT NULL DEFAULT 'warning', updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS pipeline_runs (run_id TEXT PRIMARY KEY, pipeline_id TEXT NOT NULL, "
        "mode TEXT NOT NULL, status TEXT NOT NULL, summary_json TEXT NOT NULL, quarantine_partition TEXT, "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_pipeline_runs_pipeline ON pipeline_runs(pipeline_id, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS pipeline_run_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, "
        "seq INTEGER NOT NULL, level TEXT NOT NULL, message TEXT NOT NULL, detail_json TEXT NOT NULL DEFAULT '{}', "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP, UNIQUE(run_id, seq))",
        "CREATE INDEX IF NOT EXISTS idx_pipeline_run_logs_run ON pipeline_run_logs(run_id, seq)",
        "CREATE TABLE IF NOT EXISTS dry_run_workspace_policy (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "temp_prefix_uri TEXT, retention_ttl_seconds INTEGER NOT NULL DEFAULT 86400, "
        "cleanup_policy TEXT NOT NULL DEFAULT 'delete_prefix', allow_temp_writes INTEGER NOT NULL DEFAULT 0, "
        "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS pipeline_run_leases (lease_key TEXT PRIMARY KEY, run_id TEXT NOT NULL, "
        "pipeline_id TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_pipeline_run_leases_run_id ON pipeline_run_leases(run_id)",
        "CREATE TABLE IF NOT EXISTS dry_run_temp_artifacts (artifact_id TEXT PRIMARY KEY, pipeline_id TEXT NOT NULL, "
        "uri TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP, expires_at TEXT NOT NULL, "
        "status TEXT NOT NULL DEFAULT 'active')",
        "CREATE INDEX IF NOT EXISTS idx_dry_run_temp_artifacts_expires ON dry_run_temp_artifacts(expires_at)",
        "CREATE TABLE IF NOT EXISTS run_targets (run_target_id TEXT PRIMARY KEY, kind TEXT NOT NULL, "
        "name TEXT NOT NULL, config_json TEXT NOT NULL DEFAULT '{}', updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS schema_change_requests (request_id TEXT PRIMARY KEY, pipeline_id TEXT NOT NULL, "
        "step_id TEXT NOT NULL, table_format TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending', "
        "proposal_json TEXT NOT NULL, diff_summary_json TEXT NOT NULL, classification TEXT NOT NULL, "
        "blockers_json TEXT NOT NULL DEFAULT '[]', created_at TEXT DEFAULT CURRENT_TIMESTAMP, resolved_at TEXT, "
        "resolved_by TEXT)",
        "CREATE INDEX IF NOT EXISTS idx_schema_change_requests_pipeline ON schema_change_requests(pipeline_id, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS dq_run_reports (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, "
        "rule_id TEXT NOT NULL, passed INTEGER NOT NULL, details_json TEXT NOT NULL, "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_dq_run_reports_run ON dq_run_reports(run_id, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS scd_templates (template_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
        "template_json TEXT NOT NULL, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS anomaly_rules (rule_id TEXT PRIMARY KEY, target_pipeline_id TEXT NOT NULL, "
        "metric TEXT NOT NULL, condition TEXT NOT NULL, threshold_value REAL NOT NULL, "
        "severity TEXT NOT NULL DEFAULT 'warning', created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_anomaly_rules_pipeline ON anomaly_rules(target_pipeline_id)",
        "CREATE TABLE IF NOT EXISTS anomaly_alerts (alert_id TEXT PRIMARY KEY, rule_id TEXT NOT NULL, "
        "run_id TEXT NOT NULL, message TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_anomaly_alerts_created_at ON anomaly_alerts(created_at DESC)",
        "CREATE TABLE IF NOT EXISTS governance_policy_tags (tag_id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
        "description TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS dataset_policy_tag_assignments (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "dataset_id TEXT NOT NULL, tag_id TEXT NOT NULL, column_name TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "UNIQUE(dataset_id, tag_id, column_name))",
        "CREATE INDEX IF NOT EXISTS idx_dataset_policy_tag_assignments_dataset ON dataset_policy_tag_assignments(dataset_id)",
        "CREATE TABLE IF NOT EXISTS masking_transforms (transform_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
        "technique TEXT NOT NULL, config_json TEXT NOT NULL DEFAULT '{}', pipeline_id TEXT, "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS acl_grants (grant_id TEXT PRIMARY KEY, scope TEXT NOT NULL, scope_id TEXT NOT NULL, "
        "principal TEXT NOT NULL, level TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_acl_grants_scope ON acl_grants(scope, scope_id)",
        "CREATE TABLE IF NOT EXISTS logical_views (view_id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
        "dataset_id TEXT, sql_definition TEXT NOT NULL, description TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_logical_views_dataset ON logical_views(dataset_id)",
        "CREATE TABLE IF NOT EXISTS saved_questions (question_id TEXT PRIMARY KEY, title TEXT NOT NULL, "
        "dataset_id TEXT, collection_id TEXT, sql_text TEXT NOT NULL, question_spec_json TEXT NOT NULL DEFAULT '{}', "
        "owner TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_saved_questions_collection ON saved_questions(collection_id)",
        "CREATE TABLE IF NOT EXISTS dashboard_collections (collection_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
        "description TEXT, parent_id TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
    });
}

// Steps 4 and 5: columns of later versions, and the former run status.
Result<void> upgrade_first_group(sqlite::Connection& conn) {
    // The tables must exist by now: an ALTER on a missing table fails with a message that
    // add_column does not accept, and the opening would stop. On a new file each of these
    // additions meets a column that is already in the CREATE text, so the loop changes nothing.
    for (auto group :
         {Statements(kDashboardsColumns), Statements(kSignatureColumns), Statements(kPipelineRunsTargetColumns)})
        for (auto sql : group) KORVU_TRY_VOID(add_column(conn, sql));
    // Matches only rows that still hold the former status, so once they are converted a repeated
    // run finds nothing to do. On a new file the table is empty.
    return run(conn, "UPDATE pipeline_runs SET status = 'succeeded' WHERE status = 'stub_completed'");
}

// Step 6.
Result<void> create_second_group(Opening& o) {
    // agent_runs already names context_bundle_hash, so a table created here needs no later
    // addition for it. The cache tables are unique over their lookup columns, so there is one
    // entry per key; in llm_prompt_cache that key is provider, model, operation and prompt_hash.
    // Their ttl_seconds is a stored default, 300, 1800 or 3600 depending on the table, and nothing
    // in the schema removes old rows. As in the first group, each index follows its table.
    return create_all(o, {
        "CREATE TABLE IF NOT EXISTS app_preferences (id INTEGER PRIMARY KEY CHECK (id = 1), payload TEXT NOT NULL, "
        "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS style_profiles (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
        "payload TEXT NOT NULL, is_active INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        // Legacy single-workspace shape; the workspace retrofit rebuilds it.
        "CREATE TABLE IF NOT EXISTS workspace_preferences (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "name TEXT NOT NULL UNIQUE, payload TEXT NOT NULL, is_active INTEGER DEFAULT 0, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS llm_usage_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, provider TEXT NOT NULL, "
        "model TEXT NOT NULL, operation TEXT NOT NULL, prompt_tokens INTEGER NOT NULL DEFAULT 0, "
        "completion_tokens INTEGER NOT NULL DEFAULT 0, total_cost_usd REAL NOT NULL DEFAULT 0, "
        "success INTEGER NOT NULL DEFAULT 1, latency_ms INTEGER NOT NULL DEFAULT 0, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS llm_decomposition_cache (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "goal_hash TEXT NOT NULL, schema_signature TEXT NOT NULL, plan_json TEXT NOT NULL, "
        "hit_count INTEGER NOT NULL DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, UNIQUE(goal_hash, schema_signature))",
        "CREATE INDEX IF NOT EXISTS idx_llm_usage_logs_created_at ON llm_usage_logs(created_at)",
        "CREATE INDEX IF NOT EXISTS idx_llm_usage_logs_provider_model ON llm_usage_logs(provider, model)",
        "CREATE INDEX IF NOT EXISTS idx_llm_decomposition_cache_lookup ON llm_decomposition_cache(goal_hash, schema_signature)",
        "CREATE TABLE IF NOT EXISTS llm_prompt_cache (id INTEGER PRIMARY KEY AUTOINCREMENT, provider TEXT NOT NULL, "
        "model TEXT NOT NULL, operation TEXT NOT NULL, prompt_hash TEXT NOT NULL, response_text TEXT NOT NULL, "
        "ttl_seconds INTEGER NOT NULL DEFAULT 300, hit_count INTEGER NOT NULL DEFAULT 0, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "UNIQUE(provider, model, operation, prompt_hash))",
        "CREATE INDEX IF NOT EXISTS idx_llm_prompt_cache_lookup ON llm_prompt_cache(provider, model, operation, prompt_hash)",
        "CREATE TABLE IF NOT EXISTS llm_conversation_context (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "session_key TEXT NOT NULL, schema_signature TEXT NOT NULL, messages_json TEXT NOT NULL, "
        "message_count INTEGER NOT NULL DEFAULT 0, ttl_seconds INTEGER NOT NULL DEFAULT 1800, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "UNIQUE(session_key, schema_signature))",
        "CREATE INDEX IF NOT EXISTS idx_llm_conversation_context_lookup ON llm_conversation_context(session_key, schema_signature)",
        "CREATE TABLE IF NOT EXISTS dashboard_widget_result_cache (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "widget_id TEXT NOT NULL, sql_hash TEXT NOT NULL, schema_signature TEXT NOT NULL, result_json TEXT NOT NULL, "
        "ttl_seconds INTEGER NOT NULL DEFAULT 3600, hit_count INTEGER NOT NULL DEFAULT 0, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "UNIQUE(widget_id, sql_hash, schema_signature))",
        "CREATE INDEX IF NOT EXISTS idx_dashboard_widget_cache_lookup ON dashboard_widget_result_cache(widget_id, sql_hash, schema_signature)",
        "CREATE INDEX IF NOT EXISTS idx_dashboard_widget_cache_created_at ON dashboard_widget_result_cache(created_at)",
        "CREATE TABLE IF NOT EXISTS layout_snapshots (snapshot_id TEXT PRIMARY KEY, spec_hash TEXT NOT NULL, "
        "configuration TEXT NOT NULL, recipe_json TEXT NOT NULL, proposal_id INTEGER, dashboard_id INTEGER, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_layout_snapshots_spec_hash ON layout_snapshots(spec_hash)",
        "CREATE INDEX IF NOT EXISTS idx_layout_snapshots_proposal_id ON layout_snapshots(proposal_id)",
        // Legacy single-workspace shape; the workspace retrofit rebuilds it.
        "CREATE TABLE IF NOT EXISTS workspace_mcp_allowlist (entry_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "host_pattern TEXT NOT NULL UNIQUE, created_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_workspace_mcp_allowlist_host ON workspace_mcp_allowlist(host_pattern)",
        "CREATE TABLE IF NOT EXISTS identity_sessions (session_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
        "subject TEXT NOT NULL, issuer TEXT NOT NULL, email TEXT, display_name TEXT, id_token_hash TEXT NOT NULL, "
        "expires_at TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
        "last_seen_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, UNIQUE(issuer, subject))",
        "CREATE INDEX IF NOT EXISTS idx_identity_sessions_user ON identity_sessions(user_id)",
        "CREATE TABLE IF NOT EXISTS agent_runs (run_id TEXT PRIMARY KEY, goal TEXT NOT NULL, "
        "schema_signature TEXT NOT NULL, lane TEXT NOT NULL, status TEXT NOT NULL, "
        "require_human_approval INTEGER NOT NULL DEFAULT 1, last_error TEXT, context_bundle_hash TEXT, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS agent_steps (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, "
        "step_index INTEGER NOT NULL, title TEXT NOT NULL, tool_name TEXT NOT NULL, input_json TEXT NOT NULL, "
        "output_json TEXT, status TEXT NOT NULL, approval_required INTEGER NOT NULL DEFAULT 0, "
        "approved INTEGER NOT NULL DEFAULT 0, retry_count INTEGER NOT NULL DEFAULT 0, error_message TEXT, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "UNIQUE(run_id, step_index), FOREIGN KEY(run_id) REFERENCES agent_runs(run_id))",
        "CREATE INDEX IF NOT EXISTS idx_agent_steps_lookup ON agent_steps(run_id, step_index)",
        "CREATE TABLE IF NOT EXISTS agent_step_artifacts (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, "
        "step_index INTEGER NOT NULL, attempt_index INTEGER NOT NULL DEFAULT 0, phase TEXT NOT NULL, "
        "payload_json TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "FOREIGN KEY(run_id) REFERENCES agent_runs(run_id))",
        "CREATE INDEX IF NOT EXISTS idx_agent_step_artifacts_lookup ON agent_step_artifacts(run_id, step_index, attempt_index, created_at)",
        "CREATE TABLE IF NOT EXISTS agent_checkpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, "
        "name TEXT NOT NULL, step_index INTEGER NOT NULL, note TEXT, snapshot_json TEXT NOT NULL, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, FOREIGN KEY(run_id) REFERENCES agent_runs(run_id))",
        "CREATE INDEX IF NOT EXISTS idx_agent_checkpoints_lookup ON agent_checkpoints(run_id, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS agent_events (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, "
        "step_index INTEGER, event_type TEXT NOT NULL, payload_json TEXT NOT NULL, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, FOREIGN KEY(run_id) REFERENCES agent_runs(run_id))",
        "CREATE INDEX IF NOT EXISTS idx_agent_events_lookup ON agent_events(run_id, created_at)",
        "CREATE TABLE IF NOT EXISTS phase0_benchmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, suite TEXT NOT NULL, "
        "scenario TEXT NOT NULL, metric_name TEXT NOT NULL, metric_value REAL NOT NULL, metric_unit TEXT NOT NULL, "
        "success INTEGER NOT NULL DEFAULT 1, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_phase0_benchmarks_lookup ON phase0_benchmarks(suite, scenario, metric_name, created_at)",
        "CREATE TABLE IF NOT EXISTS lineage_events (id INTEGER PRIMARY KEY AUTOINCREMENT, lineage_id TEXT NOT NULL, "
        "parent_lineage_id TEXT, run_id TEXT, stage TEXT NOT NULL, artifact_type TEXT NOT NULL, "
        "artifact_id TEXT NOT NULL, payload_json TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_lineage_events_artifact ON lineage_events(artifact_type, artifact_id, created_at DESC)",
        "CREATE INDEX IF NOT EXISTS idx_lineage_events_lineage ON lineage_events(lineage_id, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS query_job_audit (id INTEGER PRIMARY KEY AUTOINCREMENT, job_id TEXT NOT NULL UNIQUE, "
        "status TEXT NOT NULL, sql_preview TEXT NOT NULL, created_at_ms INTEGER NOT NULL, started_at_ms INTEGER, "
        "finished_at_ms INTEGER, queue_wait_ms INTEGER, execution_ms INTEGER, total_duration_ms INTEGER, "
        "error TEXT, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_query_job_audit_status_updated ON query_job_audit(status, updated_at DESC)",
        "CREATE TABLE IF NOT EXISTS query_job_checkpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, job_id TEXT NOT NULL, "
        "checkpoint_name TEXT NOT NULL, status TEXT NOT NULL, detail_json TEXT, "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_query_job_checkpoints_lookup ON query_job_checkpoints(job_id, id DESC)",
        "CREATE TABLE IF NOT EXISTS sql_lab_saved_queries (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
        "tags_json TEXT NOT NULL DEFAULT '[]', sql_text TEXT NOT NULL, created_at_ms INTEGER NOT NULL, "
        "updated_at_ms INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS idx_sql_lab_saved_queries_updated ON sql_lab_saved_queries(updated_at_ms DESC)",
        "CREATE TABLE IF NOT EXISTS operator_plane_sessions (session_id TEXT PRIMARY KEY, intent_text TEXT NOT NULL, "
        "constraints_json TEXT NOT NULL DEFAULT '{}', schema_signature TEXT NOT NULL DEFAULT '', "
        "require_approval INTEGER NOT NULL DEFAULT 1, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS operator_plane_proposals (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "session_id TEXT NOT NULL, kind TEXT NOT NULL, title TEXT NOT NULL, payload_json TEXT NOT NULL DEFAULT '{}', "
        "evidence_json TEXT NOT NULL DEFAULT '[]', approval_status TEXT NOT NULL DEFAULT 'pending', "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "FOREIGN KEY(session_id) REFERENCES operator_plane_sessions(session_id) ON DELETE CASCADE)",
        "CREATE INDEX IF NOT EXISTS idx_operator_plane_proposals_session ON operator_plane_proposals(session_id, approval_status, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS operator_plane_proposal_run_links (proposal_id INTEGER PRIMARY KEY, "
        "run_id TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "FOREIGN KEY(proposal_id) REFERENCES operator_plane_proposals(id) ON DELETE CASCADE, "
        "FOREIGN KEY(run_id) REFERENCES agent_runs(run_id))",
        "CREATE INDEX IF NOT EXISTS idx_operator_plane_run_links_run ON operator_plane_proposal_run_links(run_id, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS unified_proposals (proposal_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "request_id TEXT NOT NULL, kind TEXT NOT NULL, title TEXT NOT NULL, risk_tier TEXT NOT NULL DEFAULT 'medium', "
        "priority INTEGER NOT NULL DEFAULT 50, owner TEXT, source_tool TEXT, source_run_id TEXT, "
        "status TEXT NOT NULL DEFAULT 'pending', critic_reasons_json TEXT NOT NULL DEFAULT '[]', "
        "cost_preview_json TEXT NOT NULL DEFAULT '{}', rejection_category TEXT, rejection_reason_text TEXT, "
        "decided_by TEXT, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "UNIQUE(request_id, kind))",
        "CREATE INDEX IF NOT EXISTS idx_unified_proposals_queue ON unified_proposals(status, risk_tier, priority DESC, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS unified_proposal_revisions (proposal_id INTEGER NOT NULL, "
        "revision_index INTEGER NOT NULL, before_json TEXT NOT NULL DEFAULT '{}', "
        "proposed_json TEXT NOT NULL DEFAULT '{}', after_preview_json TEXT NOT NULL DEFAULT '{}', "
        "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY(proposal_id, revision_index), "
        "FOREIGN KEY(proposal_id) REFERENCES unified_proposals(proposal_id) ON DELETE CASCADE)",
        "CREATE INDEX IF NOT EXISTS idx_unified_proposal_revisions_lookup ON unified_proposal_revisions(proposal_id, revision_index DESC)",
        "CREATE TABLE IF NOT EXISTS evidence_pack_snapshots (snapshot_id TEXT PRIMARY KEY, call_id TEXT NOT NULL, "
        "surface TEXT NOT NULL, query TEXT NOT NULL, pack_json TEXT NOT NULL, "
        "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)",
        "CREATE INDEX IF NOT EXISTS idx_evidence_pack_snapshots_surface ON evidence_pack_snapshots(surface, created_at DESC)",
        "CREATE INDEX IF NOT EXISTS idx_evidence_pack_snapshots_call ON evidence_pack_snapshots(call_id)",
        "CREATE TABLE IF NOT EXISTS embedding_cache (cache_key TEXT NOT NULL, model_id TEXT NOT NULL, "
        "vector BLOB NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (cache_key, model_id))",
        "CREATE INDEX IF NOT EXISTS idx_embedding_cache_model ON embedding_cache(model_id)",
    });
}

// Step 7: the run targets every file holds. Secrets never go into config_json
// (they live in the credential store); "REPLACE_ME" marks what the user must
// still fill in.
Result<void> seed_run_targets(sqlite::Connection& conn) {
    // These templates are valid JSON with "configured" set to false, so a seeded cloud target can
    // be told apart from one that has been filled in.
    static constexpr std::string_view kGlue = R"({"configured":false,"region":"us-east-1","job_name":"REPLACE_ME"})";
    // The adjacent raw literals are joined at compile time into a single JSON text; the line
    // breaks between them do not become part of it.
    static constexpr std::string_view kEmr =
        R"({"configured":false,"region":"us-east-1","application_id":"REPLACE_ME",)"
        R"("execution_role_arn":"arn:aws:iam::ACCOUNT:role/REPLACE_ME",)"
        R"("job_driver":{"sparkSubmit":{"entryPoint":"s3://BUCKET/script.py","entryPointArguments":[],)"
        R"("sparkSubmitParameters":""}}})";
    static constexpr std::string_view kDataproc =
        R"({"configured":false,"project_id":"REPLACE_ME","region":"us-central1","batch_id_prefix":"korvu",)"
        R"("batch":{"pysparkBatch":{"mainPythonFileUri":"gs://BUCKET/main.py"}}})";
    static constexpr std::string_view kBigQuery =
        R"({"configured":false,"project_id":"REPLACE_ME","dataset_id":"REPLACE_ME"})";
    {
        // OR IGNORE skips a target whose run_target_id is already present, so a configuration the
        // user has filled in is never overwritten by the template. For the same reason a changed
        // template reaches only files that lack the row, and a deleted target is put back at the
        // next opening. The JSON texts are bound as ?4 to ?7, in the order Glue, EMR, Dataproc,
        // BigQuery, which spares them any SQL quoting.
        KORVU_TRY(conn.execute(
            "INSERT OR IGNORE INTO run_targets (run_target_id, kind, name, config_json) VALUES "
            "('rt_local_stub', 'local_stub', 'Local Machine', '{}'), "
            "(?1, ?2, ?3, '{}'), "
            "('rt_aws_glue', 'aws_glue', 'AWS Glue', ?4), "
            "('rt_aws_emr_serverless', 'aws_emr_serverless', 'AWS EMR Serverless', ?5), "
            "('rt_gcp_dataproc', 'gcp_dataproc', 'GCP Dataproc Serverless', ?6), "
            "('rt_gcp_bigquery', 'gcp_bigquery', 'GCP BigQuery (jobs.insert)', ?7)",
            kLocalEngineTargetId, kLocalEngineTargetKind, kLocalEngineTargetName, kGlue, kEmr, kDataproc, kBigQuery));
    }
    // The insert above leaves existing rows alone, so a file seeded under one of the two former
    // names is corrected here. A name that the user chose matches neither of them and is kept.
    return run(conn,
               "UPDATE run_targets SET name = 'Local Machine' WHERE run_target_id = 'rt_local_stub' "
               "AND name IN ('Local stub', 'Local (in-memory)')");
}

// Steps 8 to 10.
Result<void> create_third_group(Opening& o) {
    auto& conn = o.conn;
    // Spans refer to agent_runs, which the second group has created.
    KORVU_TRY_VOID(create_all(o, {
        "CREATE TABLE IF NOT EXISTS agent_trace_spans (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id TEXT NOT NULL, "
        "step_index INTEGER, tool_name TEXT NOT NULL, started_at_ms INTEGER NOT NULL, finished_at_ms INTEGER, "
        "duration_ms INTEGER, payload_json TEXT NOT NULL DEFAULT '{}', created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
        "FOREIGN KEY(run_id) REFERENCES agent_runs(run_id))",
        "CREATE INDEX IF NOT EXISTS idx_agent_trace_spans_run ON agent_trace_spans(run_id, id DESC)",
    }));
    // The additions come before the remaining tables of this step. On a new file catalog_datasets
    // already has the five columns from its widened form, so each addition ends as an accepted
    // duplicate.
    for (auto sql : kCatalogDatasetsColumns) KORVU_TRY_VOID(add_column(conn, sql));
    // workspace_llm_settings is in kLegacyShapes, so a new file skips that one statement and
    // receives the table from rebuilt_forms. The other tables are created directly, each ahead of
    // its index, and the tables their foreign keys point to exist before them.
    return create_all(o, {
        "CREATE TABLE IF NOT EXISTS catalog_snapshots (id INTEGER PRIMARY KEY AUTOINCREMENT, asset_id TEXT NOT NULL, "
        "snapshot_id TEXT NOT NULL, committed_at_ms INTEGER, parent_snapshot_id TEXT, "
        "summary_json TEXT NOT NULL DEFAULT '{}', created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "UNIQUE(asset_id, snapshot_id), "
        "FOREIGN KEY(asset_id) REFERENCES published_assets(asset_id) ON DELETE CASCADE)",
        "CREATE INDEX IF NOT EXISTS idx_catalog_snapshots_asset_committed ON catalog_snapshots(asset_id, committed_at_ms DESC)",
        "CREATE TABLE IF NOT EXISTS unstructured_artifacts (artifact_id TEXT PRIMARY KEY, title TEXT NOT NULL, "
        "mime_type TEXT NOT NULL, source_uri TEXT NOT NULL, sha256 TEXT NOT NULL, "
        "byte_length INTEGER NOT NULL DEFAULT 0, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS unstructured_chunks (chunk_id TEXT PRIMARY KEY, artifact_id TEXT NOT NULL, "
        "chunk_index INTEGER NOT NULL, text TEXT NOT NULL, embedding_json TEXT NOT NULL DEFAULT '{}', "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "FOREIGN KEY(artifact_id) REFERENCES unstructured_artifacts(artifact_id) ON DELETE CASCADE)",
        "CREATE INDEX IF NOT EXISTS idx_unstructured_chunks_artifact ON unstructured_chunks(artifact_id, chunk_index ASC)",
        "CREATE TABLE IF NOT EXISTS unstructured_index_jobs (job_id TEXT PRIMARY KEY, artifact_id TEXT NOT NULL, "
        "status TEXT NOT NULL, detail_json TEXT NOT NULL DEFAULT '{}', created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "FOREIGN KEY(artifact_id) REFERENCES unstructured_artifacts(artifact_id) ON DELETE CASCADE)",
        "CREATE TABLE IF NOT EXISTS column_lineage_events (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "event_id TEXT NOT NULL UNIQUE, dataset_id TEXT NOT NULL, column_name TEXT NOT NULL, edge_kind TEXT NOT NULL, "
        "upstream_dataset_id TEXT, upstream_column TEXT, transform_kind TEXT, run_id TEXT, "
        "payload_json TEXT NOT NULL DEFAULT '{}', created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "FOREIGN KEY(dataset_id) REFERENCES catalog_datasets(dataset_id) ON DELETE CASCADE)",
        "CREATE INDEX IF NOT EXISTS idx_column_lineage_dataset_col ON column_lineage_events(dataset_id, column_name, created_at DESC)",
        // Legacy single-row shape; the workspace retrofit rebuilds it per workspace.
        "CREATE TABLE IF NOT EXISTS workspace_llm_settings (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "adapter_id TEXT NOT NULL DEFAULT 'inherit', accuracy_mode TEXT NOT NULL DEFAULT 'balanced', "
        "offline INTEGER NOT NULL DEFAULT 0, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS agent_policies (policy_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
        "policy_json TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
    });
}

// Step 11. Never stops the opening: a file that cannot take the column still
// opens, and its agent runs read the hash as absent.
Result<void> add_context_bundle_hash(sqlite::Connection& conn) {
    // Tables made by create_second_group have the column already, so this returns early for them.
    // A failed column listing reads as "missing"; the ALTER is then tried and its result dropped,
    // so neither failure stops the sequence.
    if (has_column(conn, "agent_runs", "context_bundle_hash")) return {};
    (void)run(conn, "ALTER TABLE agent_runs ADD COLUMN context_bundle_hash TEXT");
    return {};
}

// Step 12.
Result<void> seed_style_profile(sqlite::Connection& conn) {
    // The condition looks at the whole table, not at the name: a file that holds any profile gets
    // no 'Default' added, while an emptied table gets it back at the next opening. The payload
    // stands in the SQL as a single-quoted literal, so the JSON must not contain an apostrophe
    // unless it is doubled.
    return run(conn,
               "INSERT INTO style_profiles (name, is_active, payload) SELECT 'Default', 1, "
               R"('{"themeMode":"dark","palette":"dark","layout":{"columns":2,"gap":16,"cardRadius":12,)"
               R"("shadowIntensity":2,"headerDensity":"comfortable"}}' )"
               "WHERE NOT EXISTS (SELECT 1 FROM style_profiles)");
}

// Steps 13 to 15.
Result<void> create_workspaces(Opening& o) {
    auto& conn = o.conn;
    // workspaces goes first because connection_profiles refers to it. Within a workspace a
    // profile_key can occur once; two workspaces may use the same key.
    KORVU_TRY_VOID(create_all(o, {
        "CREATE TABLE IF NOT EXISTS workspaces (workspace_id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
        "color_hex TEXT, environment_label TEXT, is_default INTEGER NOT NULL DEFAULT 0, "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)",
        "CREATE TABLE IF NOT EXISTS connection_profiles (profile_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, "
        "profile_key TEXT NOT NULL, label TEXT NOT NULL, provider TEXT NOT NULL, "
        "public_config_json TEXT NOT NULL DEFAULT '{}', has_secret INTEGER NOT NULL DEFAULT 0, last_used_at TEXT, "
        "created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP, "
        "UNIQUE(workspace_id, profile_key), "
        "FOREIGN KEY(workspace_id) REFERENCES workspaces(workspace_id) ON DELETE CASCADE)",
        "CREATE INDEX IF NOT EXISTS idx_connection_profiles_workspace ON connection_profiles(workspace_id, updated_at DESC)",
    }));
    // Uses run instead of add_column, so any failure of the ALTER stops the opening, a duplicate
    // included. The check in front is what keeps a repeated opening from failing here.
    if (!has_column(conn, "connection_profiles", "status"))
        KORVU_TRY_VOID(run(conn, kConnectionProfilesStatusColumn[0]));
    // pipeline_specs comes from the first group. This column has to be added before
    // default_connection_id in create_quality_group, to give the column order that kWidenings
    // writes for a new file.
    if (!has_column(conn, "pipeline_specs", "run_target_id")) KORVU_TRY_VOID(run(conn, kPipelineSpecsTargetColumn[0]));
    // The order matters: the first statement makes sure that there is a workspace, and the second
    // picks one from the table. The pick prefers a row with is_default set and then the oldest;
    // datetime() brings differently written timestamps to one form before they are compared. OR
    // IGNORE keeps an active workspace that is already recorded.
    return run_all(conn, {
        "INSERT INTO workspaces (workspace_id, name, is_default) SELECT 'ws_default', 'Default', 1 "
        "WHERE NOT EXISTS (SELECT 1 FROM workspaces)",
        "INSERT OR IGNORE INTO schema_meta (key, value) SELECT 'identity.active_workspace_id', workspace_id "
        "FROM workspaces ORDER BY is_default DESC, datetime(created_at) ASC LIMIT 1",
    });
}

// Step 16: moves the four single-workspace tables into per-workspace shape,
// once per file, in one transaction.
struct RetrofitTable {
    std::string_view name;
    // Must begin with "CREATE TABLE <name>_new ", since renamed_form checks for it and the rebuild
    // later renames exactly that table.
    std::string_view create_new;
    // Takes the id of the receiving workspace as ?1. It names its columns on both sides, so the
    // order of columns in the old table does not matter.
    std::string_view copy;
    std::string_view index;  //!< empty: no workspace index
};

// The new unique keys cannot clash during the copy. In the first three tables the old key was
// unique by itself and all rows receive the same workspace id; the old workspace_llm_settings held
// at most one row, so workspace_id can serve as its primary key. Row ids are carried over, except
// in workspace_llm_settings, where the workspace id takes the place of the fixed id 1.
constexpr RetrofitTable kRetrofitTables[] = {
    {"workspace_preferences",
     "CREATE TABLE workspace_preferences_new (id INTEGER PRIMARY KEY AUTOINCREMENT, workspace_id TEXT NOT NULL, "
     "name TEXT NOT NULL, payload TEXT NOT NULL, is_active INTEGER DEFAULT 0, "
     "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, UNIQUE(workspace_id, name), "
     "FOREIGN KEY(workspace_id) REFERENCES workspaces(workspace_id) ON DELETE CASCADE)",
     "INSERT INTO workspace_preferences_new (id, workspace_id, name, payload, is_active, created_at) "
     "SELECT id, ?1, name, payload, is_active, created_at FROM workspace_preferences",
     "CREATE INDEX IF NOT EXISTS idx_workspace_preferences_workspace ON workspace_preferences(workspace_id, is_active DESC)"},
    {"workspace_mcp_allowlist",
     "CREATE TABLE workspace_mcp_allowlist_new (entry_id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "workspace_id TEXT NOT NULL, host_pattern TEXT NOT NULL, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
     "UNIQUE(workspace_id, host_pattern), "
     "FOREIGN KEY(workspace_id) REFERENCES workspaces(workspace_id) ON DELETE CASCADE)",
     "INSERT INTO workspace_mcp_allowlist_new (entry_id, workspace_id, host_pattern, created_at) "
     "SELECT entry_id, ?1, host_pattern, created_at FROM workspace_mcp_allowlist",
     "CREATE INDEX IF NOT EXISTS idx_workspace_mcp_allowlist_workspace ON workspace_mcp_allowlist(workspace_id, host_pattern)"},
    {"workspace_memory_facts",
     "CREATE TABLE workspace_memory_facts_new (id INTEGER PRIMARY KEY AUTOINCREMENT, workspace_id TEXT NOT NULL, "
     "scope TEXT NOT NULL DEFAULT 'default', key TEXT NOT NULL, value_text TEXT NOT NULL, decided_by TEXT, "
     "evidence_json TEXT NOT NULL DEFAULT '{}', expires_at TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
     "updated_at TEXT DEFAULT CURRENT_TIMESTAMP, UNIQUE(workspace_id, scope, key), "
     "FOREIGN KEY(workspace_id) REFERENCES workspaces(workspace_id) ON DELETE CASCADE)",
     "INSERT INTO workspace_memory_facts_new (id, workspace_id, scope, key, value_text, decided_by, evidence_json, "
     "expires_at, created_at, updated_at) SELECT id, ?1, scope, key, value_text, decided_by, evidence_json, "
     "expires_at, created_at, updated_at FROM workspace_memory_facts",
     "CREATE INDEX IF NOT EXISTS idx_workspace_memory_workspace_updated ON workspace_memory_facts(workspace_id, updated_at DESC)"},
    {"workspace_llm_settings",
     "CREATE TABLE workspace_llm_settings_new (workspace_id TEXT PRIMARY KEY, "
     "adapter_id TEXT NOT NULL DEFAULT 'inherit', accuracy_mode TEXT NOT NULL DEFAULT 'balanced', "
     "offline INTEGER NOT NULL DEFAULT 0, updated_at TEXT DEFAULT CURRENT_TIMESTAMP, "
     "FOREIGN KEY(workspace_id) REFERENCES workspaces(workspace_id) ON DELETE CASCADE)",
     "INSERT INTO workspace_llm_settings_new (workspace_id, adapter_id, accuracy_mode, offline, updated_at) "
     "SELECT ?1, adapter_id, accuracy_mode, offline, updated_at FROM workspace_llm_settings",
     ""},
};

// Declared ahead because workspace_retrofit, which chooses between the two, stands before their
// definitions.
Result<void> retrofit_body(sqlite::Connection& c);
Result<void> rebuilt_forms(Opening& o);

Result<void> workspace_retrofit(Opening& o) {
    auto& conn = o.conn;
    // Only the presence of the row counts, not its value. Both ways through the retrofit write it
    // as their last statement, so a file that has it went through all the statements before.
    auto marker = KORVU_TRY(
        conn.query_optional<std::string>("SELECT value FROM schema_meta WHERE key = 'identity_workspace_retrofit_v1'"));
    if (marker) return {};
    // Taken only while the file was empty at the start of this opening. The legacy tables do not
    // exist in that case, so the copy and drop statements of retrofit_body would have nothing to
    // work on.
    if (o.new_file) return rebuilt_forms(o);
    // Autocommit means that no transaction is open on the connection, so the rebuild can have one
    // of its own. SQLite refuses a BEGIN inside an open transaction, hence the separate way below.
    if (conn.autocommit()) return conn.transaction(retrofit_body);
    // Already inside the opening's own transaction: a savepoint keeps the
    // retrofit all-or-nothing within it.
    KORVU_TRY_VOID(conn.execute_batch("SAVEPOINT workspace_retrofit"));
    // The result is kept instead of being returned at once, because the savepoint has to be closed
    // on failure as well as on success.
    auto r = retrofit_body(conn);
    if (!r) {
        (void)conn.execute_batch("ROLLBACK TO workspace_retrofit; RELEASE workspace_retrofit");
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so it is released as well.
        // The caller receives the error of the rebuild itself, not the outcome of this clean-up.
        return r;
    }
    // Releasing merges the work into the surrounding transaction; it becomes permanent only when
    // that transaction commits.
    return conn.execute_batch("RELEASE workspace_retrofit");
}

Result<void> retrofit_body(sqlite::Connection& c) {
    {
        // The same choice that create_workspaces makes for the active workspace: the default one
        // first, then the oldest. That step has just run and leaves at least one row in the table,
        // so the lookup has something to find.
        auto workspace = KORVU_TRY(c.query_optional<std::string>(
            "SELECT workspace_id FROM workspaces ORDER BY is_default DESC, datetime(created_at) ASC LIMIT 1"));
        if (workspace) {
            // All rows of the old tables go to this one workspace; other workspaces start with
            // empty tables. For each table the order is create, copy, drop, rename, index.
            for (const auto& t : kRetrofitTables) {
                // Table names cannot be bound as parameters, so they are joined into the SQL text.
                // They come from the constant list above and not from data in the file.
                std::string name(t.name);
                // Clears a leftover table of that name, which would make the CREATE on the next
                // line fail.
                KORVU_TRY(c.execute("DROP TABLE IF EXISTS " + name + "_new"));
                KORVU_TRY(c.execute(t.create_new));
                // Must come before the drop, since the old table is the only source of these rows.
                // A failure here returns at once, and the transaction or savepoint around the call
                // restores the state before the rebuild.
                KORVU_TRY(c.execute(t.copy, *workspace));
                // SQLite drops the indexes of a table along with it, so the legacy index goes too.
                // The CREATE INDEX statements of the first two groups run again at the next
                // opening, now against the rebuilt table. That table must therefore keep the
                // columns they name: scope and updated_at in workspace_memory_facts, host_pattern
                // in workspace_mcp_allowlist.
                KORVU_TRY(c.execute("DROP TABLE " + name));
                KORVU_TRY(c.execute("ALTER TABLE " + name + "_new RENAME TO " + name));
                // Has to wait for the rename: the statement uses the final table name, and before
                // the drop that name still meant the old table, which has no workspace_id to
                // index.
                if (!t.index.empty()) KORVU_TRY(c.execute(t.index));
            }
        }
        // Written within the same transaction or savepoint as the rebuild, so the marker and the
        // new tables take effect together or not at all. Without it the next opening would copy
        // the tables again and assign the rows of every workspace to a single one.
        KORVU_TRY(c.execute(
            "INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('identity_workspace_retrofit_v1', '1')"));
        return {};
    }
}

// The retrofit of a new file: its legacy tables were never created, so each
// table is created in the form the rebuild and rename give it. The empty copy
// of the rebuild still starts the AUTOINCREMENT counter of its table at 0;
// that row is written here too.
Result<void> rebuilt_forms(Opening& o) {
    // Each statement goes straight to the connection; this function opens no transaction or
    // savepoint of its own.
    for (const auto& t : kRetrofitTables) {
        // For workspace_preferences this runs CREATE TABLE "workspace_preferences" (id INTEGER
        // ...), the text the rename leaves behind on an upgraded file. The inner KORVU_TRY returns
        // early if the text does not have the expected head, so the statement is run only when it
        // could be derived.
        KORVU_TRY_VOID(run(o.conn, KORVU_TRY(detail::renamed_form(t.create_new, t.name))));
        // Three of the four tables qualify; workspace_llm_settings has a text key and no counter.
        // SQLite creates sqlite_sequence together with the first AUTOINCREMENT table, so it exists
        // by now, and it accepts ordinary inserts. The table has no unique key on name, so this
        // insert must run only once per table, which the marker sees to.
        if (t.create_new.find("AUTOINCREMENT") != std::string_view::npos)
            KORVU_TRY(o.conn.execute("INSERT INTO sqlite_sequence (name, seq) VALUES (?1, 0)", t.name));
        // An empty text stands for "no index", as with workspace_llm_settings, whose primary key
        // already covers workspace_id.
        if (!t.index.empty()) KORVU_TRY_VOID(run(o.conn, t.index));
    }
    // The same marker as in retrofit_body. The next opening finds the file no longer empty, and
    // without the marker it would start the full rebuild.
    return run(o.conn,
               "INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('identity_workspace_retrofit_v1', '1')");
}

// Step 17.
Result<void> seed_workspace_settings(sqlite::Connection& conn) {
    // Needs the per-workspace shape of workspace_llm_settings, because the legacy one has no
    // workspace_id, so it can run only after the retrofit. Each workspace without a settings row
    // receives the defaults, including workspaces added since the last opening, while existing
    // rows are kept. The version entry is different: it is set to '1' on every run, whatever it
    // held before.
    return run_all(conn, {
        "INSERT OR IGNORE INTO workspace_llm_settings (workspace_id, adapter_id, accuracy_mode, offline) "
        "SELECT workspace_id, 'inherit', 'balanced', 0 FROM workspaces",
        "INSERT INTO schema_meta (key, value) VALUES ('personalization_schema_version', '1') "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    });
}

// Steps 18 to 21.
Result<void> create_quality_group(Opening& o) {
    auto& conn = o.conn;
    // SQL comments inside the data_contracts text are stored by SQLite with the definition, so
    // editing one changes the stored text of new files only. The index on semantic_contracts is
    // left out of this list, since it depends on a rename further down.
    KORVU_TRY_VOID(create_all(o, {
        "CREATE TABLE IF NOT EXISTS schema_snapshots (snapshot_id TEXT PRIMARY KEY, profile_key TEXT NOT NULL, "
        "schema_json TEXT NOT NULL, table_count INTEGER NOT NULL DEFAULT 0, "
        "created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')))",
        "CREATE INDEX IF NOT EXISTS idx_schema_snapshots_profile ON schema_snapshots(profile_key, created_at DESC)",
        "CREATE TABLE IF NOT EXISTS data_contracts (\n"
        "  contract_id TEXT PRIMARY KEY,\n"
        "  dataset_id TEXT NOT NULL,\n"
        "  name TEXT NOT NULL,\n"
        "  owner TEXT,\n"
        "  -- array of {column, expected_type, nullable, pattern}\n"
        "  column_expectations_json TEXT NOT NULL DEFAULT '[]',\n"
        "  -- array of {metric, threshold_pct, min_rows}\n"
        "  quality_thresholds_json TEXT NOT NULL DEFAULT '[]',\n"
        "  freshness_sla_minutes INTEGER,\n"
        "  status TEXT NOT NULL DEFAULT 'active',\n"
        "  last_check_result TEXT NOT NULL DEFAULT 'unknown',\n"
        "  last_checked_at TEXT,\n"
        "  last_violations_json TEXT NOT NULL DEFAULT '[]',\n"
        "  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),\n"
        "  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now'))\n"
        ")",
        "CREATE INDEX IF NOT EXISTS idx_data_contracts_dataset ON data_contracts(dataset_id)",
        "CREATE TABLE IF NOT EXISTS semantic_contracts (id TEXT PRIMARY KEY, dataset_id TEXT NOT NULL, "
        "version TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'draft' "
        "CHECK(status IN ('draft','active','deprecated','retired')), name TEXT NOT NULL, odcs_json TEXT NOT NULL, "
        "created_by TEXT, created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')), "
        "updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')), UNIQUE(dataset_id, version))",
        "CREATE TABLE IF NOT EXISTS semantic_contract_bindings (contract_id TEXT NOT NULL, rule_id TEXT NOT NULL, "
        "bound_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')), PRIMARY KEY(contract_id, rule_id))",
    }));
    // These additions go to tables of the first group. For pipeline_runs this is the second round,
    // after the three columns of upgrade_first_group, which is why kWidenings lists the block
    // column under `then`.
    for (auto group :
         {Statements(kDqRulesContractColumns), Statements(kPipelineRunsBlockColumn), Statements(kDqRunReportsColumns)})
        for (auto sql : group) KORVU_TRY_VOID(add_column(conn, sql));
    // Where the table was created by the statement above, dataset_uri does not exist and the "no
    // such column" failure is accepted. If a table holds the old name, the rename keeps its rows
    // and changes only the column name.
    KORVU_TRY_VOID(rename_column(conn, "ALTER TABLE semantic_contracts RENAME COLUMN dataset_uri TO dataset_id"));
    // The index names dataset_id, which an older file has only after the
    // rename above; built before it, such a file could never open.
    KORVU_TRY_VOID(run(conn,
        "CREATE INDEX IF NOT EXISTS idx_semantic_contracts_dataset ON semantic_contracts(dataset_id, status)"));
    // Follows run_target_id from create_workspaces, which gives the order kWidenings writes for
    // pipeline_specs on a new file.
    KORVU_TRY_VOID(add_column(conn, kPipelineSpecsConnectionColumn[0]));
    // data_contracts was created at the start of this step, so the addition always finds its
    // table.
    KORVU_TRY_VOID(add_column(conn, kDataContractsMigrationColumn[0]));

    // Runs directly and not through create. The table is neither a legacy shape nor widened, so
    // the statement is the same for new and existing files.
    KORVU_TRY_VOID(run(conn,
        "CREATE TABLE IF NOT EXISTS dq_rule_suggestions (id TEXT PRIMARY KEY, dataset_id TEXT NOT NULL, "
        "table_name TEXT NOT NULL, column_name TEXT, expectation TEXT NOT NULL, draft_json TEXT NOT NULL, "
        "confidence REAL NOT NULL DEFAULT 0.0, rationale TEXT, status TEXT NOT NULL DEFAULT 'pending' "
        "CHECK(status IN ('pending','accepted','dismissed')), accepted_rule_id TEXT, "
        "created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')), "
        "updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')))"));
    // As with semantic_contracts, the order is table, rename, index: the index below names
    // dataset_id, which must exist by then under that name.
    KORVU_TRY_VOID(rename_column(conn, "ALTER TABLE dq_rule_suggestions RENAME COLUMN dataset_uri TO dataset_id"));
    KORVU_TRY_VOID(run(conn,
        "CREATE INDEX IF NOT EXISTS idx_dq_rule_suggestions_dataset ON dq_rule_suggestions(dataset_id, status)"));

    // These tables have no renames or additions, so plain creation is enough. In pii_column_tags
    // the primary key is profile_key, table_name and column_name, which allows one tag per column;
    // tag_id is required but not unique. alert_events holds a monitor_id without a foreign key, so
    // deleting a monitor leaves its events in place.
    return create_all(o, {
        "CREATE TABLE IF NOT EXISTS monitor_specs (monitor_id TEXT PRIMARY KEY, name TEXT NOT NULL, dataset_id TEXT, "
        "query_sql TEXT NOT NULL, condition TEXT NOT NULL, threshold REAL NOT NULL, "
        "window_hours INTEGER NOT NULL DEFAULT 24, enabled INTEGER NOT NULL DEFAULT 1, last_fired_at TEXT, "
        "created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')), "
        "updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')))",
        "CREATE TABLE IF NOT EXISTS alert_events (alert_id TEXT PRIMARY KEY, monitor_id TEXT NOT NULL, "
        "fired_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')), value REAL, message TEXT, "
        "acknowledged INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX IF NOT EXISTS idx_alert_events_monitor ON alert_events(monitor_id, fired_at DESC)",
        "CREATE TABLE IF NOT EXISTS pii_column_tags (tag_id TEXT NOT NULL, profile_key TEXT NOT NULL, "
        "table_name TEXT NOT NULL, column_name TEXT NOT NULL, pii_class TEXT NOT NULL, "
        "signals TEXT NOT NULL DEFAULT '', confidence REAL NOT NULL DEFAULT 0.0, "
        "created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')), "
        "updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')), "
        "PRIMARY KEY (profile_key, table_name, column_name))",
    });
}

}  // namespace

// Stops at the first step that fails and returns its error. It opens no transaction around the
// whole sequence, so unless the caller has one open, the steps already finished stay in the file.
// A later call then repeats the sequence from the start, and the finished steps accept what they
// find.
Result<void> ensure_core_schema(sqlite::Connection& conn, FileState state) {
    // The state matters only through this comparison: FileState::empty selects the short way, any
    // other value the upgrade way. Passing empty for a file that already has tables would make the
    // retrofit create tables that may exist, and that fails.
    Opening o{conn, state == FileState::empty};
    // Creates schema_meta and the tables that steps 4, 5, 7, 14 and 18 to 21 alter or fill.
    KORVU_TRY_VOID(create_first_group(o));           // step 3
    KORVU_TRY_VOID(upgrade_first_group(conn));       // steps 4, 5
    KORVU_TRY_VOID(create_second_group(o));          // step 6
    // Needs run_targets from the first group; its position after the second group is not otherwise
    // used by the statements it runs.
    KORVU_TRY_VOID(seed_run_targets(conn));          // step 7
    KORVU_TRY_VOID(create_third_group(o));           // steps 8 to 10
    // Needs agent_runs from the second group. Without the table the column check would say
    // "missing" and the failed ALTER would pass unnoticed.
    KORVU_TRY_VOID(add_context_bundle_hash(conn));   // step 11
    KORVU_TRY_VOID(seed_style_profile(conn));        // step 12
    KORVU_TRY_VOID(create_workspaces(o));            // steps 13 to 15
    // Must follow create_workspaces, since the rebuilt tables refer to workspaces and the old rows
    // need a workspace to belong to.
    KORVU_TRY_VOID(workspace_retrofit(o));           // step 16
    KORVU_TRY_VOID(seed_workspace_settings(conn));   // step 17
    // Comes last and returns its own result as that of the whole sequence.
    return create_quality_group(o);                  // steps 18 to 21
}

}  // namespace korvu::schema
