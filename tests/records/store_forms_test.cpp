// Answers built from the stores' own records, read from a real knowledge
// base: the stored semantic layer of a signature and the governance export;
// question runs, insight specs and lakehouse catalog configurations.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/catalog/rows.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "tests/support/kb_fixture.hpp"
#include "app/records/answer.hpp"
#include "app/records/store_forms.hpp"
#include "app/records/pipelines_row_forms.hpp"
#include "app/records/semantic_layer_row_forms.hpp"
#include "app/records/semantic_row_forms.hpp"

namespace korvu {
namespace {

using StoreForms = testing::KbTest;

// A signature without rows is not an error. The snapshot carries the requested signature and
// writes every list as `[]`, so a reader finds all keys present.
TEST_F(StoreForms, SemanticLayerOfAnUnknownSignatureWritesFiveEmptyLists) {
    auto snapshot = load_semantic_layer(*kb, "sig-without-rows");
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_EQ(records::write_answer(*snapshot).text,
              R"({"schema_signature":"sig-without-rows","entities":[],"metrics":[],"joins":[],"synonyms":[],)"
              R"("policy_bindings":[]})");
}

// Rows inside the export keep the key style they have on their own: dataset rows use camelCase
// keys such as `datasetId`, the other rows here snake_case.
TEST_F(StoreForms, GovernanceExportKeepsEachRowsOwnForm) {
    GovernanceCatalogExport doc;
    doc.captured_at = "2026-12-17T21:00:00.123+00:00";
    // The empty braces give every member a defined value, so the members not set below can be
    // written.
    CatalogDatasetRow ds{};
    ds.dataset_id = "ds_1";
    doc.datasets.push_back(ds);
    doc.policy_tag_assignments.push_back({1, "ds_1", "tag_pii", std::nullopt, "t1"});
    doc.acl_grants.push_back({"g1", "dataset", "ds_1", "alice", "read", "t2"});
    doc.lineage_coverage.push_back({"asset_1", "ds_1", true});
    // Runs the real coverage query against the fixture's knowledge base, where it finds nothing
    // and returns an empty list. Its result does not feed `doc`, whose coverage row is filled by
    // hand.
    auto coverage = check_lineage_coverage(*kb);
    ASSERT_TRUE(coverage) << coverage.error().message();
    EXPECT_TRUE(coverage->empty());
    // The dataset is spliced in through its own writer, so this comparison shows that nesting does
    // not change a row's form; the key style itself is pinned by the last check.
    // `masking_transforms` was left untouched and appears as an empty list.
    EXPECT_EQ(records::to_text(doc),
              R"({"captured_at":"2026-12-17T21:00:00.123+00:00","datasets":[)" + records::to_text(ds) +
                  R"(],"policy_tag_assignments":[{"id":1,"dataset_id":"ds_1","tag_id":"tag_pii","column_name":null,)"
                  R"("created_at":"t1"}],"masking_transforms":[],"acl_grants":[{"grant_id":"g1","scope":"dataset",)"
                  R"("scope_id":"ds_1","principal":"alice","level":"read","created_at":"t2"}],)"
                  R"("lineage_coverage":[{"asset_id":"asset_1","dataset_id":"ds_1","has_publish_lineage":true}]})");
    EXPECT_NE(records::to_text(ds).find("\"datasetId\":\"ds_1\""), std::string::npos);
}

TEST_F(StoreForms, LoadedAgentRunAnswersWithArtifactsUnderTheirSteps) {
    // Rows are stored parent first: the run, its steps, then the artifact, which names run and
    // step. Only step 1 gets an artifact, so one attached to the wrong step would show.
    ASSERT_TRUE(insert_agent_run(*kb, "run_1", "why", "sig", "analysis", true));
    ASSERT_TRUE(upsert_agent_step(*kb, "run_1", 0, "Plan", "plan", "{}", "succeeded", false));
    ASSERT_TRUE(upsert_agent_step(*kb, "run_1", 1, "Query", "sql", R"({"q":1})", "pending", true));
    ASSERT_TRUE(insert_agent_step_artifact(*kb, "run_1", 1, 0, "output", R"({"summary":{"row_count":3}})"));
    ASSERT_TRUE(insert_agent_event(*kb, "run_1", std::nullopt, "run_created", "{}"));
    auto detail = load_agent_run_detail(*kb, "run_1");
    ASSERT_TRUE(detail) << detail.error().message();
    const Json v = records::encode(agent_run_view(*detail));
    // The same view is written by two routes, straight to text and through a `Json` value, and
    // both must give the same bytes. The checks on `v` below therefore hold for the text as well.
    EXPECT_EQ(records::to_text(agent_run_view(*detail)), to_json_text(v));
    EXPECT_EQ(v["require_human_approval"], true);
    EXPECT_TRUE(v["last_error"].is_null());
    ASSERT_EQ(v["steps"].size(), 2u);
    // A step without artifacts has an empty array, not null and not a missing key.
    EXPECT_EQ(v["steps"][0]["artifacts"], Json::array());
    EXPECT_EQ(v["steps"][1]["approval_required"], true);
    // Requiring approval does not grant it: a step stored with the flag set still reads as not
    // approved.
    EXPECT_EQ(v["steps"][1]["approved"], false);
    ASSERT_EQ(v["steps"][1]["artifacts"].size(), 1u);
    // The payload stays a string holding JSON text. If the view parsed it into an object, this
    // comparison with a string would fail.
    EXPECT_EQ(v["steps"][1]["artifacts"][0]["payload_json"], R"({"summary":{"row_count":3}})");
    ASSERT_EQ(v["events"].size(), 1u);
    EXPECT_TRUE(v["events"][0]["step_index"].is_null());
    // Collects the keys in iteration order to pin their sequence as well as their names. A `Json`
    // that sorted its keys would put `context_bundle_hash` first.
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"run_id", "goal", "schema_signature", "lane", "status",
                                              "require_human_approval", "last_error", "context_bundle_hash",
                                              "created_at", "updated_at", "steps", "events"}));
}

