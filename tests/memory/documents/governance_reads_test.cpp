// Suggested rules, personal-data tags, lineage coverage and the sketch table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/memory/documents/pii.hpp"
#include "app/memory/documents/sketches.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using GovernanceReads = testing::KbFixture;

TEST_F(GovernanceReads, SuggestedRuleReadsBack) {
    // The outer result is a success and the inner optional is empty: an unknown id is not an
    // error. The star unwraps only the outer layer.
    EXPECT_FALSE(*get_dq_rule_suggestion(*kb, "s1"));
    // The first row leaves out status and accepted_rule_id, so "pending" below comes from the
    // table's default. The second also leaves out the column name and the rationale, which must
    // read back as nullopt and not as empty strings.
    exec("INSERT INTO dq_rule_suggestions (id, dataset_id, table_name, column_name, expectation, draft_json, "
         "confidence, rationale) VALUES ('s1', 'ds1', 'orders', 'id', 'not_null', '{\"k\":1}', 0.75, 'no nulls seen');"
         "INSERT INTO dq_rule_suggestions (id, dataset_id, table_name, expectation, draft_json) "
         "VALUES ('s2', 'ds1', 'orders', 'row_count', '{}')");
    auto s1 = get_dq_rule_suggestion(*kb, "s1");
    ASSERT_TRUE(s1 && *s1) << (s1 ? "no row" : s1.error().message());
    EXPECT_EQ((*s1)->column_name, std::optional<std::string>("id"));
    EXPECT_EQ((*s1)->draft_json, R"({"k":1})");
    EXPECT_DOUBLE_EQ((*s1)->confidence, 0.75);
    EXPECT_EQ((*s1)->status, "pending");
    EXPECT_EQ((*s1)->accepted_rule_id, std::nullopt);
    auto s2 = get_dq_rule_suggestion(*kb, "s2");
    ASSERT_TRUE(s2 && *s2);
    EXPECT_EQ((*s2)->column_name, std::nullopt);
    EXPECT_EQ((*s2)->rationale, std::nullopt);
}

TEST_F(GovernanceReads, PiiTagsPerProfileOrAll) {
    exec(R"sql(
INSERT INTO pii_column_tags (tag_id, profile_key, table_name, column_name, pii_class, signals, confidence) VALUES
  ('t1', 'prod', 'users', 'email', 'email', 'name,pattern', 0.9),
  ('t2', 'prod', 'orders', 'phone', 'phone', 'pattern', 0.6),
  ('t3', 'dev', 'users', 'ssn', 'national_id', '', 0.99),
  ('t4', 'prod', 'orders', 'address', 'address', 'name', 0.5);
-- A column added later is not part of the record and must not disturb it.
ALTER TABLE pii_column_tags ADD COLUMN reviewed_by TEXT;
)sql");
    // Collects tag ids in the order returned, since that order is part of what is checked. Passing
    // nullopt asks for all profiles.
    auto ids = [&](const std::optional<std::string>& profile) {
        std::vector<std::string> out;
        auto tags = list_pii_tags(*kb, profile);
        EXPECT_TRUE(tags) << tags.error().message();
        if (tags) {
            for (const auto& t : *tags) out.push_back(t.tag_id);
        }
        return out;
    };
    // By table and column this reads orders.address, orders.phone, users.email, while the rows
    // were inserted as t1, t2, t4.
    EXPECT_EQ(ids("prod"), (std::vector<std::string>{"t4", "t2", "t1"}));
    // Without a profile filter, the dev row comes before the prod rows, which keep the same order
    // among themselves.
    EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"t3", "t4", "t2", "t1"}));
    EXPECT_EQ(ids("staging"), std::vector<std::string>{});

    auto dev = list_pii_tags(*kb, std::string("dev"));
    ASSERT_TRUE(dev);
    ASSERT_EQ(dev->size(), 1u);
    EXPECT_EQ((*dev)[0].pii_class, "national_id");
    // Empty signals stay an empty string; they are not turned into a missing value.
    EXPECT_EQ((*dev)[0].signals, "");
    EXPECT_DOUBLE_EQ((*dev)[0].confidence, 0.99);
    // The insert gives no creation time, so the value must come from the table's default.
    EXPECT_FALSE((*dev)[0].created_at.empty());
}

