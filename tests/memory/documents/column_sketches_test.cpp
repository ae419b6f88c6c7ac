/*
 * Checks how column sketches are stored in SQLite and read back. Two kinds of sketch share the
 * table column_sketches and are told apart by sketch_kind: 'hll' rows go through the sketch
 * functions, 'count_min' rows through the freq functions. The helpers build rows in memory, the
 * upsert calls write them, and the tests compare what the list and hash readers return with direct
 * SQL on the same database. Rows that the upserts would not produce, such as odd hash lengths or
 * undecodable blobs, are inserted with raw SQL.
 */
#include "app/memory/documents/column_sketches.hpp"

#include <gtest/gtest.h>

#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using records::new_column_freq_sketch;
using records::new_column_sketch;

class ColumnSketchStore : public testing::KbTest {
protected:
    // Builds an 'hll' row by feeding each value to a fresh sketch. A nullopt is observed as a null
    // and still counts towards the total, so {"x", "y", nullopt, "x"} gives four observations with
    // one null.
    static ColumnSketchRow sketch_row(const std::string& column, const Blake3Digest& hash,
                                      std::initializer_list<std::optional<std::string>> values) {
        ColumnSketchRow row{.workspace_id = "ws", .dataset_id = "ds1", .column_name = column, .data_type = "INTEGER"};
        row.sketch = new_column_sketch(column, "INTEGER");
        // The view borrows from v, whose string stays alive in the initializer list for the whole
        // loop.
        for (const auto& v : values) row.sketch.observe(v ? std::optional<std::string_view>(*v) : std::nullopt);
        row.source_hash = hash;
        row.updated_at = 1700000000000;
        return row;
    }
    static ColumnFreqRow freq_row(const std::string& column, const Blake3Digest& hash,
                                  std::initializer_list<std::optional<std::string>> values) {
        ColumnFreqRow row{.workspace_id = "ws", .dataset_id = "ds1", .column_name = column};
        // The frequency sketch is created without a data type, which is why data_type is later
        // expected to be NULL in the table and nullopt in the row read back.
        row.freq = new_column_freq_sketch(column, std::nullopt, 16);
        for (const auto& v : values) row.freq.observe(v ? std::optional<std::string_view>(*v) : std::nullopt);
        row.source_hash = hash;
        row.updated_at = 1700000000001;
        return row;
    }
};

// Digests made from different bytes differ in every position, so a hash taken from the wrong row
// or kind cannot match by chance.
Blake3Digest digest_of(std::uint8_t b) {
    Blake3Digest d{};
    d.fill(b);
    return d;
}