// The stored snapshot text and the sync pull's reader agree key for key.
TEST_F(StoreForms, SyncSnapshotTextReadsBackThroughTheSyncReader) {
    SyncSnapshot snap;
    CatalogDatasetRow ds{};
    ds.dataset_id = "ds_1";
    ds.owner = "alice";
    snap.datasets.push_back(ds);
    PublishedAssetRow asset{};
    asset.asset_id = "a_1";
    asset.version = 2;
    snap.assets.push_back(asset);
    // The spec and the rule carry JSON text inside strings, so their inner quotes must survive
    // escaping on the way out and unescaping on the way back.
    snap.pipeline_specs.push_back({"p_1", "daily", R"({"nodes":[]})", std::nullopt, "u", "rt_local_datafusion"});
    snap.dq_rules.push_back({"r_1", "not null", R"({"kind":"not_null"})", "error", "u"});
    snap.captured_at = "2026-12-17T21:00:00+00:00";
    snap.actor = "alice";
    const std::string text = records::to_text(snap);
    // The opening brace, the quoted key, the colon and the bracket make 13 characters, which pins
    // `datasets` as the first key.
    EXPECT_EQ(text.substr(0, 13), R"({"datasets":[)");
    // The closing brace in the pattern pins these as the last three keys, and the unset semantic
    // model is written as null instead of being dropped.
    EXPECT_NE(text.find(R"(,"semantic_model_payload":null,"captured_at":"2026-12-17T21:00:00+00:00","actor":"alice"})"),
              std::string::npos);
    // The reader's result is written again and compared as text, so a key that the writer and the
    // reader name differently would lose its value and change the second text.
    auto back = read_sync_snapshot(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(records::to_text(*back), text);
}

TEST_F(StoreForms, TokenUsageWithoutRows) {
    // Only the period is set; the counters rely on the struct's own zero defaults. Whole numbers
    // are written as `0` and floating-point fields as `0.0`, so the two kinds stay distinguishable
    // in the text.
    TokenUsageStats stats;
    stats.period = "week";
    EXPECT_EQ(records::write_answer(stats).text,
              R"({"period":"week","total_calls":0,"successful_calls":0,"failed_calls":0,"prompt_tokens":0,)"
              R"("completion_tokens":0,"estimated_cost_usd":0.0,"avg_latency_ms":0.0,)"
              R"("decomposition_cache_hits_total":0,"by_model":[]})");
    stats.by_model.push_back({"openai", "gpt", 2, 10, 5, 0.25, 120.5});
    EXPECT_NE(records::to_text(stats).find(
                  R"("by_model":[{"provider":"openai","model":"gpt","calls":2,"prompt_tokens":10,"completion_tokens":5,)"
                  R"("estimated_cost_usd":0.25,"avg_latency_ms":120.5}])"),
              std::string::npos);
}

TEST(QuestionRunForms, StatusTextsNullsAndRoundTrip) {
    // The quotes inside the question check escaping, and the three unset optionals are written as
    // null.
    QuestionRunRow failed{"qr_1", "ws", std::nullopt, "why \"x\"?", "SELECT 1", std::nullopt, 10, std::nullopt,
                          QuestionRunStatus::Failed, "boom", 100, 200};
    EXPECT_EQ(records::to_text(failed),
              R"({"question_run_id":"qr_1","workspace_id":"ws","agent_run_id":null,"question":"why \"x\"?",)"
              R"("sql_text":"SELECT 1","evidence_pack_snapshot_id":null,"estimated_bytes":10,"bytes_scanned":null,)"
              R"("status":"failed","error":"boom","started_at_ms":100,"finished_at_ms":200})");
    // Differs from the failed run only in status and finish time, so the checks below concern just
    // those two fields.
    QuestionRunRow running = failed;
    running.status = QuestionRunStatus::Running;
    running.finished_at_ms.reset();
    const std::string text = records::to_text(running);
    EXPECT_NE(text.find(R"("status":"running")"), std::string::npos);
    // The brace after null shows that `finished_at_ms` closes the record even when it has no
    // value.
    EXPECT_NE(text.find(R"("finished_at_ms":null})"), std::string::npos);
    for (const auto& row : {failed, running}) {
        auto back = records::decode<QuestionRunRow>(records::encode(row));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, row);
    }
    // Starts from a valid record and spoils one field, so the status is the only possible cause of
    // the error. The message also pins all six accepted words and their order, including the four
    // that no row here writes.
    Json bad = records::encode(running);
    bad["status"] = "done";
    EXPECT_EQ(records::decode<QuestionRunRow>(bad).error(),
              "unknown variant `done`, expected one of `planning`, `ready`, `running`, `complete`, `failed`, `blocked`");
}

