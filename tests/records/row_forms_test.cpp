// Row forms against rows read from a real knowledge base: exact keys and
// order, null for absent values, JSON text kept as strings, and the way back.
#include <cmath>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "app/memory/knowledge_base.hpp"
#include "tests/support/kb_fixture.hpp"
#include "tests/records/row_form_checks.hpp"
#include "app/records/json_text.hpp"
#include "app/records/row_forms.hpp"
#include "app/records/agents_row_forms.hpp"
#include "app/records/analytics_row_forms.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "app/records/llm_row_forms.hpp"
#include "app/records/operator_row_forms.hpp"
#include "app/records/semantic_row_forms.hpp"
#include "app/records/workspaces_row_forms.hpp"
#include "app/memory/agents/reasoning.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

// Compares the JSON text of row records with rows that went through a real knowledge base. The
// stored-row tests insert with `exec`, fetch with `read_one`, which expects the query to give
// exactly one row, then compare the whole `to_text` result and send the row through
// `expect_round_trip`. Other tests build records or JSON in memory to reach refusals, nested
// records and NaN. The last one goes through `get_reasoning_trace` instead, to check how stored
// values arrive in the record's members.
TEST_F(RowForms, CatalogDatasetCamelCaseWithNulls) {
    exec(R"(INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, owner, tags_json, created_at, updated_at)
            VALUES ('ds1', 'Orders "EU"', 'gold', 's3://b/o', NULL, '["a","b"]', '2024-01-01 00:00:00', '2024-01-02 00:00:00'))");
    auto row = read_one<CatalogDatasetRow>("SELECT * FROM catalog_datasets");
    // Comparing the whole text pins the key order as well as the values. `owner` was inserted as
    // NULL and `schema_hash` was not named at all, yet both come out as null keys; `version` was
    // not named either and reads 1, the table's default. The tags stay one escaped string and do
    // not become a JSON array.
    EXPECT_EQ(to_text(row),
              R"({"datasetId":"ds1","name":"Orders \"EU\"","layer":"gold","sinkUri":"s3://b/o","schemaHash":null,"version":1,)"
              R"("owner":null,"tagsJson":"[\"a\",\"b\"]","createdAt":"2024-01-01 00:00:00","updatedAt":"2024-01-02 00:00:00",)"
              R"("catalogUri":null,"warehouseUri":null,"lastSnapshotId":null,"openTableFormat":null,"engineTableBinding":null})");
    expect_round_trip(row);
    // Only the opening is compared, which is enough to pin the two-space indent and the first key.
    EXPECT_TRUE(catalog_dataset_pretty(row).starts_with("{\n  \"datasetId\": \"ds1\",\n"));
}

TEST_F(RowForms, SinkProfileFlagIsAnInteger) {
    exec(R"(INSERT INTO sink_profiles (profile_id, name, is_default, landing_prefix, curated_prefix, options_json, created_at, updated_at)
            VALUES ('p1', 'main', 1, 's3://l/', 's3://c/', '{}', 't0', 't1'))");
    auto row = read_one<SinkProfileRow>("SELECT * FROM sink_profiles");
    // The flag must come out as the number 1, as the column holds it, and not as `true`.
    EXPECT_EQ(to_text(row),
              R"({"profileId":"p1","name":"main","isDefault":1,"landingPrefix":"s3://l/","curatedPrefix":"s3://c/",)"
              R"("credentialsRef":null,"optionsJson":"{}","createdAt":"t0","updatedAt":"t1"})");
    expect_round_trip(row);
}