class LineageCoverage : public testing::KbFixture {
protected:
    // Adds the dataset ds1 that every asset made by this fixture belongs to.
    void SetUp() override {
        testing::KbTest::SetUp();
        exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('ds1', 'Orders', 'gold', 's3://b/o')");
    }
    // The creation time is passed in because the order of the coverage entries depends on it.
    // Arguments are spliced into the SQL text as they are, so they must not contain a single
    // quote.
    void asset(const std::string& id, const std::string& created_at) {
        exec("INSERT INTO published_assets (asset_id, dataset_id, name, sink_uri, created_at) VALUES ('" + id +
             "', 'ds1', 'Orders', 's3://b/o', '" + created_at + "')");
    }
    // All events share the lineage id 'l' and may repeat. The artifact id need not belong to an
    // existing asset, which the "elsewhere" event uses.
    void event(const std::string& artifact, const std::string& stage) {
        exec("INSERT INTO lineage_events (lineage_id, stage, artifact_type, artifact_id, payload_json) VALUES "
             "('l', '" + stage + "', 'asset', '" + artifact + "', '{}')");
    }
};

TEST_F(LineageCoverage, OneEntryPerAssetNewestFirst) {
    // With no assets the check succeeds with an empty list.
    auto none = check_lineage_coverage(*kb);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(none->empty());

    // Inserted as old, new, mid, so neither insertion order nor its reverse gives the expected
    // newest-first result.
    asset("a_old", "2024-01-01 00:00:00");
    asset("a_new", "2024-03-01 00:00:00");
    asset("a_mid", "2024-02-01 00:00:00");
    event("a_old", "publish");
    event("a_old", "publish");  // several publish events: still one entry
    event("a_mid", "transform");
    event("a_mid", "ingest");   // only other stages: not covered
    event("elsewhere", "publish");

    auto entries = check_lineage_coverage(*kb);
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), 3u);
    // Only a_old has a publish event. a_new has no events at all, a_mid has events of other stages
    // only, and both must still be listed, as not covered.
    const struct {
        const char* asset;
        bool covered;
    } expected[] = {{"a_new", false}, {"a_mid", false}, {"a_old", true}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*entries)[i].asset_id, expected[i].asset);
        EXPECT_EQ((*entries)[i].dataset_id, "ds1");
        EXPECT_EQ((*entries)[i].has_publish_lineage, expected[i].covered) << expected[i].asset;
    }
}

TEST_F(LineageCoverage, ACountThatCannotBeTakenIsAnErrorNotUncovered) {
    // One asset has to exist, because the error is expected to name the asset whose count failed.
    asset("a1", "2024-01-01 00:00:00");
    exec("DROP TABLE lineage_events");
    auto entries = check_lineage_coverage(*kb);
    ASSERT_FALSE(entries);
    // The full chain carries the database's own cause, which names the dropped table, while the
    // top message names the asset.
    EXPECT_NE(entries.error().chain_text().find("lineage_events"), std::string::npos) << entries.error().chain_text();
    EXPECT_NE(entries.error().message().find("a1"), std::string::npos);
}

TEST_F(GovernanceReads, SketchRowsSurviveReopening) {
    exec("INSERT INTO column_sketches VALUES ('w1', 'ds1', 'id', 'BIGINT', 'hll', x'0102', 10, 0, 10, 0.0, x'aa', 1700000000000)");
    // Opens the knowledge base again on the stored data. Both the row and the index on the sketch
    // table must still be there afterwards.
    reopen();
    EXPECT_EQ(count("SELECT COUNT(*) FROM column_sketches WHERE workspace_id = 'w1' AND ndv_estimate = 10"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_column_sketches_ws_ds'"), 1);
}

}  // namespace
}  // namespace korvu