TEST(InsightSpecForms, ChartOptionStaysAString) {
    // The chart option is JSON text kept as a string. It is written with its inner quotes escaped,
    // not embedded as an object, and the round trip must restore the unescaped text exactly.
    InsightSpecRow spec{"ins_1", "qr_1", "ws", std::nullopt, R"({"series":[{"type":"bar"}]})",
                        InsightGeneratedBy::Agent, 7};
    EXPECT_EQ(records::to_text(spec),
              R"({"insight_spec_id":"ins_1","question_run_id":"qr_1","workspace_id":"ws","chart_kind":null,)"
              R"("echarts_option_json":"{\"series\":[{\"type\":\"bar\"}]}","generated_by":"agent",)"
              R"("created_at_ms":7})");
    auto back = records::decode<InsightSpecRow>(records::encode(spec));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, spec);
}

// Unlike the optionals in the other rows here, an unset `secret_ref` loses its key entirely, so
// the record has 7 keys without it and 8 with it.
TEST(LakehouseConfigForms, SecretRefIsLeftOutWhenAbsent) {
    LakehouseCatalogConfigRow row{"lhc_1", "ws", "Prod", "unity", R"({"host":"h"})", std::nullopt, 1, 2};
    EXPECT_EQ(records::to_text(row),
              R"({"config_id":"lhc_1","workspace_id":"ws","name":"Prod","kind":"unity",)"
              R"("config_json":"{\"host\":\"h\"}","created_at_ms":1,"updated_at_ms":2})");
    EXPECT_EQ(records::encode(row).size(), 7u);
    row.secret_ref = "acct";
    const Json eight = records::encode(row);
    ASSERT_EQ(eight.size(), 8u);
    // Counting from 0, place 5 lies right after `config_json`. When present, the key takes its
    // declared place and is not appended at the end.
    EXPECT_EQ(std::next(eight.begin(), 5).key(), "secret_ref");
    EXPECT_EQ(records::to_text(row), to_json_text(eight));
    // Reads back one row with the reference and one without, so a missing key must come back as an
    // unset optional and not as an error.
    for (const auto& r : {row, LakehouseCatalogConfigRow{"c", "w", "n", "k", "{}", std::nullopt, 3, 4}}) {
        auto back = records::decode<LakehouseCatalogConfigRow>(records::encode(r));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, r);
    }
}

// A local identity writes its absent session as null, so the key is there in both modes.
TEST(UserIdentityForms, LocalAndSignedIn) {
    UserIdentity local{"user_1", std::nullopt, "a@b.c", "ws_default", "local", std::nullopt};
    EXPECT_EQ(records::to_text(local),
              R"({"user_id":"user_1","display_name":null,"email":"a@b.c","active_workspace_id":"ws_default",)"
              R"("mode":"local","session":null})");
    UserIdentity oidc = local;
    oidc.mode = "oidc";
    // The session's user id differs from the outer `user_1` on purpose of the check: each is
    // written as its own record holds it.
    oidc.session = IdentitySessionRow{"s1", "user_oidc_1", "sub", "https://id", std::nullopt, "Ada", "h",
                                      "2030-01-01T00:00:00Z", "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"};
    EXPECT_EQ(records::to_text(oidc),
              R"({"user_id":"user_1","display_name":null,"email":"a@b.c","active_workspace_id":"ws_default",)"
              R"("mode":"oidc","session":)" + records::to_text(*oidc.session) + "}");
    // The previous check used the session's own writer for the expected text, so this one pins how
    // that text begins.
    EXPECT_TRUE(records::to_text(*oidc.session).starts_with(R"({"session_id":"s1","user_id":"user_oidc_1",)"));
}

}  // namespace
}  // namespace korvu
