// The lakehouse summary on a temporary knowledge base: what each zone, each
// pipeline and the onboarding stage say for the rows there.
#include <gtest/gtest.h>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Fills a knowledge base with rows and reads them back through the one overview command. The
// helpers paste their arguments into the SQL between single quotes, so ids and specs must not
// contain a single quote.
class Overview : public testsupport::CommandFixture {
protected:
    Overview() { open_kb(); }
    // The update time decides which datasets appear first in a zone's sample, so tests that look
    // at the sample must set it.
    void dataset(const std::string& id, const std::string& layer, const std::string& updated = "2026-01-01") {
        exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, updated_at) VALUES ('" + id + "', 'n_" + id +
             "', '" + layer + "', 's3://x/" + id + "', '" + updated + "')");
    }
    // The spec is stored as given, so a test can store text that is not JSON. The update time sets
    // the pipeline's place in the list.
    void pipeline(const std::string& id, const std::string& spec, const std::string& updated) {
        exec("INSERT INTO pipeline_specs (pipeline_id, name, spec_json, updated_at) VALUES ('" + id + "', 'p', '" + spec +
             "', '" + updated + "')");
    }
};

TEST_F(Overview, EmptyKnowledgeBaseAsksForAConnection) {
    const Json o = value("get_lakehouse_overview");
    EXPECT_EQ(o["connections"], Json::array());
    // All five zones are listed even when nothing is in them.
    EXPECT_EQ(o["layers"].size(), 5u);
    for (const auto& l : o["layers"]) EXPECT_EQ(l["count"], 0);
    EXPECT_EQ(o["contracts"].dump(), R"({"total":0,"with_owner":0,"with_consumption_threshold":0,"covered_datasets":0})");
    EXPECT_EQ(o["next_action"], "add_connection");
}

TEST_F(Overview, ZonesPipelinesAndStages) {
    // The stored flag is 2, not 1, to go with the check below that the overview turns it into a
    // plain true.
    exec("INSERT INTO connection_profiles (profile_id, workspace_id, profile_key, label, provider, has_secret) VALUES "
         "('c1', 'ws_default', 'k', 'Lake', 'postgres', 2)");
    exec("DELETE FROM run_targets");  // the targets the knowledge base is seeded with
    exec("INSERT INTO run_targets (run_target_id, kind, name) VALUES ('rt0', 'local_stub', 's')");
    // A local_stub target alone does not complete this step.
    EXPECT_EQ(value("get_lakehouse_overview")["next_action"], "configure_run_target");
    exec("INSERT INTO run_targets (run_target_id, kind, name) VALUES ('rt1', 'aws_glue', 'g')");
    dataset("g1", "gold");
    dataset("rep", "reporting");
    // Datasets exist by now, but only in gold and reporting, and the step asks for a bronze one.
    EXPECT_EQ(value("get_lakehouse_overview")["next_action"], "register_bronze_dataset");
    // Nine datasets dated from 2026-01-01 to 2026-01-09, so b8 is the newest. The first is spelled
    // "Bronze" and must be counted with the others.
    for (int i = 0; i < 9; ++i) dataset("b" + std::to_string(i), i == 0 ? "Bronze" : "bronze", "2026-01-0" + std::to_string(i + 1));
    dataset("sp", " bronze");
    dataset("r1", "raw");
    // The source list mixes known ids with a number and an id that has no dataset, to show what is
    // kept of each.
    pipeline("old", R"({"source_dataset_ids":["g1","sp",7,"r1","missing"],"target_dataset_id":"g1"})", "2026-01-01");
    pipeline("bad", "not json", "2026-02-01");
    pipeline("arr", R"([1,2])", "2026-03-01");
    pipeline("t", R"({"source_dataset_ids":["g1"],"target_dataset_id":"nowhere"})", "2026-04-01");
    exec(R"(INSERT INTO semantic_contracts (id, dataset_id, version, name, odcs_json) VALUES )"
         R"(('k1', 'g1', '1', 'a', '{"roles":[{"role":"owner"}]}'), ('k2', 'g1', '2', 'b', '{"role": "owner"}'),)"
         R"(('k3', 'b1', '1', 'c', '{"x":{"korvudb_consumption_threshold":0.9}}'))");

    const Json o = value("get_lakehouse_overview");
    EXPECT_EQ(o["connections"][0]["has_secret"], true);
    EXPECT_EQ(o["layers"][1]["count"], 9);  // " bronze" counts under no zone
    // The count covers all nine datasets, but the sample stops at six, newest first.
    EXPECT_EQ(o["layers"][1]["sample"].size(), 6u);
    EXPECT_EQ(o["layers"][1]["sample"][0]["dataset_id"], "b8");
    EXPECT_EQ(o["layers"][4]["count"], 1);
    // The total counts contract rows. The covered datasets are counted once each: k1 and k2 both
    // belong to g1, so three rows cover two datasets.
    EXPECT_EQ(o["contracts"].dump(), R"({"total":3,"with_owner":1,"with_consumption_threshold":1,"covered_datasets":2})");
    // Two targets are stored, and the local_stub one is not counted.
    EXPECT_EQ(o["run_target_count"], 1);
    ASSERT_EQ(o["pipelines"].size(), 4u);
    // Pipelines come newest first: "t" from April, then "arr", "bad" and "old".
    const Json& t = o["pipelines"][0];
    EXPECT_EQ(t["target_dataset_id"], "nowhere");
    // The target id is kept although no such dataset exists, and only its zone is null.
    EXPECT_EQ(t["target_layer"], nullptr);
    EXPECT_EQ(t["source_layer"], "gold");
    // A spec that is valid JSON but not an object yields an empty source list, and the overview
    // still succeeds.
    EXPECT_EQ(o["pipelines"][1]["source_dataset_ids"], Json::array());
    // A spec that is not JSON at all keeps its place in the list, with a null target.
    EXPECT_EQ(o["pipelines"][2]["pipeline_id"], "bad");
    EXPECT_EQ(o["pipelines"][2]["target_dataset_id"], nullptr);
    // Gold, a trimmed bronze, then raw: the raw source is the lowest zone.
    const Json& old = o["pipelines"][3];
    // The number 7 is dropped because it is not a string. "missing" stays, since ids are not
    // checked against the datasets here.
    EXPECT_EQ(old["source_dataset_ids"].dump(), R"(["g1","sp","r1","missing"])");
    EXPECT_EQ(old["source_layer"], "raw");
    EXPECT_EQ(old["target_layer"], "gold");
    EXPECT_EQ(o["next_action"], "all_set");
}

}  // namespace
}  // namespace korvu
