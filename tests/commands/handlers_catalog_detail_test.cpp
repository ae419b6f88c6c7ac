// A catalog dataset's detail, its snapshots and zone promotions, the
// finalisation of a promotion, lake provisioning and the catalog graph,
// through the dispatcher on a knowledge base in a private folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu {
namespace {

// Runs the catalog commands on a knowledge base opened before each test, with direct SQL for the
// states a test wants to set exactly, such as undated snapshots, gate evidence or a failing
// trigger. Small helpers create a dataset, then its assets, then their snapshots. The finalisation
// test is one sequence in which each step relies on rows left by the step before, from refusals
// through success to edits and deletion. A second fixture leaves the store closed. The constant
// here is the evidence that lets a promotion through.
constexpr const char* kGatePass = R"({"validated":{"status":"pass","evidence_count":1}})";

class CatalogDetailCommands : public command_tests::CommandFixture {
protected:
    // GoogleTest calls this before every test body on a new fixture object, so the tests can use
    // commands and SQL at once.
    void SetUp() override { open_kb(); }
    void dataset(const std::string& id) {
        value("upsert_catalog_dataset",
              {{"dataset", {{"datasetId", id}, {"name", "N " + id}, {"layer", "bronze"}, {"sinkUri", "s3://b/" + id}}}});
    }
    // The sink ends in two slashes, and the finalisation test relies on that to see them removed
    // before a path is added. The version is a parameter so that the test can check the number
    // that follows it.
    void asset(const std::string& id, const std::string& dataset_id, int version = 1) {
        value("upsert_published_asset", {{"asset", {{"assetId", id}, {"datasetId", dataset_id}, {"name", "A " + id},
                                                    {"sinkUri", "s3://b/a/" + id + "//"}, {"version", version}}}});
    }
    // The time is placed in the statement without quotes, so "NULL" writes a real null and "5" a
    // number. The ids go between single quotes and must not contain one.
    void snapshot(const std::string& asset_id, const std::string& snapshot_id, const std::string& committed) {
        exec("INSERT INTO catalog_snapshots (asset_id, snapshot_id, committed_at_ms) VALUES ('" + asset_id + "', '" +
             snapshot_id + "', " + committed + ")");
    }
    Json promote(Json input) { return value("upsert_catalog_zone_promotion", {{"input", std::move(input)}}); }
    // Keeps the order of the answer, which the listing tests compare. Each row needs text under
    // the key.
    std::vector<std::string> column(const Json& rows, const char* key) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r[key].get<std::string>());
        return out;
    }
    // The text is appended after FROM, so a caller may pass a WHERE clause along with the table
    // name.
    std::int64_t count(const std::string& table) { return scalar<std::int64_t>("SELECT COUNT(*) FROM " + table); }
};

TEST_F(CatalogDetailCommands, SnapshotsComeDatedNewestFirstThenUndatedAndLimitsClampPerListing) {
    dataset("orders");
    dataset("other");
    asset("a1", "orders");
    asset("a2", "orders");
    asset("x", "other");
    // The insertion order differs from the date order, two snapshots share the time 9, and the one
    // at 100 belongs to another dataset and would come first if it leaked in.
    snapshot("a1", "s5", "5");
    snapshot("a1", "undated", "NULL");
    snapshot("a2", "s9", "9");
    snapshot("a1", "s9_later_row", "9");
    snapshot("x", "foreign", "100");
    EXPECT_EQ(column(value("list_catalog_snapshots_for_asset", {{"assetId", "a1"}}), "snapshotId"),
              (std::vector<std::string>{"s9_later_row", "s5", "undated"}));
    // The detail interleaves the snapshots of all the dataset's assets.
    auto detail = value("get_catalog_dataset_detail", {{"datasetId", "orders"}});
    // s9 and s9_later_row have the same time but different assets, and the row inserted later
    // comes first. Listing asset by asset would put s5 ahead of s9.
    EXPECT_EQ(column(detail["snapshots"], "snapshotId"),
              (std::vector<std::string>{"s9_later_row", "s9", "s5", "undated"}));
    EXPECT_EQ(detail["dataset"]["datasetId"], "orders");
    EXPECT_EQ(detail["assets"].size(), 2u);
    // Assets inside the detail use snake_case keys, while the dataset and the snapshots around
    // them use camelCase.
    EXPECT_TRUE(detail["assets"][0].contains("asset_id"));
    // Dataset ids are matched with their case, and a miss answers null, not an error.
    EXPECT_EQ(value("get_catalog_dataset_detail", {{"datasetId", "ORDERS"}}), Json(nullptr));

    // 1005 rows exceed the highest bound tested below; with the earlier foreign snapshot, asset x
    // now has 1006.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
         "INSERT INTO catalog_snapshots (asset_id, snapshot_id, committed_at_ms) SELECT 'x', 'bulk' || i, i FROM n");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005) "
         "INSERT INTO catalog_zone_promotions (promotion_id, dataset_id, from_zone, to_zone) "
         "SELECT 'p' || i, 'other', 'raw', 'bronze' FROM n");
    struct Case { const char* command; Json args; std::size_t rows; };
    // Both lists default to 200, but snapshots stop at 1000 and promotions at 500. Limits of 0 and
    // -3 are raised to 1. An empty datasetId is a real filter that matches nothing, not a missing
    // one.
    for (const auto& c : std::vector<Case>{
             {"list_catalog_snapshots_for_asset", {{"assetId", "x"}}, 200},
             {"list_catalog_snapshots_for_asset", {{"assetId", "x"}, {"limit", 5000}}, 1000},
             {"list_catalog_snapshots_for_asset", {{"assetId", "x"}, {"limit", 0}}, 1},
             {"list_catalog_zone_promotions", Json::object(), 200},
             {"list_catalog_zone_promotions", {{"limit", 5000}}, 500},
             {"list_catalog_zone_promotions", {{"datasetId", "other"}, {"limit", -3}}, 1},
             {"list_catalog_zone_promotions", {{"datasetId", ""}}, 0}}) {
        EXPECT_EQ(value(c.command, c.args).size(), c.rows) << c.command << " " << c.args.dump();
    }
}