TEST_F(RowForms, ReadingBackFollowsTheRules) {
    // These cases decode a JSON value already in memory, not a text, so the errors carry no line
    // or column. With `asset_id` given, the error names `dataset_id`.
    auto missing = decode<PublishedAssetRow>(Json{{"asset_id", "a"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `dataset_id`");
    // The digits in a string are not converted: "1" is refused where an integer is expected.
    auto wrong = decode<CatalogSnapshotRow>(Json{{"id", "1"}});
    EXPECT_EQ(wrong.error(), "invalid type: string \"1\", expected i64");
    // A value that is neither an object nor an array is refused as a whole, by the record's name.
    // An array is read by position, so an empty one fails on its length against the form's 8
    // columns.
    EXPECT_EQ(decode<SinkProfileRow>(Json(1)).error(), "invalid type: integer `1`, expected struct SinkProfileRow");
    EXPECT_EQ(decode<CatalogZonePromotionRow>(Json::array()).error(),
              "invalid length 0, expected struct CatalogZonePromotionRow with 8 elements");
}

TEST_F(RowForms, LineageRowsLeaveOutOrKeepTheRowNumber) {
    // The column lineage event further down names `ds1`, which exists from here on. Its upstream
    // dataset `ds0` never gets a row, and the insert must still succeed.
    exec(R"(INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, created_at, updated_at)
            VALUES ('ds1', 'orders', 'gold', 's3://b/o', 't0', 't0'))");
    exec(R"(INSERT INTO lineage_events (lineage_id, parent_lineage_id, run_id, stage, artifact_type, artifact_id, payload_json, created_at)
            VALUES ('l1', NULL, 'r1', 'publish', 'asset', 'a1', '{"k":"v"}', '2024-05-01 10:00:00'))");
    auto event = read_one<LineageEventRow>("SELECT * FROM lineage_events");
    // This form uses snake case and has no key for a row number, while the column lineage form
    // below uses camel case and starts with `id`. A change to one must not be copied to the other.
    EXPECT_EQ(to_text(event),
              R"({"lineage_id":"l1","parent_lineage_id":null,"run_id":"r1","stage":"publish","artifact_type":"asset",)"
              R"("artifact_id":"a1","payload_json":"{\"k\":\"v\"}","created_at":"2024-05-01 10:00:00"})");
    expect_round_trip(event);

    exec(R"(INSERT INTO column_lineage_events (event_id, dataset_id, column_name, edge_kind, upstream_dataset_id, created_at)
            VALUES ('e1', 'ds1', 'amount', 'derived', 'ds0', 't1'))");
    auto column = read_one<ColumnLineageEventRow>("SELECT * FROM column_lineage_events");
    // The insert names neither `id` nor `payload_json`: the table numbers its first row 1 and
    // fills the payload with the text `{}`, while the other unnamed columns stay null.
    EXPECT_EQ(to_text(column),
              R"({"id":1,"eventId":"e1","datasetId":"ds1","columnName":"amount","edgeKind":"derived","upstreamDatasetId":"ds0",)"
              R"("upstreamColumn":null,"transformKind":null,"runId":null,"payloadJson":"{}","createdAt":"t1"})");
    expect_round_trip(column);
}

TEST_F(RowForms, WidgetCacheLeavesItsRowNumberOut) {
    exec(R"(INSERT INTO dashboard_widget_result_cache (widget_id, sql_hash, schema_signature, result_json)
            VALUES ('w1', 'h1', 'sig', '{"rows":[]}'))");
    auto row = read_one<WidgetResultCacheRow>("SELECT * FROM dashboard_widget_result_cache");
    // The record does carry the row number after a query; only its JSON form leaves it out, as the
    // next comparison shows.
    EXPECT_EQ(row.id, 1);
    // The lifetime of 3600 and the hit count of 0 are the table's defaults, as the insert names
    // neither.
    EXPECT_EQ(to_text(row), R"({"widget_id":"w1","sql_hash":"h1","schema_signature":"sig","result_json":"{\"rows\":[]}",)"
                            R"("ttl_seconds":3600,"hit_count":0})");
    expect_round_trip(row);
    // The row number is no key of the form: given anyway it is skipped, and
    // it is never asked for.
    auto back = decode<WidgetResultCacheRow>(Json::parse(R"({"id":9,"widget_id":"w","sql_hash":"h","schema_signature":"s",)"
                                                         R"("result_json":"{}","ttl_seconds":1,"hit_count":2})"));
    ASSERT_TRUE(back) << back.error();
    // The 9 in the text was skipped, so the member keeps its initial 0.
    EXPECT_EQ(back->id, 0);
    // The positional form leaves the row number out too: 6 elements are expected, and the first
    // one is `widget_id`.
    EXPECT_EQ(decode<WidgetResultCacheRow>(Json::array({"w"})).error(),
              "invalid length 1, expected struct WidgetResultCacheRow with 6 elements");
    EXPECT_EQ(decode<WidgetResultCacheRow>(Json{{"widget_id", "w"}}).error(), "missing field `sql_hash`");
}

TEST_F(RowForms, ProposalCamelCaseFromDefaults) {
    exec(R"(INSERT INTO unified_proposals (request_id, kind, title, created_at, updated_at)
            VALUES ('req', 'dashboard', 'Résumé', 't0', 't0'))");
    auto row = read_one<UnifiedProposalRow>("SELECT * FROM unified_proposals");
    EXPECT_EQ(to_text(row),
              R"({"proposalId":1,"requestId":"req","kind":"dashboard","title":"Résumé","riskTier":"medium","priority":50,)"
              R"("owner":null,"sourceTool":null,"sourceRunId":null,"status":"pending","criticReasonsJson":"[]",)"
              R"("costPreviewJson":"{}","rejectionCategory":null,"rejectionReasonText":null,"decidedBy":null,)"
              R"("createdAt":"t0","updatedAt":"t0"})");
    expect_round_trip(row);
}

TEST(ComputedRowForms, DetailNestsEachRowInItsOwnCase) {
    CatalogDatasetDetail detail;
    detail.dataset.dataset_id = "ds1";
    // Nothing is read from a table here, so the members show their C++ initial values: `version`
    // is 0, where a stored row got 1 from the table's default. The empty lists are written as
    // `[]`, not null or left out.
    EXPECT_EQ(to_text(detail),
              R"({"dataset":{"datasetId":"ds1","name":"","layer":"","sinkUri":"","schemaHash":null,"version":0,"owner":null,)"
              R"("tagsJson":"","createdAt":"","updatedAt":"","catalogUri":null,"warehouseUri":null,"lastSnapshotId":null,)"
              R"("openTableFormat":null,"engineTableBinding":null},"assets":[],"promotions":[],"snapshots":[]})");
    PublishedAssetRow asset;
    asset.asset_id = "a1";
    detail.assets.push_back(asset);
    std::string text = to_text(detail);
    // The asset keeps its snake case keys inside a record whose dataset uses camel case, so each
    // nested row follows its own form and not its parent's.
    EXPECT_NE(text.find(R"("assets":[{"asset_id":"a1","dataset_id":"")"), std::string::npos) << text;
    auto back = decode_text<CatalogDatasetDetail>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(to_text(*back), text);
}

TEST(ComputedRowForms, KpiBaselineNumbers) {
    Phase0KpiBaseline b;
    b.llm_success_rate = 1.0;
    b.llm_sql_validity_rate = std::numeric_limits<double>::quiet_NaN();
    b.llm_p95_latency_ms = 1200;
    b.benchmark_end_to_end_ms = 12.5;
    // JSON has no NaN, so the validity rate is written as null. Doubles keep a fraction even when
    // whole, as in 0.0 and 1.0, while the latency is an integer and comes out as 1200.
    EXPECT_EQ(to_text(b), R"({"llm_cost_per_call_usd":0.0,"llm_success_rate":1.0,"llm_sql_validity_rate":null,)"
                          R"("llm_p95_latency_ms":1200,"benchmark_dashboard_refresh_ms":0.0,"benchmark_end_to_end_ms":12.5})");
}

TEST_F(RowForms, ReasoningTraceRowsReadBackFromTheStore) {
    exec("INSERT INTO reasoning_trace (trace_id, request_id, question, schema_signature, final_sql, outcome, iterations) "
         "VALUES ('t1', 'r1', 'q', 'sig', NULL, 'success', '2')");
    exec("INSERT INTO reasoning_trace_iteration (iteration_id, trace_id, iteration, phase, validator_code, validator_hint) "
         "VALUES ('i1', 't1', 1, 'validate', 'sql_parse_error', 'near FROM')");
    // The result has two layers: the outer one tells whether the lookup worked, the inner one
    // whether the trace was found. Both are checked before `**read` reaches the trace and its
    // iterations, which are references into `read`.
    auto read = get_reasoning_trace(*kb, "t1");
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_TRUE(*read);
    const auto& [trace, iterations] = **read;
    EXPECT_FALSE(trace.final_sql);  // never set: absent, not the empty text
    EXPECT_EQ(trace.iterations, 2);  // a whole number sent as text was stored as INTEGER
    ASSERT_EQ(iterations.size(), 1u);
    const auto& it = iterations.front();
    EXPECT_EQ(it.validator_code, "sql_parse_error");
    EXPECT_EQ(it.validator_hint, "near FROM");
    // The insert named only the two validator columns among the optional ones, so these five must
    // be absent. Pointers let one loop look at the members in place.
    for (const auto* absent : {&it.sql, &it.critic_verdict, &it.critic_reasons, &it.repair_class, &it.repair_prompt})
        EXPECT_FALSE(*absent);

    // Text that INTEGER affinity could not turn into a number fails the lookup on its column.
    exec("INSERT INTO reasoning_trace (trace_id, request_id, question, schema_signature, outcome, iterations) "
         "VALUES ('t2', 'r2', 'q', 'sig', 'success', 'two')");
    // The insert itself succeeds, so the bad value shows only on reading. It must come back as a
    // failed lookup and not as a trace that was not found; the message is matched in parts, by
    // column and by type.
    auto bad = get_reasoning_trace(*kb, "t2");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("iterations"), std::string::npos) << bad.error().message();
    EXPECT_NE(bad.error().message().find("expected INTEGER, found TEXT"), std::string::npos) << bad.error().message();
}

}  // namespace
}  // namespace korvu::records
