// Reads of legacy and semantic contracts, and the legacy move as the opening
// of the knowledge base runs it.
#include <gtest/gtest.h>

#include <string>

#include "app/memory/semantic/contracts.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using Contracts = testing::KbFixture;

// Reads one fully filled and one minimal legacy row through get_data_contract, so that stored
// values, NULLs and column defaults are each checked.
TEST_F(Contracts, LegacyContractReadsBackWhole) {
    // The outer result says whether the read worked and the inner optional whether a row was
    // found. An unknown id is therefore a successful read that holds nothing.
    EXPECT_FALSE(*get_data_contract(*kb, "dc1"));
    // Inserted after opening, so the migration has not seen it yet.
    exec(R"sql(
INSERT INTO data_contracts (contract_id, dataset_id, name, owner, column_expectations_json, quality_thresholds_json,
  freshness_sla_minutes, status, last_check_result, last_checked_at, last_violations_json, created_at, updated_at)
VALUES ('dc1', 'ds1', 'Orders', 'ana', '[{"column":"id"}]', '[]', 60, 'active', 'pass', '2024-02-01T00:00:00Z', '[]',
  '2024-01-01T00:00:00Z', '2024-01-02T00:00:00Z');
INSERT INTO data_contracts (contract_id, dataset_id, name) VALUES ('dc2', 'ds2', 'Bare');
)sql");
    auto row = get_data_contract(*kb, "dc1");
    // Both layers must hold before the row is used; the message tells a failed read from a missing
    // row.
    ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().message());
    const auto& c = **row;
    EXPECT_EQ(c.dataset_id, "ds1");
    EXPECT_EQ(c.name, "Orders");
    EXPECT_EQ(c.owner, std::optional<std::string>("ana"));
    EXPECT_EQ(c.column_expectations_json, R"([{"column":"id"}])");
    EXPECT_EQ(c.freshness_sla_minutes, std::optional<std::int64_t>(60));
    EXPECT_EQ(c.last_check_result, "pass");
    EXPECT_EQ(c.last_checked_at, std::optional<std::string>("2024-02-01T00:00:00Z"));
    EXPECT_EQ(c.created_at, "2024-01-01T00:00:00Z");
    EXPECT_EQ(c.updated_at, "2024-01-02T00:00:00Z");

    // dc2 was inserted with only its ids and name. Owner and freshness have no default and come
    // back as nullopt, while status and last_check_result come back filled.
    auto bare = get_data_contract(*kb, "dc2");
    ASSERT_TRUE(bare && *bare);
    EXPECT_EQ((*bare)->owner, std::nullopt);
    EXPECT_EQ((*bare)->freshness_sla_minutes, std::nullopt);
    EXPECT_EQ((*bare)->status, "active");
    EXPECT_EQ((*bare)->last_check_result, "unknown");
}

// Newest means the latest created_at. The rows go in as January, March, February, so neither
// insertion order nor its reverse would pass.
TEST_F(Contracts, SemanticContractsNewestFirstPerDataset) {
    exec(R"sql(
INSERT INTO semantic_contracts (id, dataset_id, version, status, name, odcs_json, created_by, created_at) VALUES
  ('c_old', 'ds1', '1.0.0', 'active', 'Orders', '{}', 'ana', '2024-01-01T00:00:00Z'),
  ('c_new', 'ds1', '2.0.0', 'draft', 'Orders', '{"v":2}', NULL, '2024-03-01T00:00:00Z'),
  ('c_mid', 'ds2', '1.0.0', 'active', 'Users', '{}', NULL, '2024-02-01T00:00:00Z');
)sql");
    auto one = get_semantic_contract(*kb, "c_new");
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->version, "2.0.0");
    EXPECT_EQ((*one)->odcs_json, R"({"v":2})");
    EXPECT_EQ((*one)->created_by, std::nullopt);
    EXPECT_FALSE(*get_semantic_contract(*kb, "missing"));

    // A dataset of nullopt lists the contracts of every dataset. The check inside is EXPECT
    // because ASSERT returns without a value, which a lambda returning a vector can't do; a failed
    // read is recorded and yields an empty list.
    auto ids = [&](const std::optional<std::string>& dataset, std::int64_t limit) {
        std::vector<std::string> out;
        auto rows = list_semantic_contracts(*kb, dataset, limit);
        EXPECT_TRUE(rows) << rows.error().message();
        if (rows) {
            for (const auto& r : *rows) out.push_back(r.id);
        }
        return out;
    };
    EXPECT_EQ(ids("ds1", 10), (std::vector<std::string>{"c_new", "c_old"}));
    EXPECT_EQ(ids(std::nullopt, 10), (std::vector<std::string>{"c_new", "c_mid", "c_old"}));
    // An unknown dataset is an empty list and not an error.
    EXPECT_EQ(ids("ds9", 10), std::vector<std::string>{});
    // The limit cuts after sorting, so the two newest stay and January's c_old drops out.
    EXPECT_EQ(ids(std::nullopt, 2), (std::vector<std::string>{"c_new", "c_mid"}));
}

