// Observing values into the column sketches: count-min positions and
// saturation, the heavy-hitter list rules, previews cut inside a character,
// summaries, distinct estimates of a million values, and blob round trips of
// observed sketches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/records/column_sketch.hpp"

namespace korvu::records {
namespace {

// Flattens the list in its stored order, not sorted by count, so one comparison checks previews,
// counts and places together.
std::vector<std::pair<std::string, std::uint64_t>> hitters(const ColumnFreq& f) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& h : f.heavy_hitters) out.emplace_back(h.value_preview, h.count_estimate);
    return out;
}

TEST(CountMinSketch, PositionsAndSaturation) {
    // Positions index one flat counter vector shared by the four rows. They are pinned as numbers
    // because a blob carries the counters: with a different hash, counts saved earlier would be
    // looked up in the wrong places.
    std::vector<std::size_t> positions;
    for (std::size_t row = 0; row < 4; ++row) positions.push_back(CountMinSketch::position("a", row));
    EXPECT_EQ(positions, (std::vector<std::size_t>{201, 2608, 5243, 6766}));

    auto cms = CountMinSketch::make();
    ASSERT_EQ(cms.counters.size(), kCountMinCounters);
    for (int i = 0; i < 10; ++i) cms.add("a");
    // A count-min estimate can exceed the true count through collisions but not fall below it.
    // Here only "a" was added, so its four counters are exactly 10.
    EXPECT_GE(cms.estimate("a"), 10u);
    for (auto p : positions) EXPECT_EQ(cms.counters[p], 10u);
    EXPECT_EQ(cms.estimate("never seen"), 0u);

    // The counters are set to 4294967295 by hand, since reaching that by adding would take too
    // long. One more add must leave them there; wrapping would turn the estimate into 0.
    for (auto p : positions) cms.counters[p] = std::numeric_limits<std::uint32_t>::max();
    cms.add("a");
    EXPECT_EQ(cms.estimate("a"), std::numeric_limits<std::uint32_t>::max());
}

// A value outside a full list is still counted, and it enters once its estimate exceeds the
// smallest entry. With capacity 2, the first "c" stays out at 1 against 1, and the second gets in
// with 2. The newcomer takes over the place of the entry it replaces, so the order of the list
// does not follow the counts.
TEST(ColumnFreq, HeavyHitterRules) {
    auto f = new_column_freq_sketch("c", std::nullopt, 2);
    f.observe("a");
    f.observe("b");
    f.observe("c");  // estimate 1 is not greater than the smallest, 1
    EXPECT_EQ(hitters(f), (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 1}, {"b", 1}}));
    f.observe("c");  // 2 replaces the first smallest, a
    EXPECT_EQ(hitters(f), (std::vector<std::pair<std::string, std::uint64_t>>{{"c", 2}, {"b", 1}}));
    f.observe("c");  // its own entry is set to 3
    EXPECT_EQ(hitters(f), (std::vector<std::pair<std::string, std::uint64_t>>{{"c", 3}, {"b", 1}}));

    // A requested capacity of 0 is raised to 1, so the list can hold an entry.
    auto one = new_column_freq_sketch("c", std::nullopt, 0);
    EXPECT_EQ(one.top_k_capacity, 1u);
    one.observe("x");
    one.observe("y");
    EXPECT_EQ(hitters(one), (std::vector<std::pair<std::string, std::uint64_t>>{{"x", 1}}));
    one.observe("y");
    EXPECT_EQ(hitters(one), (std::vector<std::pair<std::string, std::uint64_t>>{{"y", 2}}));

    // Two long values sharing their first 64 bytes share one entry, whose
    // estimate is that of the value observed last.
    auto shared = new_column_freq_sketch("c", std::nullopt, 4);
    // Counters are keyed by the whole value, the list by its 64-byte preview. The shared entry
    // therefore goes to 1, then 2, then back to 1 when the third value brings its own estimate.
    const std::string head(64, 'p');
    shared.observe(head + std::string(36, '1'));
    shared.observe(head + std::string(36, '1'));
    shared.observe(head + std::string(36, '2'));
    ASSERT_EQ(shared.heavy_hitters.size(), 1u);
    EXPECT_EQ(shared.heavy_hitters[0].value_preview, head);
    EXPECT_EQ(shared.heavy_hitters[0].count_estimate, 1u);
}

// The cut falls after 64 bytes, here between the two bytes of é. The stray half becomes the
// replacement character, which takes three bytes, so this preview is 66 bytes long. Previews stay
// valid UTF-8 even when the value is not, as the lone 0xff shows.
TEST(ColumnFreq, PreviewCutInsideACharacter) {
    auto f = new_column_freq_sketch("c", std::nullopt, 4);
    const std::string value = std::string(63, 'x') + "\xc3\xa9" + "tail";  // é spans bytes 63 and 64
    f.observe(value);
    ASSERT_EQ(f.heavy_hitters.size(), 1u);
    EXPECT_EQ(f.heavy_hitters[0].value_preview, std::string(63, 'x') + "\xef\xbf\xbd");
    f.observe(std::string("\xff", 1));
    EXPECT_EQ(f.heavy_hitters[1].value_preview, "\xef\xbf\xbd");
}