TEST_F(ColumnSketchStore, UpsertsReadBackAndReplaceInPlace) {
    ASSERT_TRUE(upsert_column_sketches(*kb, {sketch_row("a", digest_of(1), {"x", "y", std::nullopt, "x"}),
                                             sketch_row("b", digest_of(2), {})}));
    ASSERT_TRUE(upsert_column_freqs(*kb, {freq_row("a", digest_of(3), {"x", "x", std::nullopt})}));

    // Two 'hll' rows, for a and b, plus one 'count_min' row for a. Column a holds one row of each
    // kind, so the kind must be part of the key.
    EXPECT_EQ(count("SELECT COUNT(*) FROM column_sketches"), 3);
    EXPECT_EQ(count("SELECT ndv_estimate FROM column_sketches WHERE column_name='a' AND sketch_kind='hll'"), 2);
    // A frequency sketch has no distinct count to offer, and its row stores 0 there.
    EXPECT_EQ(count("SELECT ndv_estimate FROM column_sketches WHERE sketch_kind='count_min'"), 0);
    EXPECT_EQ(count("SELECT typeof(null_freq) = 'real' FROM column_sketches WHERE column_name='a' AND sketch_kind='hll'"), 1);
    // One null in four observations is 0.25, which binary floating point holds exactly, so
    // comparing with = is sound here.
    EXPECT_EQ(count("SELECT null_freq = 0.25 FROM column_sketches WHERE column_name='a' AND sketch_kind='hll'"), 1);
    // Column b observed nothing. Its null share must come out as 0, not as the result of dividing
    // by a zero total.
    EXPECT_EQ(count("SELECT null_freq = 0 AND total_count = 0 FROM column_sketches WHERE column_name='b'"), 1);
    EXPECT_EQ(text("SELECT data_type FROM column_sketches WHERE sketch_kind='count_min'"), "<null>");

    auto hll_hashes = column_sketch_source_hashes(*kb, "ws", "ds1", "hll");
    ASSERT_TRUE(hll_hashes) << hll_hashes.error().message();
    // The count_min row of a carries digest_of(3) and must not appear, since the map is keyed by
    // column name alone and holds one kind at a time.
    EXPECT_EQ(hll_hashes->size(), 2u);
    EXPECT_EQ(hll_hashes->at("b"), digest_of(2));
    EXPECT_TRUE(column_sketch_source_hashes(*kb, "ws", "other", "hll")->empty());

    auto sketches = list_column_sketches(*kb, "ws", "ds1");
    ASSERT_TRUE(sketches) << sketches.error().message();
    ASSERT_EQ(sketches->size(), 2u);
    // Picks a by name because the test does not rely on the order of the listing.
    const ColumnSketchRow& a = sketches->front().column_name == "a" ? sketches->front() : sketches->back();
    // Compares the whole decoded sketch with one rebuilt from the same values, so a loss anywhere
    // in encoding or decoding shows up.
    EXPECT_EQ(a.sketch, sketch_row("a", digest_of(1), {"x", "y", std::nullopt, "x"}).sketch);
    EXPECT_EQ(a.source_hash, digest_of(1));
    EXPECT_EQ(a.updated_at, 1700000000000);
    EXPECT_EQ(a.sketch_kind, "hll");

    auto freqs = list_column_freqs(*kb, "ws", "ds1");
    ASSERT_TRUE(freqs) << freqs.error().message();
    ASSERT_EQ(freqs->size(), 1u);
    EXPECT_EQ(freqs->front().freq.summary().top_values.front().count_estimate, 2u);
    EXPECT_EQ(freqs->front().data_type, std::nullopt);

    // A second write of the same key replaces the row, never adds one.
    ASSERT_TRUE(upsert_column_sketches(*kb, {sketch_row("a", digest_of(9), {"z"})}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM column_sketches"), 3);
    EXPECT_EQ(column_sketch_source_hashes(*kb, "ws", "ds1", "hll")->at("a"), digest_of(9));
    // The new sketch saw only "z", so the total is 1. Merging it into the old one would have given
    // 5.
    EXPECT_EQ(count("SELECT total_count FROM column_sketches WHERE column_name='a' AND sketch_kind='hll'"), 1);
}

TEST_F(ColumnSketchStore, ShortAndLongStoredHashesAreFitToThirtyTwoBytes) {
    // The values follow the table's column order: the hash is the second to last, two bytes for
    // 'short' and forty for 'long'.
    exec("INSERT INTO column_sketches VALUES ('ws','ds','short',NULL,'hll',x'00',0,0,0,0.0,x'0102',0),"
         "('ws','ds','long',NULL,'hll',x'00',0,0,0,0.0,randomblob(40),0)");
    auto hashes = column_sketch_source_hashes(*kb, "ws", "ds", "hll");
    ASSERT_TRUE(hashes) << hashes.error().message();
    // A short hash is padded with zeros at the end, so x'0102' reads as 1, 2 and then zeros.
    Blake3Digest expected{};
    expected[0] = 1;
    expected[1] = 2;
    EXPECT_EQ(hashes->at("short"), expected);
    // The stored bytes are random, so only the presence of the entry can be checked.
    EXPECT_EQ(hashes->count("long"), 1u);
}

TEST_F(ColumnSketchStore, UndecodableBlobFailsOnlyItsOwnKind) {
    ASSERT_TRUE(upsert_column_freqs(*kb, {freq_row("a", digest_of(3), {"x"})}));
    // The two-byte blob does not decode as an 'hll' sketch. The frequency listing still succeeds,
    // because it is not affected by rows of the other kind.
    exec("INSERT INTO column_sketches VALUES ('ws','ds1','broken',NULL,'hll',x'0102',0,0,0,0.0,x'00',0)");
    EXPECT_FALSE(list_column_sketches(*kb, "ws", "ds1"));
    auto freqs = list_column_freqs(*kb, "ws", "ds1");
    ASSERT_TRUE(freqs) << freqs.error().message();
    EXPECT_EQ(freqs->size(), 1u);
}

// Many datasets through one read: each answered in the order asked, as its
// own read would answer it, a broken blob failing its dataset alone.
TEST_F(ColumnSketchStore, ManyDatasetsReadAtOnceAnswerEachAsAlone) {
    ColumnSketchRow other = sketch_row("b", digest_of(4), {"1", "2"});
    other.dataset_id = "ds2";
    ASSERT_TRUE(upsert_column_sketches(*kb, {sketch_row("a", digest_of(3), {"x"}), other}));
    exec("INSERT INTO column_sketches VALUES ('ws','ds3','broken',NULL,'hll',x'0102',0,0,0,0.0,x'00',0)");
    ASSERT_TRUE(upsert_column_freqs(*kb, {freq_row("a", digest_of(3), {"x"})}));

    // The order differs from both insertion and sorting, so results handed back in table order
    // would land at the wrong index.
    const std::vector<std::string> ids = {"ds2", "missing", "ds3", "ds1"};
    auto sketches = list_column_sketches_of(*kb, "ws", ids);
    ASSERT_EQ(sketches.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto alone = list_column_sketches(*kb, "ws", ids[i]);
        // The single read serves as the reference: both must succeed or both must fail. For a
        // failed dataset there are no rows to compare, hence the continue below.
        ASSERT_EQ(sketches[i].has_value(), alone.has_value()) << ids[i];
        if (!alone) continue;
        ASSERT_EQ(sketches[i]->size(), alone->size()) << ids[i];
        for (std::size_t k = 0; k < alone->size(); ++k)
            EXPECT_EQ((*sketches[i])[k].column_name, (*alone)[k].column_name) << ids[i];
    }
    EXPECT_EQ(sketches[0]->front().column_name, "b");
    // A dataset without rows is a success with an empty list, unlike ds3, whose broken blob is an
    // error.
    EXPECT_TRUE(sketches[1]->empty());
    EXPECT_FALSE(sketches[2]);
    auto freqs = list_column_freqs_of(*kb, "ws", ids);
    ASSERT_EQ(freqs.size(), ids.size());
    // ds2 has an 'hll' row but no frequency row, so this reader finds nothing for it.
    EXPECT_TRUE(freqs[0] && freqs[0]->empty());
    ASSERT_TRUE(freqs[3]);
    EXPECT_EQ(freqs[3]->size(), 1u);
    EXPECT_TRUE(list_column_sketches_of(*kb, "ws", {}).empty());
    // Another workspace holds none of them.
    for (const auto& read : list_column_sketches_of(*kb, "other", ids)) EXPECT_TRUE(read && read->empty());
}

}  // namespace
}  // namespace korvu
