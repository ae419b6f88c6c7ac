// The workspace sync: the pull of the origin's snapshot and the status.
#include <gtest/gtest.h>

#include "app/memory/catalog/catalog.hpp"
#include "app/memory/pipelines/sync.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "app/records/pipelines_row_forms.hpp"
#include "app/records/semantic_layer_row_forms.hpp"
#include "common/json.hpp"
#include "app/records/row_forms.hpp"
#include "tests/memory/pipelines/dq_stub.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using testing::KbTest;
using Text = std::optional<std::string>;

// Plants a snapshot in the single sync_remote_origin row, runs apply_sync_snapshot against a test
// knowledge base and compares the workspace tables, the audit log and the returned status with
// what a pull should leave. The builders fill remote rows, Snapshot turns them into the stored
// JSON text, and the fixture writes that text and seeds local rows. An origin row has to exist
// before a pull can succeed and before state() is read. The later tests skip the snapshot and
// write origin, dataset and conflict rows directly, to check how get_sync_status_summary derives
// its status and counts.
CatalogDatasetRow remote_dataset(std::string id, std::int64_t version, std::string sink = "s3://lake/x") {
    CatalogDatasetRow r;
    r.dataset_id = std::move(id);
    r.name = "Remote";
    r.layer = "silver";
    r.sink_uri = std::move(sink);
    r.version = version;
    r.owner = "remote-owner";
    r.tags_json = R"(["r"])";
    r.created_at = r.updated_at = "2024-01-01 00:00:00";
    r.engine_table_binding = "remote.binding";
    return r;
}

// Leaves schema_hash unset, so a local asset of the same version that has a hash counts as
// different content. The dataset_id has to name a dataset that is local or in the same snapshot,
// or the insert breaks the foreign key.
PublishedAssetRow remote_asset(std::string id, std::string dataset_id, std::int64_t version) {
    PublishedAssetRow r;
    r.asset_id = std::move(id);
    r.dataset_id = std::move(dataset_id);
    r.name = "asset";
    r.sink_uri = "s3://lake/pub";
    r.version = version;
    r.created_at = r.updated_at = "2024-01-01 00:00:00";
    return r;
}

// Default-constructed, this gives a valid but empty snapshot: the list keys are present with empty
// arrays. A test fills in just the part it is about.
struct Snapshot {
    std::vector<CatalogDatasetRow> datasets;
    std::vector<PublishedAssetRow> assets;
    // Kept as raw JSON, not typed rows, so that a test can push an entry in object form, as spec()
    // builds it, or in the positional array form.
    Json specs = Json::array();
    Json rules = Json::array();
    // When unset, text() leaves the key out altogether, and a pull then keeps the local model.
    // When set, its text replaces the local payload.
    std::optional<std::string> semantic_model;

    std::string text() const {
        Json out = Json::object();
        out["datasets"] = records::encode(datasets);
        out["assets"] = records::encode(assets);
        out["pipeline_specs"] = specs;
        out["dq_rules"] = rules;
        if (semantic_model) out["semantic_model_payload"] = *semantic_model;
        // The actor here differs from the "ana" passed to the pulls, which lets the audit check
        // show that the log records who pulled and not who pushed.
        out["captured_at"] = "2024-05-01T00:00:00Z";
        out["actor"] = "pusher";
        return to_json_text(out);
    }
};

// The run target is set to a remote value in each spec built here, so the tests can prove that a
// pull does not take it over: an existing spec keeps its own, and a new one gets NULL.
Json spec(const std::string& id, std::string spec_json, Json owner = nullptr) {
    return Json{{"pipeline_id", id}, {"name", "Spec " + id}, {"spec_json", std::move(spec_json)},
                {"owner", std::move(owner)}, {"updated_at", "2024-01-01 00:00:00"}, {"run_target_id", "rt_remote"}};
}

Json rule(const std::string& id, std::string rule_json) {
    return Json{{"rule_id", id}, {"name", "Rule " + id}, {"rule_json", std::move(rule_json)},
                {"severity", "error"}, {"updated_at", "2024-01-01 00:00:00"}};
}