TEST(ColumnSketches, SummariesOfNullsNothingAndTheEmptyValue) {
    auto freq = new_column_freq_sketch("c", "INT", 16);
    auto sketch = new_column_sketch("c", "INT");
    auto fs = freq.summary();
    auto ss = sketch.summary();
    // With nothing observed both ratios are defined as 0, although their denominators are 0.
    EXPECT_EQ(fs.skew_ratio, 0.0);
    EXPECT_EQ(ss.null_freq, 0.0);
    EXPECT_EQ(ss.ndv_estimate, 0u);

    for (int i = 0; i < 3; ++i) {
        freq.observe(std::nullopt);
        sketch.observe(std::nullopt);
    }
    fs = freq.summary();
    ss = sketch.summary();
    // Nulls count towards the total but never become top values, and the distinct estimate ignores
    // them.
    EXPECT_EQ(fs.total_count, 3u);
    EXPECT_EQ(fs.null_count, 3u);
    EXPECT_TRUE(fs.top_values.empty());
    EXPECT_EQ(fs.skew_ratio, 0.0);
    EXPECT_EQ(ss.null_freq, 1.0);
    EXPECT_EQ(ss.ndv_estimate, 0u);

    freq.observe("");
    sketch.observe("");
    for (int i = 0; i < 3; ++i) {
        freq.observe("v");
        sketch.observe("v");
    }
    fs = freq.summary();
    ss = sketch.summary();
    EXPECT_EQ(fs.total_count, 7u);
    EXPECT_EQ(fs.null_count, 3u);
    ASSERT_EQ(fs.top_values.size(), 2u);
    EXPECT_EQ(fs.top_values[0].value_preview, "v");  // largest first
    EXPECT_EQ(fs.top_values[1].value_preview, "");
    // The two ratios divide by different totals. Skew is the largest count over the non-null
    // values, 3 / (7 - 3), while the null frequency is taken over all 7 observations.
    EXPECT_DOUBLE_EQ(fs.skew_ratio, 3.0 / 4.0);
    EXPECT_EQ(fs.data_type, std::optional<std::string>("INT"));
    EXPECT_EQ(ss.ndv_estimate, 2u);  // the empty text counts as a value
    EXPECT_DOUBLE_EQ(ss.null_freq, 3.0 / 7.0);
    // Equal estimates keep their list order.
    auto tie = new_column_freq_sketch("c", std::nullopt, 4);
    tie.observe("p");
    tie.observe("q");
    EXPECT_EQ(tie.summary().top_values[0].value_preview, "p");
}

TEST(ColumnSketch, EstimatesAMillionValuesWithinItsErrorAndEstimatingChangesNothing) {
    auto sketch = new_column_sketch("id", std::nullopt);
    const std::uint64_t n = 1'000'000;
    // Yields exactly n different values: 10000019 is prime, does not divide the multiplier and is
    // larger than every `i`, so no two remainders coincide. The largest product is about 2.7e15
    // and fits in 64 bits.
    for (std::uint64_t i = 0; i < n; ++i) sketch.observe("user-" + std::to_string(i * 2654435761u % 10'000'019u));
    const ColumnSketch before = sketch;
    // The bound checked below is 3 * 1.04 / 128, about 0.0244, so the estimate may miss the
    // million by roughly 24,400.
    const auto estimate = sketch.estimate_distinct();
    EXPECT_EQ(sketch.estimate_distinct(), estimate);
    EXPECT_EQ(sketch, before);
    // Three standard errors at precision 14.
    EXPECT_LE(std::abs(static_cast<double>(estimate) - n) / n, 3 * 1.04 / std::sqrt(16384.0)) << estimate;

    auto back = parse_column_sketch_blob(serialize_column_sketch_blob(sketch));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->estimate_distinct(), estimate);
}

TEST(ColumnSketchHash, LengthComesFirst) {
    // xxHash64 (seed 0) of the 8-byte little-endian length then the bytes:
    // "a" and "" must not collide with their length-free hashes.
    EXPECT_NE(sketch_hash("a"), sketch_hash(std::string("\x01\0\0\0\0\0\0\0a", 9)));
    EXPECT_NE(sketch_hash(""), sketch_hash(std::string(8, '\0')));
    // The second argument is a separate copy, so equal hashes show that only the content matters,
    // not where it is stored.
    const std::string long_value(1000, 'z');
    EXPECT_EQ(sketch_hash(long_value), sketch_hash(std::string(long_value)));
}

TEST(ColumnFreqBlob, ObservedSketchRoundTrips) {
    auto f = new_column_freq_sketch("c", "TEXT", 3);
    for (const char* v : {"a", "b", "a", "c", "d", "a"}) f.observe(std::string_view(v));
    f.observe(std::nullopt);
    auto back = parse_column_freq_blob(serialize_column_freq_blob(f));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, f);
    EXPECT_EQ(back->cms.estimate("a"), 3u);
    // A sketch read from a blob can go on observing: the count continues from 3 to 4, and "a" is
    // still the first entry.
    back->observe("a");
    EXPECT_EQ(back->heavy_hitters[0].count_estimate, 4u);
}

}  // namespace
}  // namespace korvu::records
