// Opening knowledge.db: the fresh shape, repeat opens, legacy and newer files,
// and files that cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/agents/rows.hpp"
#include "app/memory/analytics/rows.hpp"
#include "app/memory/catalog/rows.hpp"
#include "app/memory/llm/rows.hpp"
#include "app/memory/operator/rows.hpp"
#include "app/memory/documents/artifact_rows.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "app/memory/semantic/rows.hpp"
#include "app/memory/workspaces/rows.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu {
namespace {

using korvu::testing::TempDir;

// The core tables and indexes every file holds after its first opening.
const std::set<std::string> kCoreTables = {
    "schema_meta", "knowledge", "dashboards", "byoc_notebooks", "semantic_model", "data_profile", "insight_catalog",
    "catalog_datasets", "published_assets", "workspace_memory_facts", "catalog_zone_promotions",
    "ingest_registrations", "sink_profiles", "sync_remote_origin", "sync_conflicts", "sync_audit_log",
    "pipeline_specs", "dq_rules", "pipeline_runs", "pipeline_run_logs", "dry_run_workspace_policy",
    "pipeline_run_leases", "dry_run_temp_artifacts", "run_targets", "schema_change_requests", "dq_run_reports",
    "scd_templates", "anomaly_rules", "anomaly_alerts", "governance_policy_tags", "dataset_policy_tag_assignments",
    "masking_transforms", "acl_grants", "logical_views", "saved_questions", "dashboard_collections",
    "app_preferences", "style_profiles", "workspace_preferences", "llm_usage_logs", "llm_decomposition_cache",
    "llm_prompt_cache", "llm_conversation_context", "dashboard_widget_result_cache", "layout_snapshots",
    "workspace_mcp_allowlist", "identity_sessions", "agent_runs", "agent_steps", "agent_step_artifacts",
    "agent_checkpoints", "agent_events", "phase0_benchmarks", "lineage_events", "query_job_audit",
    "query_job_checkpoints", "sql_lab_saved_queries", "operator_plane_sessions", "operator_plane_proposals",
    "operator_plane_proposal_run_links", "unified_proposals", "unified_proposal_revisions",
    "evidence_pack_snapshots", "embedding_cache", "agent_trace_spans", "catalog_snapshots",
    "unstructured_artifacts", "unstructured_chunks", "unstructured_index_jobs", "column_lineage_events",
    "workspace_llm_settings", "agent_policies", "workspaces", "connection_profiles", "schema_snapshots",
    "data_contracts", "semantic_contracts", "semantic_contract_bindings", "dq_rule_suggestions", "monitor_specs",
    "alert_events", "pii_column_tags"};

// Indexes present after the first opening (the two legacy indexes dropped by
// the retrofit come back from the second opening on).
const std::set<std::string> kFirstOpenIndexes = {
    "idx_catalog_datasets_layer_name", "idx_published_assets_dataset", "idx_catalog_zone_promotions_dataset",
    "idx_ingest_registrations_dataset", "idx_sink_profiles_default", "idx_sync_conflicts_open",
    "idx_pipeline_runs_pipeline", "idx_pipeline_run_logs_run", "idx_pipeline_run_leases_run_id",
    "idx_dry_run_temp_artifacts_expires", "idx_schema_change_requests_pipeline", "idx_dq_run_reports_run",
    "idx_anomaly_rules_pipeline", "idx_anomaly_alerts_created_at", "idx_dataset_policy_tag_assignments_dataset",
    "idx_acl_grants_scope", "idx_logical_views_dataset", "idx_saved_questions_collection",
    "idx_llm_usage_logs_created_at", "idx_llm_usage_logs_provider_model", "idx_llm_decomposition_cache_lookup",
    "idx_llm_prompt_cache_lookup", "idx_llm_conversation_context_lookup", "idx_dashboard_widget_cache_lookup",
    "idx_dashboard_widget_cache_created_at", "idx_layout_snapshots_spec_hash", "idx_layout_snapshots_proposal_id",
    "idx_identity_sessions_user", "idx_agent_steps_lookup", "idx_agent_step_artifacts_lookup",
    "idx_agent_checkpoints_lookup", "idx_agent_events_lookup", "idx_phase0_benchmarks_lookup",
    "idx_lineage_events_artifact", "idx_lineage_events_lineage", "idx_query_job_audit_status_updated",
    "idx_query_job_checkpoints_lookup", "idx_sql_lab_saved_queries_updated", "idx_operator_plane_proposals_session",
    "idx_operator_plane_run_links_run", "idx_unified_proposals_queue", "idx_unified_proposal_revisions_lookup",
    "idx_evidence_pack_snapshots_surface", "idx_evidence_pack_snapshots_call", "idx_embedding_cache_model",
    "idx_agent_trace_spans_run", "idx_catalog_snapshots_asset_committed", "idx_unstructured_chunks_artifact",
    "idx_column_lineage_dataset_col", "idx_connection_profiles_workspace", "idx_workspace_preferences_workspace",
    "idx_workspace_mcp_allowlist_workspace", "idx_workspace_memory_workspace_updated", "idx_schema_snapshots_profile",
    "idx_data_contracts_dataset", "idx_semantic_contracts_dataset", "idx_dq_rule_suggestions_dataset",
    "idx_alert_events_monitor"};

// Names starting with sqlite_ are SQLite's own, such as sqlite_sequence and the automatic indexes
// behind UNIQUE, and are left out. A failed query is recorded and gives an empty set, so the
// caller goes on to report the missing names.
std::set<std::string> names_of(sqlite::Connection& c, const char* type) {
    auto v = c.query<std::string>(
        "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'", std::string(type));
    EXPECT_TRUE(v);
    return v ? std::set<std::string>(v->begin(), v->end()) : std::set<std::string>{};
}

std::vector<std::string> columns_of(sqlite::Connection& c, const std::string& table) {
    return *c.query<std::string>("SELECT name FROM pragma_table_info(?1)", table);
}

// Every row of every core table as text, for comparing two states of a file.
std::string dump_core(sqlite::Connection& c) {
    std::string out;
    // The set is sorted by name, so two dumps list the tables in the same order. Tables outside it
    // do not appear.
    for (const auto& t : kCoreTables) {
        std::string cols;
        // For columns a and b this builds quote("a") || '|' || quote("b"). Without quote() a
        // single NULL would turn the whole joined row into NULL, and NULL could not be told from
        // an empty text.
        for (const auto& col : columns_of(c, t)) cols += (cols.empty() ? "" : " || '|' || ") + ("quote(\"" + col + "\")");
        auto rows = c.query<std::string>("SELECT " + cols + " FROM " + t + " ORDER BY rowid");
        // A table whose query fails puts one fixed word in the dump instead of ending it, so a
        // table readable in only one of the two states shows up as a difference.
        if (!rows) rows = c.query<std::string>("SELECT 'unreadable'");
        out += t + ":\n";
        for (const auto& r : *rows) out += "  " + r + "\n";
    }
    return out;
}

Result<std::shared_ptr<KnowledgeBase>> open_at(const std::filesystem::path& p) { return KnowledgeBase::open(p); }

TEST(KnowledgeBaseOpen, FreshFileHasEveryTableIndexAndSeed) {
    TempDir dir;
    auto path = dir.path() / "nested" / "deeper" / "knowledge.db";  // folders are created
    auto kb = open_at(path);
    ASSERT_TRUE(kb) << kb.error().message();
    auto conn = (*kb)->connection();
    ASSERT_TRUE(conn);
    auto& c = **conn;

    auto tables = names_of(c, "table");
    // The check goes one way: every listed name must be present, and extra tables do not fail it.
    // The same holds for the indexes below.
    for (const auto& t : kCoreTables) EXPECT_TRUE(tables.count(t)) << "missing table " << t;
    auto indexes = names_of(c, "index");
    for (const auto& i : kFirstOpenIndexes) EXPECT_TRUE(indexes.count(i)) << "missing index " << i;
    // No table may be left under this side name next to the real workspace_preferences.
    EXPECT_FALSE(tables.count("workspace_preferences_new"));

    // Ordering by rowid pins the order in which the targets are seeded as well as their ids.
    EXPECT_EQ(*c.query<std::string>("SELECT run_target_id FROM run_targets ORDER BY rowid"),
              (std::vector<std::string>{"rt_local_stub", "rt_local_datafusion", "rt_aws_glue", "rt_aws_emr_serverless",
                                        "rt_gcp_dataproc", "rt_gcp_bigquery"}));
    // Seeded targets hold no secret fields.
    EXPECT_EQ(*c.query_one<std::int64_t>(
                  "SELECT COUNT(*) FROM run_targets WHERE config_json LIKE '%secret%' OR config_json LIKE '%key_json%'"),
              0);
    // The payload is compared as text, so a change in key order or spacing fails here even if the
    // JSON means the same.
    EXPECT_EQ(*c.query_one<std::string>("SELECT name || '|' || is_active || '|' || payload FROM style_profiles"),
              R"(Default|1|{"themeMode":"dark","palette":"dark","layout":{"columns":2,"gap":16,"cardRadius":12,"shadowIntensity":2,"headerDensity":"comfortable"}})");
    auto ws = c.query<WorkspaceRow>(
        "SELECT workspace_id, name, color_hex, environment_label, is_default, created_at, updated_at FROM workspaces");
    ASSERT_TRUE(ws);
    ASSERT_EQ(ws->size(), 1u);
    EXPECT_EQ((*ws)[0].workspace_id, "ws_default");
    EXPECT_EQ((*ws)[0].name, "Default");
    EXPECT_EQ((*ws)[0].is_default, 1);
    // Keys starting with index. are left out of the comparison. The rest sort by bytes, and '.'
    // (0x2E) comes before '_' (0x5F), so identity.active_workspace_id stands ahead of
    // identity_workspace_retrofit_v1.
    EXPECT_EQ(*c.query<std::string>("SELECT key || '=' || value FROM schema_meta WHERE key NOT LIKE 'index.%' "
                                    "ORDER BY key"),
              (std::vector<std::string>{"identity.active_workspace_id=ws_default", "identity_workspace_retrofit_v1=1",
                                        "personalization_schema_version=1"}));
    // Settings are held per workspace. A new file has the one workspace ws_default and therefore
    // one row, with the adapter on inherit.
    auto settings = c.query<WorkspaceLlmSettingsRow>(
        "SELECT workspace_id, adapter_id, accuracy_mode, offline, updated_at FROM workspace_llm_settings");
    ASSERT_TRUE(settings) << settings.error().message();
    ASSERT_EQ(settings->size(), 1u);
    EXPECT_EQ((*settings)[0].workspace_id, "ws_default");
    EXPECT_EQ((*settings)[0].adapter_id, "inherit");
    EXPECT_EQ((*settings)[0].accuracy_mode, "balanced");
    // Columns appended by upgrades stand last, in their order.
    EXPECT_EQ(columns_of(c, "connection_profiles").back(), "status");
    auto dash = columns_of(c, "dashboards");
    // Only the last two names are compared, so columns may be added earlier in the definition
    // without touching this check, but not after owner.
    EXPECT_EQ(std::vector<std::string>(dash.end() - 2, dash.end()), (std::vector<std::string>{"collection_id", "owner"}));
    EXPECT_EQ(columns_of(c, "catalog_datasets").back(), "engine_table_binding");
    // Here the full list is fixed, so any added, removed or moved column of pipeline_specs fails
    // the test.
    EXPECT_EQ(columns_of(c, "pipeline_specs"),
              (std::vector<std::string>{"pipeline_id", "name", "spec_json", "owner", "updated_at", "run_target_id",
                                        "default_connection_id"}));
}

// Every row type that reads a core table finds all of its columns there.
TEST(KnowledgeBaseOpen, EveryRowTypeSelectsFromItsTable) {
    // A new file is enough for this test: naming a column the table lacks makes SQLite refuse the
    // statement even when the table holds no rows.
    TempDir dir;
    auto kb = open_at(dir.path() / "knowledge.db");
    ASSERT_TRUE(kb) << kb.error().message();
    auto conn = (*kb)->connection();
    auto& c = **conn;
    // The row type appears only as a template argument and cannot be deduced from the table name,
    // which is why each call below spells out operator().
    auto check = [&]<class R>(const char* table) {
        // The column list comes from the row type itself, so a field added to the type without a
        // column in the schema fails here. Seeded tables such as run_targets and workspaces also
        // have a real row converted into the type.
        auto r = c.query<R>("SELECT " + sqlite::column_list<R>() + " FROM " + table + " LIMIT 1");
        // The error text is read only when the expectation fails, so a good result is never asked
        // for its error. A failing pair does not stop the ones after it.
        EXPECT_TRUE(r) << table << ": " << r.error().message();
    };
    // The pairs are written by hand. A new row type is covered only once it has its own line here,
    // with the table it reads.
    check.operator()<AgentRunRow>("agent_runs");
    check.operator()<AgentStepRow>("agent_steps");
    check.operator()<AgentStepArtifactRow>("agent_step_artifacts");
    check.operator()<AgentCheckpointRow>("agent_checkpoints");
    check.operator()<AgentEventRow>("agent_events");
    check.operator()<AgentTraceSpanRow>("agent_trace_spans");
    check.operator()<AgentPolicyRow>("agent_policies");
    check.operator()<BenchmarkMetricRow>("phase0_benchmarks");
    check.operator()<WorkspaceLlmSettingsRow>("workspace_llm_settings");
    check.operator()<WorkspaceMemoryFactRow>("workspace_memory_facts");
    check.operator()<OperatorPlaneSessionRow>("operator_plane_sessions");
    check.operator()<OperatorPlaneProposalRow>("operator_plane_proposals");
    check.operator()<ProposalRunLinkRow>("operator_plane_proposal_run_links");
    check.operator()<UnifiedProposalRow>("unified_proposals");
    check.operator()<UnifiedProposalRevisionRow>("unified_proposal_revisions");
    check.operator()<AclGrantRow>("acl_grants");
    check.operator()<PolicyTagRow>("governance_policy_tags");
    check.operator()<PolicyTagAssignmentRow>("dataset_policy_tag_assignments");
    check.operator()<MaskingTransformRow>("masking_transforms");
    check.operator()<CatalogDatasetRow>("catalog_datasets");
    check.operator()<PublishedAssetRow>("published_assets");
    check.operator()<CatalogSnapshotRow>("catalog_snapshots");
    check.operator()<CatalogZonePromotionRow>("catalog_zone_promotions");
    check.operator()<IngestRegistrationRow>("ingest_registrations");
    check.operator()<SinkProfileRow>("sink_profiles");
    check.operator()<PipelineSpecRow>("pipeline_specs");
    check.operator()<PipelineRunRow>("pipeline_runs");
    check.operator()<PipelineRunLogRow>("pipeline_run_logs");
    check.operator()<RunTargetRow>("run_targets");
    check.operator()<DryRunWorkspacePolicyRow>("dry_run_workspace_policy");
    check.operator()<DryRunTempArtifactRow>("dry_run_temp_artifacts");
    check.operator()<SchemaChangeRequestRow>("schema_change_requests");
    check.operator()<ScdTemplateRow>("scd_templates");
    check.operator()<DqRuleRow>("dq_rules");
    check.operator()<DqRunReportRow>("dq_run_reports");
    check.operator()<DqRuleSuggestionRow>("dq_rule_suggestions");
    check.operator()<AnomalyRuleRow>("anomaly_rules");
    check.operator()<AnomalyAlertRow>("anomaly_alerts");
    check.operator()<MonitorSpecRow>("monitor_specs");
    check.operator()<AlertEventRow>("alert_events");
    check.operator()<LineageEventRow>("lineage_events");
    check.operator()<ColumnLineageEventRow>("column_lineage_events");
    check.operator()<SchemaSnapshotRow>("schema_snapshots");
    check.operator()<DataContractRow>("data_contracts");
    check.operator()<SemanticContractRow>("semantic_contracts");
    check.operator()<SemanticContractBindingRow>("semantic_contract_bindings");
    check.operator()<WorkspaceRow>("workspaces");
    check.operator()<IdentitySessionRow>("identity_sessions");
    check.operator()<ConnectionProfileRow>("connection_profiles");
    check.operator()<StyleProfileRow>("style_profiles");
    check.operator()<WorkspacePreferenceRow>("workspace_preferences");
    check.operator()<McpAllowlistEntryRow>("workspace_mcp_allowlist");
    check.operator()<KnowledgeTermRow>("knowledge");
    check.operator()<DashboardRow>("dashboards");
    check.operator()<DashboardCollectionRow>("dashboard_collections");
    check.operator()<WidgetResultCacheRow>("dashboard_widget_result_cache");
    check.operator()<LayoutSnapshotRow>("layout_snapshots");
    check.operator()<ByocNotebookRow>("byoc_notebooks");
    check.operator()<LogicalViewRow>("logical_views");
    check.operator()<SavedQuestionRow>("saved_questions");
    check.operator()<SqlLabSavedQueryRow>("sql_lab_saved_queries");
    check.operator()<QueryJobAuditRow>("query_job_audit");
    check.operator()<QueryJobCheckpointRow>("query_job_checkpoints");
    check.operator()<SyncRemoteOriginRow>("sync_remote_origin");
    check.operator()<SyncConflictRow>("sync_conflicts");
    check.operator()<SyncAuditLogRow>("sync_audit_log");
    check.operator()<UnstructuredArtifactRow>("unstructured_artifacts");
    check.operator()<UnstructuredChunkRow>("unstructured_chunks");
}

TEST(KnowledgeBaseOpen, SecondOpenChangesNothingButRestoresLegacyIndexes) {
    TempDir dir;
    auto path = dir.path() / "knowledge.db";
    std::string before;
    {
        // The handle and the connection end with this block, so the second opening below starts
        // from a file this test no longer holds open.
        auto kb = open_at(path);
        ASSERT_TRUE(kb) << kb.error().message();
        auto conn = (*kb)->connection();
        // The version is moved from 1 to 2 before the dump is taken, to show that an opening
        // writes it again. The second opening must bring it back to 1, and the test then sets 2
        // once more so that this known change does not show in the comparison.
        ASSERT_TRUE((*conn)->execute(
            "UPDATE schema_meta SET value = '2' WHERE key = 'personalization_schema_version'"));
        before = dump_core(**conn);
        auto idx = names_of(**conn, "index");
        EXPECT_FALSE(idx.count("idx_workspace_memory_scope_updated"));
        EXPECT_FALSE(idx.count("idx_workspace_mcp_allowlist_host"));
    }
    auto kb = open_at(path);
    ASSERT_TRUE(kb) << kb.error().message();
    auto conn = (*kb)->connection();
    EXPECT_EQ(*(*conn)->query_one<std::string>(
                  "SELECT value FROM schema_meta WHERE key = 'personalization_schema_version'"),
              "1");
    // Undoes the one expected difference: the dump in before was taken with the value 2, and the
    // opening has just set it to 1.
    ASSERT_TRUE((*conn)->execute("UPDATE schema_meta SET value = '2' WHERE key = 'personalization_schema_version'"));
    // Times are compared as they stand, so a second opening that renewed an updated_at or seeded a
    // row again would fail here.
    EXPECT_EQ(dump_core(**conn), before);
    auto idx = names_of(**conn, "index");
    EXPECT_TRUE(idx.count("idx_workspace_memory_scope_updated"));
    EXPECT_TRUE(idx.count("idx_workspace_mcp_allowlist_host"));
    // This index was there after the first opening too. The return of the legacy ones must not
    // cost the table its newer index.
    EXPECT_TRUE(idx.count("idx_workspace_memory_workspace_updated"));
}

// A file written by an early version: legacy shapes, rows in them, columns
// missing, an old run status, a renamed local target and a dataset_uri column.
TEST(KnowledgeBaseOpen, LegacyFileUpgradesAndKeepsRows) {
    TempDir dir;
    auto path = dir.path() / "knowledge.db";
    {
        // A bare connection creates no tables of its own, so the file holds exactly the old shapes
        // written below. The block closes it before the real opening.
        auto c = sqlite::Connection::open(path);
        ASSERT_TRUE(c);
        // The rows are picked so that a wrong upgrade shows. ws_main is the default although
        // ws_old is older, so the flag must win over age. The preference ids 4, 7 and 9 have gaps
        // that renumbering would close. A table already named workspace_preferences_new stands in
        // the way and must not stop the opening.
        ASSERT_TRUE((*c)->execute_batch(R"SQL(
CREATE TABLE workspaces (workspace_id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, color_hex TEXT,
  environment_label TEXT, is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT DEFAULT CURRENT_TIMESTAMP);
INSERT INTO workspaces (workspace_id, name, is_default, created_at) VALUES
  ('ws_old', 'Old', 0, '2020-01-01 00:00:00'), ('ws_main', 'Main', 1, '2023-01-01 00:00:00');
CREATE TABLE workspace_preferences (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,
  payload TEXT NOT NULL, is_active INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
INSERT INTO workspace_preferences (id, name, payload, is_active) VALUES (4, 'a', '{}', 1), (7, 'b', '{}', 0), (9, 'c', '{}', 0);
CREATE TABLE workspace_preferences_new (junk TEXT);
CREATE TABLE workspace_mcp_allowlist (entry_id INTEGER PRIMARY KEY AUTOINCREMENT,
  host_pattern TEXT NOT NULL UNIQUE, created_at TEXT DEFAULT CURRENT_TIMESTAMP);
INSERT INTO workspace_mcp_allowlist (host_pattern) VALUES ('*.example.com');
CREATE TABLE workspace_memory_facts (id INTEGER PRIMARY KEY AUTOINCREMENT, scope TEXT NOT NULL DEFAULT 'default',
  key TEXT NOT NULL, value_text TEXT NOT NULL, decided_by TEXT, evidence_json TEXT NOT NULL DEFAULT '{}',
  expires_at TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
  UNIQUE(scope, key));
INSERT INTO workspace_memory_facts (scope, key, value_text) VALUES ('default', 'currency', 'EUR');
CREATE TABLE workspace_llm_settings (id INTEGER PRIMARY KEY CHECK (id = 1), adapter_id TEXT NOT NULL DEFAULT 'inherit',
  accuracy_mode TEXT NOT NULL DEFAULT 'balanced', offline INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT DEFAULT CURRENT_TIMESTAMP);
INSERT INTO workspace_llm_settings (id, adapter_id, accuracy_mode, offline) VALUES (1, 'local-gemma', 'strict', 1);
CREATE TABLE agent_runs (run_id TEXT PRIMARY KEY, goal TEXT NOT NULL, schema_signature TEXT NOT NULL,
  lane TEXT NOT NULL, status TEXT NOT NULL, require_human_approval INTEGER NOT NULL DEFAULT 1, last_error TEXT,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);
INSERT INTO agent_runs (run_id, goal, schema_signature, lane, status) VALUES ('run1', 'g', 's', 'fast', 'done');
CREATE TABLE pipeline_runs (run_id TEXT PRIMARY KEY, pipeline_id TEXT NOT NULL, mode TEXT NOT NULL,
  status TEXT NOT NULL, summary_json TEXT NOT NULL, quarantine_partition TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP);
INSERT INTO pipeline_runs VALUES ('pr1', 'p', 'execute', 'stub_completed', '{}', NULL, '2021-01-01 00:00:00'),
  ('pr2', 'p', 'execute', 'failed', '{}', NULL, '2021-01-01 00:00:00');
CREATE TABLE run_targets (run_target_id TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL,
  config_json TEXT NOT NULL DEFAULT '{}', updated_at TEXT DEFAULT CURRENT_TIMESTAMP);
INSERT INTO run_targets (run_target_id, kind, name, config_json) VALUES
  ('rt_local_stub', 'local_stub', 'Local stub', '{}'), ('rt_aws_glue', 'aws_glue', 'My Glue', '{"job_name":"mine"}');
CREATE TABLE connection_profiles (profile_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, profile_key TEXT NOT NULL,
  label TEXT NOT NULL, provider TEXT NOT NULL, public_config_json TEXT NOT NULL DEFAULT '{}',
  has_secret INTEGER NOT NULL DEFAULT 0, last_used_at TEXT, created_at TEXT DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT DEFAULT CURRENT_TIMESTAMP, UNIQUE(workspace_id, profile_key));
INSERT INTO connection_profiles (profile_id, workspace_id, profile_key, label, provider)
  VALUES ('cp1', 'ws_main', 'pg', 'PG', 'postgres');
CREATE TABLE semantic_contracts (id TEXT PRIMARY KEY, dataset_uri TEXT NOT NULL, version TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft', name TEXT NOT NULL, odcs_json TEXT NOT NULL, created_by TEXT,
  created_at TEXT NOT NULL DEFAULT 'x', updated_at TEXT NOT NULL DEFAULT 'x');
INSERT INTO semantic_contracts (id, dataset_uri, version, name, odcs_json) VALUES ('sc1', 's3://b/d', '1', 'n', '{}');
CREATE TABLE dq_rule_suggestions (id TEXT PRIMARY KEY, dataset_uri TEXT NOT NULL, table_name TEXT NOT NULL,
  column_name TEXT, expectation TEXT NOT NULL, draft_json TEXT NOT NULL, confidence REAL NOT NULL DEFAULT 0.0,
  rationale TEXT, status TEXT NOT NULL DEFAULT 'pending', accepted_rule_id TEXT,
  created_at TEXT NOT NULL DEFAULT 'x', updated_at TEXT NOT NULL DEFAULT 'x');
INSERT INTO dq_rule_suggestions (id, dataset_uri, table_name, expectation, draft_json) VALUES ('s1', 'ds9', 't', 'e', '{}');
CREATE TABLE catalog_datasets (dataset_id TEXT PRIMARY KEY, name TEXT NOT NULL, layer TEXT NOT NULL,
  sink_uri TEXT NOT NULL, schema_hash TEXT, version INTEGER NOT NULL DEFAULT 1, owner TEXT,
  tags_json TEXT NOT NULL DEFAULT '[]', created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP);
INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('d1', 'sales', 'gold', 's3://x');
)SQL"));
    }
    auto kb = open_at(path);
    ASSERT_TRUE(kb) << kb.error().message();
    auto conn = (*kb)->connection();
    auto& c = **conn;

    // The old table had no workspace_id and allowed each name once in the whole file. Reading the
    // column at all shows that the table took its new shape.
    auto prefs = c.query<WorkspacePreferenceRow>(
        "SELECT id, workspace_id, name, payload, is_active, created_at FROM workspace_preferences ORDER BY id");
    ASSERT_TRUE(prefs) << prefs.error().message();
    ASSERT_EQ(prefs->size(), 3u);
    for (const auto& p : *prefs) EXPECT_EQ(p.workspace_id, "ws_main");  // the default workspace
    // Ids survive the move to the new shape. A copy that let the table number its rows again would
    // give 1, 2 and 3 instead of 4, 7 and 9.
    EXPECT_EQ((*prefs)[0].id, 4);
    EXPECT_EQ((*prefs)[2].id, 9);

    auto allow = c.query<McpAllowlistEntryRow>(
        "SELECT entry_id, workspace_id, host_pattern, created_at FROM workspace_mcp_allowlist");
    // The size is looked at only if the query succeeded, so a failed read ends the test here
    // instead of being dereferenced.
    ASSERT_TRUE(allow && allow->size() == 1u);
    // An entry that used to hold for the whole file now belongs to the default workspace, ws_main.
    EXPECT_EQ((*allow)[0].workspace_id, "ws_main");

    // The old facts were unique by scope and key alone. The fact keeps both, along with its value,
    // and gains the workspace.
    auto facts = c.query<WorkspaceMemoryFactRow>(
        "SELECT id, workspace_id, scope, key, value_text, decided_by, evidence_json, expires_at, created_at, "
        "updated_at FROM workspace_memory_facts");
    ASSERT_TRUE(facts && facts->size() == 1u);
    EXPECT_EQ((*facts)[0].workspace_id, "ws_main");
    EXPECT_EQ((*facts)[0].value_text, "EUR");
    // The insert left decided_by out, so it was NULL, and it must still read as no value after the
    // move, not as an empty text.
    EXPECT_FALSE((*facts)[0].decided_by.has_value());

    // The old table could hold a single row, with id 1. Its values, local-gemma, strict and
    // offline 1, go to the default workspace, while ws_old receives a row with the ordinary
    // defaults.
    EXPECT_EQ(*c.query<std::string>("SELECT workspace_id || '|' || adapter_id || '|' || accuracy_mode || '|' || offline "
                                    "FROM workspace_llm_settings ORDER BY workspace_id"),
              (std::vector<std::string>{"ws_main|local-gemma|strict|1", "ws_old|inherit|balanced|0"}));
    // The active workspace names the default one; the marker is set.
    EXPECT_EQ(*c.query_one<std::string>("SELECT value FROM schema_meta WHERE key = 'identity.active_workspace_id'"),
              "ws_main");
    EXPECT_EQ(*c.query_one<std::string>("SELECT value FROM schema_meta WHERE key = 'identity_workspace_retrofit_v1'"),
              "1");
    // No default workspace or style seeded next to the user's own rows.
    EXPECT_EQ(*c.query_one<std::int64_t>("SELECT COUNT(*) FROM workspaces"), 2);

    // The old agent_runs lacked context_bundle_hash. The query names it, so it succeeds only if
    // the column was added, and the earlier run must have no value in it.
    auto run = c.query_one<AgentRunRow>(
        "SELECT run_id, goal, schema_signature, lane, status, require_human_approval, last_error, "
        "context_bundle_hash, created_at, updated_at FROM agent_runs");
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->run_id, "run1");
    EXPECT_FALSE(run->context_bundle_hash.has_value());
    // SQLite's ADD COLUMN puts a column at the end, so an upgraded table has the added column
    // last.
    EXPECT_EQ(columns_of(c, "agent_runs").back(), "context_bundle_hash");

    // Only the old status is rewritten: stub_completed of pr1 becomes succeeded, and failed of pr2
    // stays.
    EXPECT_EQ(*c.query<std::string>("SELECT status FROM pipeline_runs ORDER BY run_id"),
              (std::vector<std::string>{"succeeded", "failed"}));
    // run_target_id, external_job_id and last_polled_at are absent from the old table, so this
    // read covers three added columns at once.
    auto pr = c.query_one<PipelineRunRow>(
        "SELECT run_id, pipeline_id, mode, status, summary_json, quarantine_partition, created_at, run_target_id, "
        "external_job_id, last_polled_at FROM pipeline_runs WHERE run_id = 'pr1'");
    ASSERT_TRUE(pr) << pr.error().message();
    EXPECT_FALSE(pr->run_target_id.has_value());

    // The local target already existed as 'Local stub'. Its name is changed in place under the
    // same id, which other rows may refer to.
    EXPECT_EQ(*c.query_one<std::string>("SELECT name FROM run_targets WHERE run_target_id = 'rt_local_stub'"),
              "Local Machine");
    // A seeded id that the file already holds is not overwritten: the user's name and job_name
    // stay, although the seeds include rt_aws_glue too.
    EXPECT_EQ(*c.query_one<std::string>("SELECT name || config_json FROM run_targets WHERE run_target_id = 'rt_aws_glue'"),
              R"(My Glue{"job_name":"mine"})");
    // Two targets were there and the seeds bring six ids. Both old ids are among the six, so four
    // rows are added and the total is 2 + 4 = 6.
    EXPECT_EQ(*c.query_one<std::int64_t>("SELECT COUNT(*) FROM run_targets"), 6);

    // The old profile was written without a status, so active must come from the upgrade.
    EXPECT_EQ(*c.query_one<std::string>("SELECT status FROM connection_profiles WHERE profile_id = 'cp1'"), "active");
    // The value of the old dataset_uri column must be carried into dataset_id, here and for the
    // rule suggestion s1 below. An added column left empty would lose the link to the dataset.
    EXPECT_EQ(*c.query_one<std::string>("SELECT dataset_id FROM semantic_contracts WHERE id = 'sc1'"), "s3://b/d");
    EXPECT_EQ(*c.query_one<std::string>("SELECT dataset_id FROM dq_rule_suggestions WHERE id = 's1'"), "ds9");
    // The select list is built from the row type, so every column the type needs must exist in the
    // upgraded table. engine_table_binding is one the old shape lacked.
    auto ds = c.query_one<CatalogDatasetRow>("SELECT " + sqlite::column_list<CatalogDatasetRow>() +
                                             " FROM catalog_datasets");
    ASSERT_TRUE(ds) << ds.error().message();
    EXPECT_EQ(ds->name, "sales");
    EXPECT_FALSE(ds->engine_table_binding.has_value());
}

TEST(KnowledgeBaseOpen, RetrofitChoosesOldestWithoutDefaultAndHonoursMarker) {
    struct Case {
        const char* name;
        const char* setup;
        const char* expect_pref_ws;  // workspace of the preference row after opening
    };
    // ws_old is inserted second and also sorts after ws_new by id, so only a choice by created_at,
    // 2019 before 2024, gives the expected workspace.
    const Case cases[] = {
        {"oldest workspace when none is default",
         "INSERT INTO workspaces (workspace_id, name, is_default, created_at) VALUES "
         "('ws_new', 'N', 0, '2024-01-01 00:00:00'), ('ws_old', 'O', 0, '2019-01-01 00:00:00');",
         "ws_old"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case gets a folder of its own, so no file is carried over to a later case.
        TempDir dir;
        auto path = dir.path() / "knowledge.db";
        {
            auto c = sqlite::Connection::open(path);
            // The setup of the case is appended last, once the workspaces table exists. The
            // preference row is written before any workspace and names none, so its owner can only
            // come from the opening.
            ASSERT_TRUE((*c)->execute_batch(std::string(
                "CREATE TABLE workspaces (workspace_id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, color_hex TEXT, "
                "environment_label TEXT, is_default INTEGER NOT NULL DEFAULT 0, "
                "created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP);"
                "CREATE TABLE workspace_preferences (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
                "payload TEXT NOT NULL, is_active INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);"
                "INSERT INTO workspace_preferences (name, payload) VALUES ('p', '{}');") + k.setup));
        }
        auto kb = open_at(path);
        ASSERT_TRUE(kb) << kb.error().message();
        auto conn = (*kb)->connection();
        EXPECT_EQ(*(*conn)->query_one<std::string>("SELECT workspace_id FROM workspace_preferences"), k.expect_pref_ws);
    }

    // A marker of any value means done: the legacy table stays as it is, and
    // the seed that needs the final shape then fails the opening.
    TempDir dir;
    auto path = dir.path() / "knowledge.db";
    {
        auto c = sqlite::Connection::open(path);
        // The value is '0' and not the '1' an opening writes, so this fails if the check ever
        // looks at the value instead of the presence of the key.
        ASSERT_TRUE((*c)->execute_batch(
            "CREATE TABLE schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "INSERT INTO schema_meta VALUES ('identity_workspace_retrofit_v1', '0');"));
    }
    auto kb = open_at(path);
    ASSERT_FALSE(kb);
    // Only the column name is looked for, which ties the test to the cause of the failure and not
    // to SQLite's full wording.
    EXPECT_NE(kb.error().message().find("workspace_id"), std::string::npos) << kb.error().message();
}

TEST(KnowledgeBaseOpen, NewerFileWithExtraTablesAndColumnsOpens) {
    TempDir dir;
    auto path = dir.path() / "knowledge.db";
    // The returned handle is a temporary and is gone at the end of this statement, before the bare
    // connection below changes the file.
    ASSERT_TRUE(open_at(path));
    {
        auto c = sqlite::Connection::open(path);
        // The changes stand for a later schema: an unknown table, an extra column, an unknown key
        // and a higher version number. None of them may make the opening refuse the file.
        ASSERT_TRUE((*c)->execute_batch(
            "CREATE TABLE future_things (id INTEGER PRIMARY KEY, x TEXT);"
            "INSERT INTO future_things (x) VALUES ('kept');"
            "ALTER TABLE agent_runs ADD COLUMN future_col TEXT;"
            "INSERT INTO schema_meta VALUES ('future.key', 'v');"
            "UPDATE schema_meta SET value = '7' WHERE key = 'personalization_schema_version';"));
    }
    auto kb = open_at(path);
    ASSERT_TRUE(kb) << kb.error().message();
    auto conn = (*kb)->connection();
    EXPECT_EQ(*(*conn)->query_one<std::string>("SELECT x FROM future_things"), "kept");
    EXPECT_EQ(*(*conn)->query_one<std::string>("SELECT value FROM schema_meta WHERE key = 'future.key'"), "v");
    // A higher version does not block the opening, but it is not kept either: 7 is written back to
    // 1, while the unknown key beside it stays.
    EXPECT_EQ(*(*conn)->query_one<std::string>(
                  "SELECT value FROM schema_meta WHERE key = 'personalization_schema_version'"),
              "1");
}

TEST(KnowledgeBaseOpen, FailuresGiveTheCauseItself) {
    TempDir dir;
    // Not a database.
    auto bad = dir.path() / "bad.db";
    {
        // The content must not be empty, because SQLite takes a file of zero bytes for a new
        // database. The inner block closes the stream so that all 4096 bytes are on disk before
        // the opening.
        std::ofstream f(bad);
        f << std::string(4096, 'x');
    }
    auto r = open_at(bad);
    ASSERT_FALSE(r);
    // The whole text is compared, so a prefix or path added around SQLite's message would fail
    // here.
    EXPECT_EQ(r.error().message(), "file is not a database");

    // A folder that cannot be created (its parent is a file): no file appears.
    auto blocked = bad / "sub" / "knowledge.db";
    auto r2 = open_at(blocked);
    ASSERT_FALSE(r2);
    EXPECT_FALSE(r2.error().message().empty());
    EXPECT_FALSE(std::filesystem::exists(blocked));
}

// The file holds every workspace's data: only its owner reads it, whatever the
// umask, and so do the journals SQLite makes beside it.
TEST(KnowledgeBaseOpen, FileAndNewFoldersArePrivateWhateverTheUmask) {
    TempDir dir;
    // With a umask of 0 the system takes no permission bits away, so private modes can only come
    // from the opening itself. The umask belongs to the whole process and is put back straight
    // after the opening, before an assertion can return early and leave it to later tests.
    const ::mode_t old_umask = ::umask(0);
    auto path = dir.path() / "made" / "here" / "knowledge.db";
    auto kb = open_at(path);
    ::umask(old_umask);
    ASSERT_TRUE(kb) << kb.error().message();
    {
        auto conn = (*kb)->connection();
        // A write gives SQLite a reason to create its journal files while kb is still open, so
        // that their modes can be checked as well.
        ASSERT_TRUE((*conn)->execute("INSERT INTO knowledge (term, definition) VALUES ('t', 'd')"));
    }
    // The mask 0777 drops the file type bits and leaves the permissions. If stat fails, the zeroed
    // struct gives 0, which matches none of the expected modes.
    auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(dir.path() / "made"), 0700u);
    EXPECT_EQ(mode(dir.path() / "made" / "here"), 0700u);
    // The empty suffix is the database itself. Which of the others exist depends on the journal
    // mode and the moment, so only those found are checked.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::filesystem::path p = path.string() + suffix;
        if (std::filesystem::exists(p)) EXPECT_EQ(mode(p), 0600u) << p;
    }

    // An existing, too open file is tightened; an existing folder is left alone.
    auto open_file = dir.path() / "open.db";
    // An empty file is a valid start for SQLite, so this opening succeeds and the test is about
    // the mode alone.
    std::ofstream(open_file).close();
    std::filesystem::permissions(open_file, std::filesystem::perms::all);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec);
    ASSERT_TRUE(open_at(open_file));
    // The bits of group and others are taken away and those of the owner stay as they were: 0777
    // becomes 0700, not the 0600 of a newly created file.
    EXPECT_EQ(mode(open_file), 0700u);
    // 0700 for the owner plus read 0040 and execute 0010 for the group is 0750. The folder was
    // there before the opening, so it keeps this mode.
    EXPECT_EQ(mode(dir.path()), 0750u);
}

// A file that cannot be written fails the opening with SQLite's own text.
TEST(KnowledgeBaseOpen, ReadOnlyFileFailsTheOpen) {
    // Root is not held back by file permissions, so the write would succeed and the test would
    // fail for no fault of the code.
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    TempDir dir;
    auto path = dir.path() / "knowledge.db";
    {
        auto c = sqlite::Connection::open(path);
        // The file is a sound database with two of the core tables, so it can be read and the
        // failure comes only when the opening has to write.
        ASSERT_TRUE((*c)->execute_batch(
            "CREATE TABLE schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "CREATE TABLE knowledge (id INTEGER PRIMARY KEY AUTOINCREMENT, term TEXT NOT NULL UNIQUE, "
            "definition TEXT NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);"));
    }
    // This is mode 0440. Even if the opening takes the group bit away, as it does for a too open
    // file, 0400 remains and the owner still cannot write.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    auto r = open_at(path);
    ASSERT_FALSE(r);
    // SQLite says "attempt to write a readonly database", and the one word is enough to tell this
    // failure from a file that cannot be found or read.
    EXPECT_NE(r.error().message().find("readonly"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace korvu