class SyncStore : public KbTest {
protected:
    // Replaces the whole row with id 1, so columns not listed fall back to their defaults. That
    // clears last_pull_at between cases and gives the branch "main" seen in the audit text. A
    // remote_version above applied makes the workspace count as behind.
    void origin(const std::optional<std::string>& snapshot, std::int64_t remote_version = 1,
                std::int64_t applied = 0, const char* last_push = nullptr) {
        auto c = kb->connection();
        // A failed ASSERT in a helper returns from the helper alone; the calling test carries on
        // with its next statement.
        ASSERT_TRUE(c);
        auto r = (*c)->execute(
            "INSERT OR REPLACE INTO sync_remote_origin (id, origin_kind, remote_url, remote_version, "
            "last_applied_remote_version, last_push_at, remote_snapshot_json) VALUES (1, 'git', 'https://git/x', ?1, ?2, ?3, ?4)",
            remote_version, applied, last_push ? Text(last_push) : Text(), snapshot);
        ASSERT_TRUE(r) << r.error().message();
    }
    // The default sink equals the one in remote_dataset, so a local and a remote row of equal
    // version agree on the sink unless a test passes another one. Name and owner differ on
    // purpose, to show which side won.
    void dataset(const std::string& id, std::int64_t version, const std::string& sink = "s3://lake/x") {
        CatalogDatasetInput in;
        in.dataset_id = id;
        in.name = "Local";
        in.layer = "silver";
        in.sink_uri = sink;
        in.version = version;
        in.owner = "local-owner";
        ASSERT_TRUE(upsert_catalog_dataset(*kb, in));
    }
    // Everything a pull may write, as one text, to compare before and after.
    std::string state() {
        std::string out;
        // An aggregate over an empty table still yields one row, with NULL from group_concat,
        // which is written as "null". The last query has no aggregate and needs the origin row, so
        // call origin() first. The timestamps of datasets are included so that a rewrite with
        // equal values would still show up, and the audit count reveals a log entry left behind by
        // a failed pull.
        for (const char* sql :
             {"SELECT group_concat(dataset_id || ':' || version || ':' || name || ':' || updated_at, ',') FROM catalog_datasets",
              "SELECT group_concat(asset_id || ':' || dataset_id || ':' || version, ',') FROM published_assets",
              "SELECT group_concat(pipeline_id || ':' || spec_json, ',') FROM pipeline_specs",
              "SELECT group_concat(rule_id || ':' || rule_json, ',') FROM dq_rules",
              "SELECT group_concat(conflict_id, ',') FROM sync_conflicts",
              "SELECT COUNT(*) || ':' || COALESCE(max(payload), '') FROM semantic_model",
              "SELECT CAST(COUNT(*) AS TEXT) FROM sync_audit_log",
              "SELECT COALESCE(last_pull_at, '-') || ':' || last_applied_remote_version FROM sync_remote_origin"}) {
            auto c = kb->connection();
            auto v = (*c)->query_one<std::optional<std::string>>(sql);
            EXPECT_TRUE(v) << v.error().message();
            out += (v && *v ? **v : std::string("null")) + "\n";
        }
        return out;
    }
};

TEST_F(SyncStore, PullRefusesWithoutOriginOrSnapshot) {
    auto none = apply_sync_snapshot(*kb, "ana", testing::stub_dq_validator);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Remote origin is not configured");

    // The origin row now exists but its snapshot is NULL, which gives a different refusal from
    // having no row.
    origin(std::nullopt);
    auto empty = apply_sync_snapshot(*kb, "ana", testing::stub_dq_validator);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "Remote origin has no snapshot yet");

    // Valid JSON that lacks the required lists is refused by the decoder. The state is taken after
    // origin() has written its row, so the comparison covers the pull alone.
    origin(std::string("{}"));
    const std::string before = state();
    auto bad = apply_sync_snapshot(*kb, "ana", testing::stub_dq_validator);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("missing field `datasets`"), std::string::npos) << bad.error().message();
    EXPECT_EQ(state(), before);
}

