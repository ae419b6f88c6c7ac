/*
 * Checks how a list of scanned column names becomes a list of accumulator pairs, each holding a
 * column sketch and a frequency sketch. Pairs follow the scanned names in order and number, and
 * the dataset's columns serve only to look up a data type. The tests cover that lookup, the state
 * a new pair starts in, and a scan without names.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/records/sketch_accumulators.hpp"

namespace korvu::records {
namespace {

TEST(SketchAccumulators, EachScannedNameTakesTheTypeOfItsFirstExactMatch) {
    // `id` appears twice with different types, so taking the last match would give INTEGER and
    // fail.
    const std::vector<DatasetColumn> columns = {
        {"id", "BIGINT"}, {"Name", "VARCHAR"}, {"id", "INTEGER"}, {"amount", "DECIMAL(10,2)"}, {"", "TEXT"}};
    struct Case {
        std::string scanned;
        std::optional<std::string> data_type;
    };
    const std::vector<Case> cases = {
        {"amount", "DECIMAL(10,2)"},
        {"id", "BIGINT"},          // the first of two columns with that name
        {"name", std::nullopt},    // differs from "Name" only in case
        {"NAME", std::nullopt},
        {"id ", std::nullopt},     // a trailing blank is another name
        {"missing", std::nullopt},
        {"", "TEXT"},
        {"id", "BIGINT"},          // a name scanned twice gets two pairs
    };
    std::vector<std::string> scanned;
    for (const auto& c : cases) scanned.push_back(c.scanned);

    auto acc = new_column_accumulators(scanned, columns);

    // Stops the test on a wrong size, because the loop indexes both lists with the same `i`.
    ASSERT_EQ(acc.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].scanned);
        EXPECT_EQ(acc[i].sketch.column, cases[i].scanned);
        EXPECT_EQ(acc[i].freq.column, cases[i].scanned);
        EXPECT_EQ(acc[i].sketch.data_type, cases[i].data_type);
        EXPECT_EQ(acc[i].freq.data_type, cases[i].data_type);
    }
}

TEST(SketchAccumulators, PairsStartEmptyAtTheScanSizes) {
    const std::vector<std::string> scanned = {"a"};
    // With no dataset columns the name still gets its pair, only without a data type.
    auto acc = new_column_accumulators(scanned, {});
    ASSERT_EQ(acc.size(), 1u);

    const ColumnSketch& s = acc[0].sketch;
    // Precision 14 means 2^14 = 16384 registers.
    EXPECT_EQ(s.hll.precision(), 14);
    EXPECT_EQ(s.hll.estimate(), 0u);
    EXPECT_EQ(s.null_count, 0u);
    EXPECT_EQ(s.total_count, 0u);

    const ColumnFreq& f = acc[0].freq;
    EXPECT_EQ(f.top_k_capacity, 16u);
    EXPECT_EQ(f.cms.counters, std::vector<std::uint32_t>(kCountMinCounters, 0));
    EXPECT_TRUE(f.heavy_hitters.empty());
    EXPECT_EQ(f.total_count, 0u);
    EXPECT_EQ(f.null_count, 0u);
    // The same state as a frequency sketch made directly for that column.
    EXPECT_EQ(f, new_column_freq_sketch("a", std::nullopt, 16));
}

TEST(SketchAccumulators, NoScannedNamesNoPairs) {
    // A dataset column that was not scanned gets no pair.
    const std::vector<DatasetColumn> columns = {{"a", "INT"}};
    EXPECT_TRUE(new_column_accumulators({}, columns).empty());
}

}  // namespace
}  // namespace korvu::records
