// Column sketches: the cardinality estimate against exact counts, the stored
// blob layout, and the JSON summaries.
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "app/records/column_sketch.hpp"

namespace korvu::records {
namespace {

// The bound is 3 * 1.04 / 128, about 0.0244: at 20000 distinct values the estimate may be off by
// up to 487. Up to 4000 values the test allows only 1 percent, so 40 off at 4000.
TEST(HyperLogLog, EstimatesWithinItsStatedError) {
    // Three standard errors of the dense form at precision 14; the sparse form
    // (up to 4,096 distinct) is far tighter than that.
    const double bound = 3 * 1.04 / std::sqrt(16384.0);
    std::mt19937_64 rng(42);
    for (std::uint64_t n : {0ull, 1ull, 10ull, 1000ull, 4000ull, 5000ull, 20000ull, 100000ull, 1000000ull}) {
        HyperLogLog h;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::string v = "value-" + std::to_string(i);
            h.insert(v);
            if (i % 3 == 0) h.insert(v);  // repeats change nothing
        }
        const double est = static_cast<double>(h.estimate());
        if (n == 0) {
            EXPECT_EQ(est, 0);
            continue;
        }
        const double err = std::abs(est - static_cast<double>(n)) / static_cast<double>(n);
        EXPECT_LE(err, n <= 4000 ? 0.01 : bound) << "n=" << n << " estimate=" << est;
        EXPECT_EQ(h.is_sparse(), n <= 4096) << n;
    }
}

TEST(HyperLogLog, MergeAndRoundTripKeepTheEstimate) {
    // Odd numbers go to a and even ones to b, while both takes them all, so merging b into a must
    // give exactly the state of both and not just a near estimate.
    HyperLogLog a, b, both;
    for (int i = 0; i < 30000; ++i) {
        std::string v = std::to_string(i);
        (i % 2 ? a : b).insert(v);
        both.insert(v);
    }
    HyperLogLog small;
    small.insert("x");
    ASSERT_TRUE(a.merge(b));
    EXPECT_EQ(a, both);
    // A sketch holding one value takes in a dense one. "x" is not among the numbers, so the true
    // count is one higher; the margin of 2 covers that.
    ASSERT_TRUE(small.merge(both));
    EXPECT_NEAR(static_cast<double>(small.estimate()), static_cast<double>(both.estimate()), 2);
    // Sketches of different precision cannot be combined, and merge says so through its result.
    EXPECT_FALSE(a.merge(HyperLogLog(12)));

    HyperLogLog sparse;
    sparse.insert("only");
    for (const HyperLogLog* h : std::vector<const HyperLogLog*>{&both, &small, &sparse}) {
        const HyperLogLog& src = *h;
        std::string bytes;
        src.write(bytes);
        // read advances the view it is given, so an empty view afterwards shows that it used every
        // byte written.
        std::string_view in = bytes;
        auto back = HyperLogLog::read(in);
        ASSERT_TRUE(back) << back.error();
        EXPECT_TRUE(in.empty());
        EXPECT_EQ(*back, src);
        EXPECT_EQ(back->estimate(), src.estimate());
    }
}

std::string le64(std::uint64_t v) {
    std::string s;
    // Least significant byte first: 8192 is 0x2000, giving 00 20 and then six zero bytes.
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

TEST(ColumnSketchBlob, FreshFrequencySketchLayout) {
    auto f = new_column_freq_sketch("a", std::nullopt, 0);
    EXPECT_EQ(f.top_k_capacity, 1u);
    EXPECT_EQ(new_column_freq_sketch("a", "INT", 20).top_k_capacity, 20u);
    // The 32768 zero bytes are 8192 counters of four bytes each, and the blob comes to 32818
    // bytes. The single zero byte after "a" stands for the absent data type; it is built with a
    // count because a "\0" literal would append nothing.
    std::string expected = le64(1) + "a" + std::string(1, '\0') + le64(8192) + std::string(32768, '\0') + le64(0) +
                           le64(1) + le64(0) + le64(0);
    EXPECT_EQ(serialize_column_freq_blob(f), expected);
}

TEST(ColumnSketchBlob, BothSketchesRoundTrip) {
    auto f = new_column_freq_sketch("name \"q\"", "VARCHAR", 3);
    f.cms.counters[0] = 7;
    f.cms.counters[8191] = 0xFFFFFFFF;
    f.heavy_hitters = {{"a\"b\n\x01", 12}, {"", 1}};
    f.total_count = 99;
    f.null_count = 4;
    auto back = parse_column_freq_blob(serialize_column_freq_blob(f));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, f);

    auto s = new_column_sketch("c", std::nullopt);
    for (int i = 0; i < 9000; ++i) s.hll.insert(std::to_string(i));
    s.null_count = 3;
    s.total_count = 9003;
    auto blob = serialize_column_sketch_blob(s);
    auto sk = parse_column_sketch_blob(blob);
    ASSERT_TRUE(sk) << sk.error();
    EXPECT_EQ(*sk, s);
    // A blob one byte short or one byte long must be refused, as must a counter count of 2^60 with
    // nothing behind it.
    EXPECT_FALSE(parse_column_sketch_blob(blob.substr(0, blob.size() - 1)));
    EXPECT_FALSE(parse_column_sketch_blob(blob + "x"));
    EXPECT_FALSE(parse_column_freq_blob(le64(1) + "a" + std::string(1, '\0') + le64(1ull << 60)));
}

TEST(ColumnSketchSummary, JsonForms) {
    // The missing data type leaves no key, while the NaN frequency keeps its key and writes null.
    ColumnSketchSummary s{"c", std::nullopt, 10, 1, 20, std::nan("")};
    EXPECT_EQ(serialize_column_sketch_summary(s),
              R"({"column":"c","ndv_estimate":10,"null_count":1,"total_count":20,"null_freq":null})");
    ColumnFreqSummary f{"c", "INT", {{"x\"", 3}}, 0.5, 9, 0};
    EXPECT_EQ(serialize_column_freq_summary(f),
              R"({"column":"c","data_type":"INT","top_values":[{"value_preview":"x\"","count_estimate":3}],"skew_ratio":0.5,"total_count":9,"null_count":0})");
    EXPECT_EQ(serialize_top_value_pretty({"v", 2}), "{\n  \"value_preview\": \"v\",\n  \"count_estimate\": 2\n}");
}

}  // namespace
}  // namespace korvu::records