// A spec in its array form may end before its run target.
TEST_F(SyncStore, PullTakesASpecArrayWithoutItsRunTarget) {
    Snapshot snap;
    // The five positions are id, name, spec document, owner and update time; the sixth, the run
    // target, is left off the end.
    snap.specs.push_back(Json::array({"p5", "Five", R"({"nodes":[]})", "bob", "2024-01-01 00:00:00"}));
    origin(snap.text(), 2, 1);
    auto status = apply_sync_snapshot(*kb, "ana", testing::stub_dq_validator);
    ASSERT_TRUE(status) << status.error().message();
    auto c = kb->connection();
    auto row = (*c)->query_one<std::string>("SELECT name || ':' || spec_json || ':' || owner FROM pipeline_specs "
                                            "WHERE pipeline_id = 'p5'");
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(*row, R"(Five:{"nodes":[]}:bob)");
}

TEST_F(SyncStore, PullAppliesNewerAndEqualEntriesAndRecordsConflicts) {
    // Three local rows, one for each outcome against an existing dataset. Versions 2 and 2 with
    // different sinks conflict; 2 and 2 with the same sink let the remote descriptive fields in;
    // local 5 against remote 4 leaves the local row alone without recording a conflict.
    dataset("same_v_other_sink", 2, "s3://local");
    dataset("same_v_names_only", 2);
    dataset("local_newer", 5);
    // The UPDATE has no WHERE and so marks all three datasets. The old timestamp makes any later
    // rewrite visible, and the binding shows whether the remote one leaks in.
    exec("UPDATE catalog_datasets SET engine_table_binding = 'main.kept', updated_at = '2020-01-01 00:00:00';"
         "INSERT INTO pipeline_specs (pipeline_id, name, spec_json, owner, run_target_id) VALUES ('p1', 'old', '{}', 'x', 'rt_kept');"
         "INSERT INTO semantic_model (id, payload, schema_signature) VALUES (1, 'old', 'sig')");

    Snapshot snap;
    snap.datasets = {remote_dataset("brand_new", 3), remote_dataset("same_v_other_sink", 2),
                     remote_dataset("same_v_names_only", 2), remote_dataset("local_newer", 4)};
    snap.assets = {remote_asset("a1", "brand_new", 1)};
    snap.specs.push_back(spec("p1", R"({"nodes":[1]})"));
    snap.specs.push_back(spec("p2", "{}", "bob"));
    snap.rules.push_back(rule("r1", "  select 1  "));
    // Remote version 3 against applied version 1 starts the workspace as behind; the pull has to
    // bring behind_count to 0.
    origin(snap.text(), 3, 1);

    auto status = apply_sync_snapshot(*kb, "ana", testing::stub_dq_validator);
    ASSERT_TRUE(status) << status.error().message();
    // The pull succeeds although one entry conflicted: the other entries are applied, and the open
    // conflict decides the status.
    EXPECT_EQ(status->status, "conflict");
    EXPECT_EQ(status->conflict_count, 1);
    EXPECT_EQ(status->behind_count, 0);
    EXPECT_EQ(status->remote_version, 3);
    EXPECT_TRUE(status->last_pull_at);
    EXPECT_EQ(status->last_sync_at, status->last_pull_at);
    // Three local datasets plus brand_new make four; the conflicting and the older entries add no
    // rows.
    EXPECT_EQ(status->local_dataset_count, 4);
    EXPECT_EQ(status->local_asset_count, 1);

    // The outer star unwraps the Result and the ASSERT then checks the optional inside it, so a
    // missing dataset fails here before its fields are read.
    auto fresh = *get_catalog_dataset(*kb, "brand_new");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->version, 3);
    EXPECT_FALSE(fresh->engine_table_binding);  // the remote binding is not taken

    // The conflicting row is left whole: the name stays local too, so a conflict does not merge
    // the harmless fields.
    auto kept = *get_catalog_dataset(*kb, "same_v_other_sink");
    EXPECT_EQ(kept->sink_uri, "s3://local");
    EXPECT_EQ(kept->name, "Local");

    auto renamed = *get_catalog_dataset(*kb, "same_v_names_only");
    EXPECT_EQ(renamed->name, "Remote");
    EXPECT_EQ(renamed->owner, Text("remote-owner"));
    EXPECT_EQ(renamed->tags_json, R"(["r"])");
    // An equal-version update takes name, owner and tags from the remote but keeps the local
    // engine binding, since the remote row carried "remote.binding".
    EXPECT_EQ(renamed->engine_table_binding, Text("main.kept"));
    EXPECT_NE(renamed->updated_at, "2020-01-01 00:00:00");

    auto newer = *get_catalog_dataset(*kb, "local_newer");
    EXPECT_EQ(newer->version, 5);
    EXPECT_EQ(newer->updated_at, "2020-01-01 00:00:00");

    auto c = kb->connection();
    auto conflicts = (*c)->query<SyncConflictRow>(
        "SELECT conflict_id, entity_type, entity_id, local_version, remote_version, local_payload_json, "
        "remote_payload_json, resolution, resolved_at, created_at FROM sync_conflicts");
    ASSERT_TRUE(conflicts);
    ASSERT_EQ(conflicts->size(), 1u);
    const auto& cf = conflicts->front();
    // The id is built from entity type and entity id, with a suffix that differs between pulls, so
    // the test fixes the prefix only.
    EXPECT_TRUE(cf.conflict_id.starts_with("cf_dataset_same_v_other_sink_")) << cf.conflict_id;
    EXPECT_EQ(cf.entity_type, "dataset");
    EXPECT_EQ(cf.local_version, 2);
    EXPECT_EQ(cf.remote_version, 2);
    EXPECT_FALSE(cf.resolution);
    // Both sides are stored in full under camelCase keys. The remote copy includes even the engine
    // binding, which a pull does not apply.
    EXPECT_NE(cf.local_payload_json.find(R"("sinkUri":"s3://local")"), std::string::npos) << cf.local_payload_json;
    EXPECT_NE(cf.remote_payload_json.find(R"("engineTableBinding":"remote.binding")"), std::string::npos);

    // For p1 the document is replaced while the run target stays. The new p2 gets NULL rather than
    // the snapshot's "rt_remote".
    EXPECT_EQ(text("SELECT run_target_id FROM pipeline_specs WHERE pipeline_id = 'p1'"), "rt_kept");
    EXPECT_EQ(text("SELECT spec_json FROM pipeline_specs WHERE pipeline_id = 'p1'"), R"({"nodes":[1]})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_specs WHERE pipeline_id = 'p2' AND run_target_id IS NULL"), 1);
    EXPECT_EQ(text("SELECT severity || '|' || rule_json FROM dq_rules WHERE rule_id = 'r1'"),
              "error|{\n  \"rule\": \"select 1\"\n}");  // normalized like a local rule
    EXPECT_EQ(text("SELECT payload FROM semantic_model"), "old");  // no payload in the snapshot

    // An exact text comparison, so the order of the summary's keys matters as well as their
    // values.
    EXPECT_EQ(text("SELECT action || '|' || actor || '|' || summary_json FROM sync_audit_log"),
              "pull|ana|{\"remote_url\":\"https://git/x\",\"branch\":\"main\",\"dataset_count\":4,\"asset_count\":1,"
              "\"pipeline_count\":2,\"dq_rule_count\":1,\"semantic_model_synced\":false,\"conflicts\":1}");
}