TEST_F(CatalogDetailCommands, FinalisationNeedsThePassingGateAndAnUpsertKeepsItsAsset) {
    dataset("orders");
    // Version 4 is what the finalised asset's version is derived from.
    asset("raw_a", "orders", 4);
    const Json promotion = {{"promotionId", "p1"}, {"datasetId", "orders"}, {"fromZone", "raw"},
                            {"toZone", "gold"},    {"fromAssetId", "raw_a"},  {"note", "first"}};
    promote(promotion);
    const Json input = {{"requestId", "req-1"}, {"promotionId", "p1"}};

    struct Refusal { const char* evidence; std::string error; };
    const std::string blocked = "Promotion p1 is blocked by DQ gate (status=";
    // A missing fact and evidence that does not parse both read as status unknown. The status is
    // compared with its case, so PASS is refused and quoted back. Only after a passing status is
    // the count examined, and it must be a positive integer: 1.0 and 0 both read as missing
    // evidence.
    for (const auto& c : std::vector<Refusal>{
             {nullptr, blocked + "unknown). Approve a dq_gate proposal with pass status before finalize."},
             {"not json", blocked + "unknown). Approve a dq_gate proposal with pass status before finalize."},
             {R"({"validated":{"status":"PASS","evidence_count":1}})",
              blocked + "PASS). Approve a dq_gate proposal with pass status before finalize."},
             {R"({"validated":{"status":"pass","evidence_count":1.0}})",
              "Promotion p1 is blocked: DQ gate evidence is missing."},
             {R"({"validated":{"status":"pass","evidence_count":0}})",
              "Promotion p1 is blocked: DQ gate evidence is missing."}}) {
        // Clears the fact of the previous case, so each refusal depends on its own evidence alone.
        exec("DELETE FROM workspace_memory_facts");
        // The null case inserts nothing. The others store "pass" as the value text, so their
        // refusal can come only from the evidence JSON.
        if (c.evidence)
            exec(std::string("INSERT INTO workspace_memory_facts (workspace_id, scope, key, value_text, evidence_json) "
                             "VALUES ('ws_default', 'dq_gate_evidence', 'p1', 'pass', '") + c.evidence + "')");
        EXPECT_EQ(error("finalize_zone_promotion", {{"input", input}}), c.error) << (c.evidence ? c.evidence : "none");
    }
    // The fact with a count of 0 is still stored here, so getting this text shows that the request
    // id is checked before the gate. Spaces alone count as empty.
    EXPECT_EQ(error("finalize_zone_promotion", {{"input", {{"requestId", "  "}, {"promotionId", "p1"}}}}),
              "finalize_zone_promotion requires a non-empty request_id (HITL idempotency / audit correlation).");
    // Only raw_a exists: no refused attempt wrote an asset or, as the next line checks, a lineage
    // event.
    EXPECT_EQ(count("published_assets"), 1);
    EXPECT_EQ(count("column_lineage_events WHERE edge_kind = 'promotion_materialized'"), 0);

    // The gate fact as approving a dq_gate proposal leaves it.
    exec("DELETE FROM workspace_memory_facts");
    // The expiry date is long past and the finalisation below still succeeds, so expiry plays no
    // part in this gate.
    exec(std::string("INSERT INTO workspace_memory_facts (workspace_id, scope, key, value_text, decided_by, "
                     "evidence_json, expires_at) VALUES ('ws_default', 'dq_gate_evidence', 'p1', 'pass', "
                     "'operator', '") + kGatePass + "', '2000-01-01')");
    // The gate passes now, so it is the length of the target id, 256 * 1024 + 1 characters, that
    // causes the refusal. The message names the table, the column and the length.
    EXPECT_EQ(error("finalize_zone_promotion",
                    {{"input", {{"requestId", "req-1"}, {"promotionId", "p1"}, {"toAssetId", std::string(262145, 'a')}}}}),
              command_tests::guard_message("catalog_zone_promotions.to_asset_id", 262145));
    EXPECT_EQ(count("published_assets"), 1);
    auto written = value("finalize_zone_promotion", {{"input", input}});
    EXPECT_EQ(written["asset_id"], "orders_gold_promoted");
    EXPECT_EQ(written["name"], "A raw_a (gold)");
    EXPECT_EQ(written["sink_uri"], "s3://b/a/raw_a/promoted/gold");
    EXPECT_EQ(written["version"], 5);
    // Besides the asset, a finalisation leaves one fact keyed by "req:" and the request id, and
    // one lineage event.
    EXPECT_EQ(count("workspace_memory_facts WHERE scope = 'zone_promotion_finalize' AND key = 'req:req-1'"), 1);
    EXPECT_EQ(count("column_lineage_events WHERE edge_kind = 'promotion_materialized'"), 1);

    // Editing the note must not forget what the finalisation produced; a
    // given asset, even an empty one, replaces it.
    auto edited = promote({{"promotionId", "p1"}, {"datasetId", "orders"}, {"fromZone", "raw"}, {"toZone", "gold"},
                           {"fromAssetId", "raw_a"}});
    // Leaving out toAssetId keeps the stored value, whereas leaving out the note clears it, so
    // absence does not mean the same for the two fields.
    EXPECT_EQ(edited["toAssetId"], "orders_gold_promoted");
    EXPECT_EQ(edited["note"], nullptr);
    // Read through the list as well, to show that the kept id is in the stored row and not only in
    // the upsert's answer.
    auto listed = value("list_catalog_zone_promotions", {{"datasetId", "orders"}});
    EXPECT_EQ(listed[0]["toAssetId"], "orders_gold_promoted");
    auto replaced = promote({{"promotionId", "p1"}, {"datasetId", "orders"}, {"fromZone", "raw"},
                             {"toZone", "gold"}, {"toAssetId", ""}});
    EXPECT_EQ(replaced["toAssetId"], "");

    // The answer tells whether a row was removed, so the same call gives true and then false.
    EXPECT_EQ(value("delete_catalog_zone_promotion", {{"promotionId", "p1"}}), true);
    EXPECT_EQ(value("delete_catalog_zone_promotion", {{"promotionId", "p1"}}), false);
}

