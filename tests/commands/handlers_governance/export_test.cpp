// The lineage coverage of published assets and the governance catalog export
// it gates: which lineage counts, the refusal naming the assets, and the
// document's shape.
#include <regex>
#include <string>
#include <vector>

#include "tests/commands/handlers_governance/fixture.hpp"

namespace korvu::governance_commands {
namespace {

// Seeds datasets, assets and lineage events with raw SQL, then runs the coverage check and the
// catalog export through the dispatcher and compares their JSON or error text. Both commands
// depend on the same rule: an asset is covered when it has a lineage event with stage exactly
// "publish". The export refuses to answer while an asset is uncovered, so a test that wants a
// document must seed the publish event first. Stamps are fixed by hand because the expected order
// is newest first.
TEST_F(GovernanceCommands, OnlyAPublishStageCountsWhateverTheArtifactType) {
    open_kb();
    EXPECT_EQ(value("check_lineage_coverage"), Json::array());
    dataset("ds", "2024-01-01 00:00:00");
    struct Case {
        const char* asset;
        const char* stage;  // of its one lineage event; null for none
        const char* type;
        bool covered;
    };
    const Case cases[] = {{"a_publish", "publish", "asset", true}, {"a_typed", "publish", "table", true},
                          {"a_case", "Publish", "asset", false},   {"a_other", "transform", "asset", false},
                          {"a_none", nullptr, "asset", false}};
    int second = 0;
    for (const auto& c : cases) {
        // Stamps run from 00:00:01 for a_publish to 00:00:05 for a_none, one second apart, so the
        // order of the answer is defined.
        asset(c.asset, "ds", fmt::format("2024-01-01 00:00:{:02}", ++second));
        if (c.stage) lineage(c.asset, c.stage, c.type);
    }
    auto coverage = value("check_lineage_coverage");
    // A fatal check, because the loop below indexes coverage by the size of the table of cases.
    ASSERT_EQ(coverage.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // With five cases, i = 0 gives cases[4], a_none, and i = 4 gives cases[0], a_publish.
        const auto& want = cases[std::size(cases) - 1 - i];  // newest asset first
        EXPECT_EQ(keys_of(coverage[i]), (std::vector<std::string>{"asset_id", "dataset_id", "has_publish_lineage"}));
        EXPECT_EQ(coverage[i]["asset_id"], want.asset);
        EXPECT_EQ(coverage[i]["dataset_id"], "ds");
        EXPECT_EQ(coverage[i]["has_publish_lineage"], want.covered) << want.asset;
    }
}

TEST_F(GovernanceCommands, ExportIsRefusedWhileAssetsLackPublishLineage) {
    open_kb();
    dataset("ds", "2024-01-01 00:00:00");
    asset("a1", "ds", "2024-01-01 00:00:01");
    EXPECT_EQ(error("export_governance_catalog"),
              "1 asset(s) lack publish lineage \u2014 run pipelines first: a1");
    // The newer asset is named first, so the list becomes "a2, a1" and not the order of insertion.
    asset("a2", "ds", "2024-01-01 00:00:02");
    EXPECT_EQ(error("export_governance_catalog"),
              "2 asset(s) lack publish lineage \u2014 run pipelines first: a2, a1");
    asset("a3", "ds", "2024-01-01 00:00:03");
    // a3 is the newest asset but is covered, so it enters neither the count nor the names and the
    // text stays the same as before.
    lineage("a3", "publish");
    EXPECT_EQ(error("export_governance_catalog"),
              "2 asset(s) lack publish lineage \u2014 run pipelines first: a2, a1");
}

// Kept as built: a count that cannot be taken fails both commands rather
// than reporting a covered asset as uncovered.
TEST_F(GovernanceCommands, ACoverageCountThatFailsFailsBothCommands) {
    open_kb();
    dataset("ds", "2024-01-01 00:00:00");
    asset("a1", "ds", "2024-01-01 00:00:01");
    // The asset row is still there to be listed; what fails is the count of its events, and the
    // error names that asset.
    exec("DROP TABLE lineage_events");
    for (const char* command : {"check_lineage_coverage", "export_governance_catalog"})
        EXPECT_EQ(error(command), "could not count the publish lineage of asset a1") << command;
}

TEST_F(GovernanceCommands, ExportHoldsEveryRowNewestFirstWithNullsWritten) {
    open_kb();
    // With no assets nothing is uncovered, so an empty knowledge base exports instead of being
    // refused.
    auto empty = value("export_governance_catalog");
    EXPECT_EQ(keys_of(empty), (std::vector<std::string>{"captured_at", "datasets", "policy_tag_assignments",
                                                        "masking_transforms", "acl_grants", "lineage_coverage"}));
    for (const char* list : {"datasets", "policy_tag_assignments", "masking_transforms", "acl_grants", "lineage_coverage"})
        EXPECT_EQ(empty[list], Json::array()) << list;
    // Accepts no fraction or one of 3, 6 or 9 digits, and requires the offset to be written as
    // +00:00, not Z.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
    EXPECT_TRUE(std::regex_match(empty["captured_at"].get<std::string>(), stamp)) << empty["captured_at"];

    dataset("old", "2024-01-01 00:00:00");
    dataset("new", "2024-02-01 00:00:00");
    asset("a1", "new", "2024-01-01 00:00:00");
    // Without this event a1 would be uncovered and the export below would be refused.
    lineage("a1", "publish");
    value("assign_dataset_policy_tag", {{"datasetId", "new"}, {"tagId", "pii"}});
    value("upsert_masking_transform", {{"transformId", "m"}, {"name", "n"}, {"technique", "hash"}, {"configJson", "{}"}});
    value("upsert_acl_grant", {{"grantId", "g"}, {"scope", "dataset"}, {"scopeId", "new"}, {"principal", "p"}, {"level", "read"}});
    // More rows than any list's page: the export has no limit.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
         "INSERT INTO acl_grants (grant_id, scope, scope_id, principal, level, created_at) "
         "SELECT 'bulk' || i, 's', 'i', 'p', 'l', '2000-01-01 00:00:00' FROM n");