TEST_F(SyncStore, AssetConflictsAndSemanticModel) {
    // The snapshot carries no datasets, so this local one is what satisfies the asset's foreign
    // key.
    dataset("d", 1);
    exec("INSERT INTO published_assets (asset_id, dataset_id, name, sink_uri, schema_hash, version) "
         "VALUES ('a', 'd', 'local', 's3://lake/pub', 'h_local', 2);"
         "INSERT INTO semantic_model (id, payload, schema_signature) VALUES (1, 'old', 'sig')");
    Snapshot snap;
    snap.assets = {remote_asset("a", "d", 2)};  // schema hash differs (absent vs present)
    snap.semantic_model = R"({"model":2})";
    origin(snap.text(), 1, 0);
    auto first = apply_sync_snapshot(*kb, "ana", testing::stub_dq_validator);
    ASSERT_TRUE(first) << first.error().message();
    // Pulling the same snapshot again records a second conflict: each pull's
    // identifiers are its own.
    auto second = apply_sync_snapshot(*kb, "ana", testing::stub_dq_validator);
    // The first pull kept the local asset, so the second meets the same difference. The status
    // counts both open rows, 2, while each audit entry below reports the 1 conflict of its own
    // pull.
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->conflict_count, 2);
    // An underscore is a wildcard in LIKE, so it is escaped to match the literal prefix of the id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_conflicts WHERE entity_type = 'asset' AND entity_id = 'a' "
                    "AND conflict_id LIKE 'cf\\_asset\\_a\\_%' ESCAPE '\\'"), 2);
    EXPECT_EQ(text("SELECT name FROM published_assets"), "local");
    // The pull replaces the payload and leaves the schema signature as it was.
    EXPECT_EQ(text("SELECT payload || '|' || schema_signature FROM semantic_model"), R"({"model":2}|sig)");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_audit_log WHERE summary_json LIKE '%\"semantic_model_synced\":true,\"conflicts\":1}'"), 2);
}