TEST_F(CatalogDetailCommands, LakeProvisioningWritesDatasetsAndItsFactTogether) {
    auto rows = value("lake_provision", {{"input", {{"requestId", "r1"}, {"baseUri", "s3://lake//"},
                                                    {"datasetPrefix", " sales "}}}});
    // With no zones given, bronze, silver and gold are made in that order. The padding around the
    // prefix is trimmed for the ids and names.
    EXPECT_EQ(column(rows, "datasetId"), (std::vector<std::string>{"sales_bronze", "sales_silver", "sales_gold"}));
    EXPECT_EQ(rows[0]["name"], "sales bronze");
    // The sink is the base without its trailing slashes plus the zone, while the warehouse keeps
    // the base exactly as it was sent.
    EXPECT_EQ(rows[0]["sinkUri"], "s3://lake/bronze");
    EXPECT_EQ(rows[0]["warehouseUri"], "s3://lake//");
    EXPECT_EQ(rows[0]["openTableFormat"], "raw");
    EXPECT_EQ(rows[0]["tagsJson"], "[]");
    // The fact records the input untrimmed, with the missing zones written as an empty list. It is
    // compared as text, so a change in key order or spacing fails too.
    EXPECT_EQ(scalar<std::string>("SELECT evidence_json FROM workspace_memory_facts WHERE key = 'req:r1'"),
              R"({"requestId":"r1","zones":[],"baseUri":"s3://lake//","datasetPrefix":" sales "})");

    // Given zones replace the defaults. The blank one is dropped, and " Gold " is trimmed but
    // keeps its capital, which gives p_Gold.
    auto gold = value("lake_provision", {{"input", {{"requestId", "r2"}, {"baseUri", "b"}, {"datasetPrefix", "p"},
                                                    {"zones", {" Gold ", "  "}}}}});
    ASSERT_EQ(gold.size(), 1u);
    EXPECT_EQ(gold[0]["datasetId"], "p_Gold");
    EXPECT_EQ(gold[0]["layer"], "Gold");

    struct Refusal { Json input; std::string error; };
    for (const auto& c : std::vector<Refusal>{
             {{{"requestId", " "}, {"baseUri", "b"}, {"datasetPrefix", "q"}},
              "lake_provision requires a non-empty request_id (HITL idempotency / audit correlation)."},
             {{{"requestId", "r3"}, {"baseUri", std::string(262145, 'u')}, {"datasetPrefix", "q"}},
              command_tests::guard_message("catalog_datasets.warehouse_uri", 262145)}}) {
        EXPECT_EQ(error("lake_provision", {{"input", c.input}}), c.error);
    }
    // zones may be left out but not sent as null. Only the presence of an error is checked, not
    // its wording.
    EXPECT_NE(error("lake_provision", {{"input", {{"requestId", "r4"}, {"baseUri", "b"}, {"datasetPrefix", "q"},
                                                  {"zones", nullptr}}}}),
              "");

    // A fact that cannot be written takes the datasets with it.
    exec("CREATE TRIGGER refuse_fact BEFORE INSERT ON workspace_memory_facts "
         "BEGIN SELECT RAISE(ABORT, 'fact refused'); END");
    EXPECT_EQ(error("lake_provision", {{"input", {{"requestId", "r5"}, {"baseUri", "b"}, {"datasetPrefix", "q"}}}}),
              "fact refused");
    // Every refused call above used the prefix q, so one count covers them all. In LIKE the
    // underscore matches any single character, which includes the one in q_bronze.
    EXPECT_EQ(count("catalog_datasets WHERE dataset_id LIKE 'q_%'"), 0);
}

TEST_F(CatalogDetailCommands, CatalogGraphLinksPipelinesToKnownDatasetsAndRuns) {
    // With nothing stored, the graph is still a full answer with an empty node list and a summary
    // of zeros.
    auto empty = value("get_catalog_graph");
    EXPECT_EQ(empty["nodes"], Json::array());
    EXPECT_EQ(empty["summary"], "0 datasets \u00b7 0 pipelines \u00b7 0 recent runs");

    dataset("src");
    dataset("dst");
    // p1 names one known source, one id without a dataset and one entry that is not text, along
    // with a known target. The spec of p2 cannot be parsed at all.
    exec(R"(INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES
            ('p1', 'P1', '{"source_dataset_ids":["src","nowhere",3],"target_dataset_id":"dst"}'),
            ('p2', 'P2', 'not json'))");
    // The first run belongs to p1, and the second names a pipeline that is not stored.
    exec("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json) VALUES "
         "('run_0123456789abc', 'p1', 'full', 'ok', '{}'), ('orphan', 'gone', 'full', 'ok', '{}')");
    auto graph = value("get_catalog_graph");
    // Each edge becomes kind:from>to, so one comparison covers kinds, ends and order.
    std::vector<std::string> edges;
    for (const auto& e : graph["edges"])
        edges.push_back(e["kind"].get<std::string>() + ":" + e["from"]["id"].get<std::string>() + ">" +
                        e["to"]["id"].get<std::string>());
    // The unknown source, the number, the unreadable spec and the orphan run add no edge, and none
    // of them makes the command fail.
    EXPECT_EQ(edges, (std::vector<std::string>{"pipeline_consumes:src>p1", "pipeline_produces:p1>dst",
                                               "run_of_pipeline:run_0123456789abc>p1"}));
    // Two datasets, two pipelines and one run. The orphan run gets no node, yet the summary below
    // still counts both runs.
    EXPECT_EQ(graph["nodes"].size(), 5u);
    // Runs come last among the nodes. The label holds the first ten characters of the run id, an
    // ellipsis and the status.
    EXPECT_EQ(graph["nodes"].back()["label"], "run_012345\u2026 \u00b7 ok");
    EXPECT_EQ(graph["summary"], "2 datasets \u00b7 2 pipelines \u00b7 2 recent runs");
}

// Does not call open_kb(), so the commands meet a closed store.
class CatalogDetailWithoutKb : public command_tests::CommandFixture {};

TEST_F(CatalogDetailWithoutKb, AnswersThatTheStoreIsNotOpen) {
    // The graph command words this differently from the two commands below, so the texts are not
    // interchangeable.
    EXPECT_EQ(error("get_catalog_graph"), "Database not initialized");
    EXPECT_EQ(error("get_catalog_dataset_detail", {{"datasetId", "x"}}), "Knowledge base not initialized");
    // The request id is blank as well, but the answer is about the store, so that check comes
    // before the one on the request id.
    EXPECT_EQ(error("lake_provision", {{"input", {{"requestId", " "}, {"baseUri", "b"}, {"datasetPrefix", "p"}}}}),
              "Knowledge base not initialized");
}

}  // namespace
}  // namespace korvu