    auto doc = value("export_governance_catalog");
    ASSERT_EQ(doc["datasets"].size(), 2u);
    EXPECT_EQ(doc["datasets"][0]["datasetId"], "new");
    EXPECT_EQ(doc["datasets"][1]["datasetId"], "old");
    // This check proves that the null fields are written: indexing a missing key of a mutable JSON
    // object also yields null, so the comparisons below could not tell the two apart.
    EXPECT_EQ(keys_of(doc["datasets"][0]),
              (std::vector<std::string>{"datasetId", "name", "layer", "sinkUri", "schemaHash", "version", "owner",
                                        "tagsJson", "createdAt", "updatedAt", "catalogUri", "warehouseUri",
                                        "lastSnapshotId", "openTableFormat", "engineTableBinding"}));
    EXPECT_EQ(doc["datasets"][0]["owner"], nullptr);
    EXPECT_EQ(doc["datasets"][0]["schemaHash"], nullptr);
    EXPECT_EQ(doc["policy_tag_assignments"][0]["column_name"], nullptr);
    EXPECT_EQ(doc["masking_transforms"][0]["config_json"], "{}");
    // The 1200 bulk rows plus g. The bulk rows are dated 2000, so g, stamped by its own upsert,
    // stays first.
    EXPECT_EQ(doc["acl_grants"].size(), 1201u);
    EXPECT_EQ(doc["acl_grants"][0]["grant_id"], "g");
    EXPECT_EQ(doc["lineage_coverage"], Json::parse(R"([{"asset_id":"a1","dataset_id":"new","has_publish_lineage":true}])"));
}

}  // namespace
}  // namespace korvu::governance_commands