TEST_F(SyncStore, AFailureHalfWayLeavesTheWorkspaceAsBefore) {
    dataset("existing", 1);
    exec("INSERT INTO dq_rules (rule_id, name, rule_json) VALUES ('r0', 'keep', '{}')");
    // Each case puts entries that would be accepted ahead of the one that fails, or makes the last
    // step fail, so that a pull without rollback would leave traces. error_part is a substring of
    // the expected message.
    struct Case {
        const char* what;
        Snapshot snap;
        const char* error_part;
    };
    std::vector<Case> cases;
    {
        Snapshot s;
        // "existing" would go from version 1 to 2 before "zero" is refused, so the state has to
        // show version 1 again.
        s.datasets = {remote_dataset("existing", 2), remote_dataset("zero", 0)};
        cases.push_back({"second dataset refused", s, "catalog dataset version must be >= 1"});
    }
    {
        Snapshot s;
        s.datasets = {remote_dataset("fresh", 1)};
        // The first asset is valid because its dataset arrives in the same snapshot; the second
        // names a dataset that exists nowhere, and its failure has to undo "fresh" and a1 as well.
        s.assets = {remote_asset("a1", "fresh", 1), remote_asset("a2", "nowhere", 1)};
        cases.push_back({"asset without its dataset", s, "FOREIGN KEY constraint failed"});
    }
    {
        Snapshot s;
        s.datasets = {remote_dataset("fresh", 1)};
        s.specs.push_back(spec("p1", "{}"));
        // 262145 is 256 * 1024 + 1.
        s.specs.push_back(spec("p2", std::string(262145, ' ')));
        cases.push_back({"oversized spec", s, "'pipeline_specs.spec_json' payload is 262145 bytes"});
    }
    {
        Snapshot s;
        s.rules.push_back(rule("r0", "{}"));
        s.semantic_model = std::string(262145, 'm');
        cases.push_back({"oversized semantic model", s, "'semantic_model.payload'"});
    }
    {
        Snapshot s;
        s.datasets = {remote_dataset("fresh", 1)};
        s.rules.push_back(rule("r0", "{}"));
        s.rules.push_back(rule("r1", "refuse"));
        cases.push_back({"refused rule", s, "invalid DQ rule JSON: refused"});
    }
    {
        Snapshot s;
        // The size is checked after normalizing. The stub's wrapper adds 16 bytes, 13 before the
        // text and 3 after it, so 262140 becomes the 262156 named in the message.
        s.rules.push_back(rule("r1", std::string(262140, 'x')));  // grows past the limit when normalized
        cases.push_back({"normalized rule too large", s, "'dq_rules.rule_json' payload is 262156 bytes"});
    }
    // The cases share one database, so each relies on the one before having been rolled back
    // completely. origin() resets the origin row and state() is read after it, which keeps the
    // planted snapshot out of the comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        origin(c.snap.text(), 2, 1);
        const std::string before = state();
        auto r = apply_sync_snapshot(*kb, "ana", testing::stub_dq_validator);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << r.error().message();
        EXPECT_EQ(state(), before);
        auto status = get_sync_status_summary(*kb);
        ASSERT_TRUE(status);
        // A failed pull must not advance the applied version, so remote 2 against applied 1 still
        // reads as behind.
        EXPECT_EQ(status->status, "behind");
        EXPECT_FALSE(status->last_pull_at);
    }
}

