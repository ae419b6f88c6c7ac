#pragma once
// The two sketches the workspace index keeps per scanned column, their stored
// binary layout (fields in order, no header, no padding: u64/u32 little-endian,
// text as u64 length + bytes, optional as a 0/1 byte + value, list as u64
// count + elements), and the JSON summaries the schema evidence carries.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/hyperloglog.hpp"
#include "app/records/record.hpp"

namespace korvu::records {

//! Counters of the count-min table: four rows of 2,048.
inline constexpr std::size_t kCountMinCounters = 8192;
inline constexpr std::size_t kCountMinRowWidth = 2048;
//! The xxHash64 seed of each row.
inline constexpr std::array<std::uint64_t, 4> kCountMinSeeds = {0x9e3779b97f4a7c15ULL, 0xbf58476d1ce4e5b9ULL,
                                                                0x94d049bb133111ebULL, 0x2545f4914f6cdd1dULL};
//! Bytes of a value that make its heavy-hitter preview.
inline constexpr std::size_t kPreviewBytes = 64;

//! Occurrence counts in fixed memory: each value bumps one counter per row
//! (row r at r * 2048 + the low 11 bits of its row hash); the estimate is the
//! smallest of its four counters, so it never undercounts. Counters saturate.
struct CountMinSketch {
    std::vector<std::uint32_t> counters;

    //! A sketch of 8,192 zero counters.
    static CountMinSketch make();
    //! Position of `value`'s counter in `row` (0 to 3).
    static std::size_t position(std::string_view value, std::size_t row);
    void add(std::string_view value) { (void)add_and_estimate(value); }
    //! Adds one occurrence and answers the value's estimate after it, hashing
    //! the value once per row.
    std::uint32_t add_and_estimate(std::string_view value);
    std::uint32_t estimate(std::string_view value) const;

    friend bool operator==(const CountMinSketch&, const CountMinSketch&) = default;
};

//! One frequent value of a column and its estimated count.
struct TopValue {
    std::string value_preview;
    std::uint64_t count_estimate = 0;
    friend bool operator==(const TopValue&, const TopValue&) = default;
    static constexpr auto record_decl() {
        return record<TopValue>("TopValue", field("value_preview", &TopValue::value_preview),
                                field("count_estimate", &TopValue::count_estimate));
    }
};

struct ColumnSketchSummary;
struct ColumnFreqSummary;

//! Distinct values, nulls and total of one column.
struct ColumnSketch {
    std::string column;
    std::optional<std::string> data_type;
    HyperLogLog hll;
    std::uint64_t null_count = 0;
    std::uint64_t total_count = 0;

    //! One cell: none is a null; the empty text is a value of its own.
    void observe(std::optional<std::string_view> value);
    //! The estimate of distinct non-null values; leaves the sketch unchanged.
    std::uint64_t estimate_distinct() const;
    ColumnSketchSummary summary() const;

    friend bool operator==(const ColumnSketch&, const ColumnSketch&) = default;
};

struct ColumnFreq {
    std::string column;
    std::optional<std::string> data_type;
    CountMinSketch cms;
    std::vector<TopValue> heavy_hitters;  //!< at most top_k_capacity, searched linearly
    std::uint64_t top_k_capacity = 1;
    std::uint64_t total_count = 0;
    std::uint64_t null_count = 0;

    //! One cell: none is a null. A value's heavy-hitter entry is keyed by its
    //! preview (its first 64 bytes, broken UTF-8 replaced) and holds the latest
    //! count-min estimate of the whole value; a full list gives its smallest
    //! entry (the first among equals) to a value with a strictly larger estimate.
    void observe(std::optional<std::string_view> value);
    //! Heavy hitters largest first (stable) and the skew ratio: the largest
    //! estimate over the non-null count, 0 without hitters or non-null values.
    ColumnFreqSummary summary() const;

    friend bool operator==(const ColumnFreq&, const ColumnFreq&) = default;
};

struct ColumnFreqSummary {
    std::string column;
    std::optional<std::string> data_type;
    std::vector<TopValue> top_values;
    double skew_ratio = 0;
    std::uint64_t total_count = 0;
    std::uint64_t null_count = 0;
    static constexpr auto record_decl() {
        using S = ColumnFreqSummary;
        return record<S>("ColumnFreqSummary", field("column", &S::column),
                         field("data_type", &S::data_type).omit_when_absent(), field("top_values", &S::top_values),
                         field("skew_ratio", &S::skew_ratio), field("total_count", &S::total_count),
                         field("null_count", &S::null_count));
    }
};

struct ColumnSketchSummary {
    std::string column;
    std::optional<std::string> data_type;
    std::uint64_t ndv_estimate = 0;
    std::uint64_t null_count = 0;
    std::uint64_t total_count = 0;
    double null_freq = 0;
    static constexpr auto record_decl() {
        using S = ColumnSketchSummary;
        return record<S>("ColumnSketchSummary", field("column", &S::column),
                         field("data_type", &S::data_type).omit_when_absent(),
                         field("ndv_estimate", &S::ndv_estimate), field("null_count", &S::null_count),
                         field("total_count", &S::total_count), field("null_freq", &S::null_freq));
    }
};

//! A fresh frequency sketch: capacity top_k (1 when 0), all-zero counters.
ColumnFreq new_column_freq_sketch(std::string column, std::optional<std::string> data_type, std::uint64_t top_k);

//! A fresh cardinality sketch at precision 14.
ColumnSketch new_column_sketch(std::string column, std::optional<std::string> data_type);

std::string serialize_column_sketch_blob(const ColumnSketch& sketch);
std::string serialize_column_freq_blob(const ColumnFreq& freq);
Decoded<ColumnSketch> parse_column_sketch_blob(std::string_view blob);
Decoded<ColumnFreq> parse_column_freq_blob(std::string_view blob);

std::string serialize_column_freq_summary(const ColumnFreqSummary& s);
std::string serialize_column_freq_summary_pretty(const ColumnFreqSummary& s);
std::string serialize_column_sketch_summary(const ColumnSketchSummary& s);
std::string serialize_column_sketch_summary_pretty(const ColumnSketchSummary& s);
std::string serialize_top_value(const TopValue& v);
std::string serialize_top_value_pretty(const TopValue& v);

}  // namespace korvu::records