TEST_F(Contracts, ListLimitIsClampedToOneThroughAThousand) {
    // The recursion adds rows while i is below 1005, so it ends with 1005 rows. That is five more
    // than the cap, so a result of 1000 comes from the clamp and not from the table running out.
    exec(R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1005)
INSERT INTO semantic_contracts (id, dataset_id, version, name, odcs_json)
SELECT 'c' || i, 'ds1', 'v' || i, 'C', '{}' FROM n;
)sql");
    // 0 and -5 are raised to 1, and 5000 is lowered to 1000. Passed on unchanged, a negative LIMIT
    // would mean no limit at all in SQLite.
    const struct {
        std::int64_t limit;
        std::size_t expected;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {7, 7}, {1000, 1000}, {5000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        auto all = list_semantic_contracts(*kb, std::nullopt, c.limit);
        ASSERT_TRUE(all);
        EXPECT_EQ(all->size(), c.expected);
        // The listing with a dataset must clamp as well; all rows belong to ds1, so the expected
        // sizes are the same.
        auto of_dataset = list_semantic_contracts(*kb, std::string("ds1"), c.limit);
        ASSERT_TRUE(of_dataset);
        EXPECT_EQ(of_dataset->size(), c.expected);
    }
}

// Covers a legacy row that was never moved (dc1) and one whose move was interrupted (dc2), then
// opens once more to show that the move has settled.
TEST_F(Contracts, OpeningMigratesOnceAndARetryKeepsAnExistingSemanticContract) {
    exec(R"sql(
INSERT INTO data_contracts (contract_id, dataset_id, name, status) VALUES ('dc1', 'ds1', 'Orders', 'Deprecated');
INSERT INTO data_contracts (contract_id, dataset_id, name) VALUES ('dc2', 'ds2', 'Users');
-- An earlier attempt wrote dc2's contract but stopped before marking the row;
-- the contract has since been edited.
INSERT INTO semantic_contracts (id, dataset_id, version, status, name, odcs_json)
VALUES ('sc_from_dc_dc2', 'ds2', '1.0.0', 'active', 'Users (edited)', '{"edited":true}');
)sql");
    // The rows went in while the base was open, so this opening is the first to move them. The new
    // id is sc_from_dc_ followed by the legacy id.
    reopen();
    auto moved = get_semantic_contract(*kb, "sc_from_dc_dc1");
    ASSERT_TRUE(moved && *moved);
    // The legacy status was 'Deprecated'; the move stores it in lower case.
    EXPECT_EQ((*moved)->status, "deprecated");
    EXPECT_EQ((*moved)->name, "Orders");
    auto kept = get_semantic_contract(*kb, "sc_from_dc_dc2");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->name, "Users (edited)");
    EXPECT_EQ((*kept)->odcs_json, R"({"edited":true})");
    // The row is marked although its contract was already there, which finishes the interrupted
    // attempt.
    EXPECT_EQ(text("SELECT migrated_to_semantic_contract_id FROM data_contracts WHERE contract_id = 'dc2'"),
              "sc_from_dc_dc2");

    // Joins every id and updated_at into one text, so a second move that added a row or changed a
    // timestamp would show up as a difference.
    const std::string before = text("SELECT group_concat(id || ':' || updated_at) FROM semantic_contracts");
    reopen();
    EXPECT_EQ(text("SELECT group_concat(id || ':' || updated_at) FROM semantic_contracts"), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM semantic_contracts"), 2);
}

}  // namespace
}  // namespace korvu