TEST_F(SyncStore, StatusTable) {
    struct Case {
        const char* what;
        const char* setup;  // SQL run on an empty catalog without origin
        const char* status;
        // The expected counts, in the order of the table's columns. They are reported
        // independently of the status: the conflict case still has behind 1, and a local_only
        // workspace can have ahead 1.
        std::int64_t ahead, behind, conflicts, datasets;
    };
    const char* d_after_push =
        "INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, updated_at) VALUES ('d', 'n', 'l', 'u', '2024-05-02 00:00:00');";
    const char* d_before_push =
        "INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, updated_at) VALUES ('d', 'n', 'l', 'u', '2024-04-30 00:00:00');";
    // The reference point for the dated rows: pushed on 1 May at 10:00 with remote and applied
    // both 3. The dataset of 2 May counts as ahead, that of 30 April does not.
    const std::string pushed_3 =
        "INSERT INTO sync_remote_origin (id, origin_kind, remote_url, remote_version, last_applied_remote_version, last_push_at) "
        "VALUES (1, 'git', 'u', 3, 3, '2024-05-01 10:00:00');";
    const std::string s_ahead = pushed_3 + d_after_push;
    const std::string s_synced = pushed_3 + d_before_push;
    const std::string s_behind = s_synced + "UPDATE sync_remote_origin SET last_applied_remote_version = 2;";
    // Builds on the behind case to show that a conflict outranks it. Of the two conflicts c2 has a
    // resolution, so the expected count is 1.
    const std::string s_conflict = s_behind +
        "INSERT INTO sync_conflicts (conflict_id, entity_type, entity_id, local_version, remote_version, "
        "local_payload_json, remote_payload_json) VALUES ('c1', 'dataset', 'd', 1, 1, '{}', '{}'),"
        "('c2', 'dataset', 'd', 1, 1, '{}', '{}');"
        "UPDATE sync_conflicts SET resolution = 'keep_local' WHERE conflict_id = 'c2';";
    // The dataset predates the push, so the ahead count of 1 comes from the asset alone. It
    // changed one second later, in the form with T and Z, while the push time uses a space.
    const std::string s_asset_after_push = pushed_3 + d_before_push +
        "INSERT INTO published_assets (asset_id, dataset_id, name, sink_uri, updated_at) VALUES ('a', 'd', 'n', 'u', '2024-05-01T10:00:01Z');";
    const std::string never_pushed = "INSERT INTO sync_remote_origin (id, origin_kind, remote_url) VALUES (1, 'git', 'u');";
    const std::string never_pushed_with_data = never_pushed + d_before_push;
    // The entries hold pointers into the strings above, which therefore have to outlive the loop.
    const Case cases[] = {
        {"no origin, empty", "", "local_only", 0, 0, 0, 0},
        {"no origin, one dataset", d_before_push, "local_only", 1, 0, 0, 1},
        {"pushed, changed after", s_ahead.c_str(), "ahead", 1, 0, 0, 1},
        {"pushed, unchanged", s_synced.c_str(), "synced", 0, 0, 0, 1},
        {"pushed, asset changed after (time forms differ)", s_asset_after_push.c_str(), "ahead", 1, 0, 0, 1},
        {"behind", s_behind.c_str(), "behind", 0, 1, 0, 1},
        {"open conflict wins", s_conflict.c_str(), "conflict", 0, 1, 1, 1},
        {"configured, never pushed, data", never_pushed_with_data.c_str(), "ahead", 1, 0, 0, 1},
        {"configured, never pushed, empty", never_pushed.c_str(), "local_only", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Assets go before datasets because they refer to them through a foreign key.
        exec("DELETE FROM sync_conflicts; DELETE FROM published_assets; DELETE FROM catalog_datasets; "
             "DELETE FROM sync_remote_origin;");
        if (*c.setup) exec(c.setup);
        auto s = get_sync_status_summary(*kb);
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(s->status, c.status);
        EXPECT_EQ(s->ahead_count, c.ahead);
        EXPECT_EQ(s->behind_count, c.behind);
        EXPECT_EQ(s->conflict_count, c.conflicts);
        EXPECT_EQ(s->local_dataset_count, c.datasets);
    }
}

TEST_F(SyncStore, LastSyncIsTheLaterTimeAndTheSummaryForm) {
    exec("INSERT INTO sync_remote_origin (id, origin_kind, remote_url, branch, remote_version, last_applied_remote_version, "
         "last_push_at, last_pull_at) VALUES (1, 'git', 'u', 'dev', 2, 2, '2024-05-01 10:00:00', '2024-05-02 09:00:00')");
    auto s = get_sync_status_summary(*kb);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->last_sync_at, Text("2024-05-02 09:00:00"));
    EXPECT_EQ(to_json_text(records::encode(*s)),
              "{\"status\":\"synced\",\"remote_url\":\"u\",\"branch\":\"dev\",\"remote_version\":2,"
              "\"last_push_at\":\"2024-05-01 10:00:00\",\"last_pull_at\":\"2024-05-02 09:00:00\","
              "\"last_sync_at\":\"2024-05-02 09:00:00\",\"ahead_count\":0,\"behind_count\":0,\"conflict_count\":0,"
              "\"local_dataset_count\":0,\"local_asset_count\":0}");
    // With one of the two times missing, the other is taken as it stands; both directions are
    // tried.
    exec("UPDATE sync_remote_origin SET last_pull_at = NULL");
    EXPECT_EQ(get_sync_status_summary(*kb)->last_sync_at, Text("2024-05-01 10:00:00"));
    exec("UPDATE sync_remote_origin SET last_push_at = NULL, last_pull_at = '2024-01-01 00:00:00'");
    EXPECT_EQ(get_sync_status_summary(*kb)->last_sync_at, Text("2024-01-01 00:00:00"));
}

TEST_F(SyncStore, PushThenPullOfTheSameSnapshotIsAhead) {
    // The pull rewrites each dataset at its own version, which stamps it after the push.
    dataset("d", 1);
    Snapshot snap;
    snap.datasets = {remote_dataset("d", 1)};
    snap.datasets[0].name = "Local";
    // The old push time makes the stamp of the pull certain to be later. Remote and applied
    // versions are equal, so the workspace is not behind.
    origin(snap.text(), 1, 1, "2000-01-01 00:00:00");
    auto r = apply_sync_snapshot(*kb, "ana", testing::stub_dq_validator);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, "ahead");
    // The summary text is stored as given, without being parsed as JSON.
    ASSERT_TRUE(record_sync_audit(*kb, "push", "bob", "not even json"));
    EXPECT_EQ(text("SELECT summary_json FROM sync_audit_log WHERE action = 'push'"), "not even json");
}

}  // namespace
}  // namespace korvu
