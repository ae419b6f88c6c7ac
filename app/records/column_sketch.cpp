/*
 * Feeds column cells into two sketches, turns the sketches into summaries, and moves them to and
 * from a byte layout. ColumnFreq::observe passes each non-null value through the count-min table
 * and uses the returned estimate to maintain a bounded list of frequent previews, while
 * ColumnSketch::observe passes it to the HyperLogLog. The blob writers append fields through the
 * put_ helpers, and the parsers take them off again in the same order through BlobReader. The
 * layout carries no field tags, so a change to one side needs the same change in the other.
 */
#include "app/records/column_sketch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

// Inlined: four row hashes run per observed value.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "app/records/json_writer.hpp"
#include "common/json.hpp"

namespace korvu::records {

namespace {

// Shifting puts the low byte first whatever the host's byte order: 0x0102 becomes 02 01 and six
// zero bytes.
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_text(std::string& out, std::string_view s) {
    put_u64(out, s.size());
    out.append(s);
}
// The flag byte keeps absent apart from empty: absent is a single 0 byte, while the empty text is
// a 1 followed by an eight-byte zero length.
void put_optional_text(std::string& out, const std::optional<std::string>& s) {
    if (!s) {
        out += '\0';
        return;
    }
    out += '\1';
    put_text(out, *s);
}

// Reads the blob front to back; every read checks that the bytes are there.
class BlobReader {
public:
    // Only a view is kept, so the blob has to outlive the reader.
    explicit BlobReader(std::string_view in) : in_(in) {}
    Decoded<std::uint64_t> u64() { return integer<std::uint64_t>(8); }
    Decoded<std::uint32_t> u32() { return integer<std::uint32_t>(4); }
    Decoded<std::string> text() {
        auto n = u64();
        if (!n) return std::unexpected(n.error());
        // The length comes from the blob, so it is compared with the bytes left before anything is
        // copied; a huge corrupt length ends as an error, not as an allocation.
        if (in_.size() < *n) return truncated<std::string>();
        std::string s(in_.substr(0, *n));
        in_.remove_prefix(*n);
        return s;
    }
    Decoded<std::optional<std::string>> optional_text() {
        if (in_.empty()) return truncated<std::optional<std::string>>();
        char flag = in_.front();
        in_.remove_prefix(1);
        if (flag == 0) return std::optional<std::string>{};
        if (flag != 1) return std::unexpected(std::string("sketch blob corrupt"));
        auto s = text();
        if (!s) return std::unexpected(s.error());
        return std::optional<std::string>(std::move(*s));
    }
    // Handed out by reference: whatever a nested reader removes from the front is gone for the
    // next u64() as well.
    std::string_view& rest() { return in_; }
    bool done() const { return in_.empty(); }

private:
    template <class T>
    Decoded<T> truncated() {
        return std::unexpected(std::string("sketch blob truncated"));
    }
    template <class T>
    Decoded<T> integer(std::size_t n) {
        if (in_.size() < n) return truncated<T>();
        T v = 0;
        // Goes from the last byte to the first because the lowest is stored first. The unsigned
        // cast keeps a byte of 0x80 or more from being sign-extended over the higher bits.
        for (std::size_t i = n; i-- > 0;) v = static_cast<T>((v << 8) | static_cast<unsigned char>(in_[i]));
        in_.remove_prefix(n);
        return v;
    }
    std::string_view in_;
};

}  // namespace

CountMinSketch CountMinSketch::make() { return CountMinSketch{std::vector<std::uint32_t>(kCountMinCounters, 0)}; }

std::size_t CountMinSketch::position(std::string_view value, std::size_t row) {
    // The mask yields 0 to 2047, one row's width, so row 2 covers positions 4096 to 6143. Mask and
    // kCountMinRowWidth have to change together.
    return row * kCountMinRowWidth + (XXH64(value.data(), value.size(), kCountMinSeeds[row]) & 0x7FF);
}

std::uint32_t CountMinSketch::add_and_estimate(std::string_view value) {
    // A sketch read from a short blob has fewer counters; only the rows it holds count.
    std::uint32_t least = std::numeric_limits<std::uint32_t>::max();
    bool any = false;
    for (std::size_t row = 0; row < kCountMinSeeds.size(); ++row) {
        std::size_t at = position(value, row);
        if (at >= counters.size()) continue;
        // A full counter stays put; wrapping to 0 would make a very frequent value look rare.
        if (counters[at] != std::numeric_limits<std::uint32_t>::max()) ++counters[at];
        // Collisions only push counters up, so the smallest is nearest the truth: counters 7, 3,
        // 9, 5 become 8, 4, 10, 6 and the estimate is 4.
        least = std::min(least, counters[at]);
        any = true;
    }
    // With no row held, least is still the 32-bit maximum, so 0 is answered instead.
    return any ? least : 0;
}

// Walks the rows as add_and_estimate does but changes nothing. A value that was never added can
// still get more than 0 when other values share all its counters.
std::uint32_t CountMinSketch::estimate(std::string_view value) const {
    std::uint32_t least = std::numeric_limits<std::uint32_t>::max();
    bool any = false;
    for (std::size_t row = 0; row < kCountMinSeeds.size(); ++row) {
        std::size_t at = position(value, row);
        if (at >= counters.size()) continue;
        least = std::min(least, counters[at]);
        any = true;
    }
    return any ? least : 0;
}

void ColumnFreq::observe(std::optional<std::string_view> value) {
    ++total_count;
    // Nulls count in total_count too; summary() relies on this when it takes total minus nulls as
    // the non-null count.
    if (!value) {
        ++null_count;
        return;
    }
    // The whole value is counted, not its preview. Two long values with the same first 64 bytes
    // have separate estimates but share one list entry, which holds the estimate of whichever came
    // last and so can go down.
    const std::uint64_t estimate = cms.add_and_estimate(*value);
    // The preview is compared before it is copied: only a value that enters
    // the list costs an allocation.
    std::string_view head = value->substr(0, kPreviewBytes);
    std::string repaired;
    // Cutting at 64 bytes can split a multi-byte character, so even well-formed values may need
    // repair. Afterwards head points into repaired, which must therefore stay alive until the
    // function returns.
    if (!utf8_well_formed(head)) {
        repaired = replace_invalid_utf8(head);
        head = repaired;
    }
    for (auto& hitter : heavy_hitters) {
        if (hitter.value_preview == head) {
            hitter.count_estimate = estimate;
            return;
        }
    }
    if (heavy_hitters.size() < top_k_capacity) {
        heavy_hitters.push_back({std::string(head), estimate});
        return;
    }
    // Reached with an empty list only at capacity 0, which new_column_freq_sketch rules out but a
    // parsed blob can carry. Without this return, the end iterator would be dereferenced below.
    if (heavy_hitters.empty()) return;
    auto smallest = std::min_element(heavy_hitters.begin(), heavy_hitters.end(),
                                     [](const TopValue& a, const TopValue& b) { return a.count_estimate < b.count_estimate; });
    // With a full list holding 5 and 3, an estimate of 3 changes nothing and an estimate of 4
    // replaces the 3.
    if (estimate > smallest->count_estimate) *smallest = TopValue{std::string(head), estimate};
}

ColumnFreqSummary ColumnFreq::summary() const {
    ColumnFreqSummary s;
    s.column = column;
    s.data_type = data_type;
    s.top_values = heavy_hitters;
    std::stable_sort(s.top_values.begin(), s.top_values.end(),
                     [](const TopValue& a, const TopValue& b) { return a.count_estimate > b.count_estimate; });
    // The comparison keeps the divisor above zero and the unsigned subtraction from wrapping. A
    // top estimate of 30 over 100 cells with 40 nulls gives 30 / 60 = 0.5.
    if (null_count < total_count && !s.top_values.empty()) {
        s.skew_ratio = static_cast<double>(s.top_values.front().count_estimate) /
                       static_cast<double>(total_count - null_count);
    }
    s.total_count = total_count;
    s.null_count = null_count;
    return s;
}

void ColumnSketch::observe(std::optional<std::string_view> value) {
    ++total_count;
    if (value) hll.insert(*value);
    else ++null_count;
}

std::uint64_t ColumnSketch::estimate_distinct() const {
    // The estimator answers from a const view: nothing pending is merged into
    // the stored state, so estimating never changes the sketch.
    return hll.estimate();
}

ColumnSketchSummary ColumnSketch::summary() const {
    ColumnSketchSummary s;
    s.column = column;
    s.data_type = data_type;
    s.ndv_estimate = estimate_distinct();
    s.null_count = null_count;
    s.total_count = total_count;
    // An empty column answers 0.0, since 0 / 0 would be NaN, which the JSON form writes as null.
    s.null_freq = total_count == 0 ? 0.0 : static_cast<double>(null_count) / static_cast<double>(total_count);
    return s;
}

ColumnFreq new_column_freq_sketch(std::string column, std::optional<std::string> data_type, std::uint64_t top_k) {
    ColumnFreq f;
    f.column = std::move(column);
    f.data_type = std::move(data_type);
    f.top_k_capacity = top_k == 0 ? 1 : top_k;
    f.cms = CountMinSketch::make();
    // The cap of 1024 only limits the memory taken up front; the list can still grow to a larger
    // top_k.
    f.heavy_hitters.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(f.top_k_capacity, 1024)));
    return f;
}

ColumnSketch new_column_sketch(std::string column, std::optional<std::string> data_type) {
    ColumnSketch s;
    s.column = std::move(column);
    s.data_type = std::move(data_type);
    return s;
}

std::string serialize_column_sketch_blob(const ColumnSketch& s) {
    std::string out;
    put_text(out, s.column);
    put_optional_text(out, s.data_type);
    // No length is put in front of the HyperLogLog part here, so its own reader has to stop
    // exactly where null_count begins.
    s.hll.write(out);
    put_u64(out, s.null_count);
    put_u64(out, s.total_count);
    return out;
}

std::string serialize_column_freq_blob(const ColumnFreq& f) {
    std::string out;
    // A full table takes 8192 * 4 = 32,768 bytes; the extra 64 is a starting allowance for the
    // rest, which may outgrow it.
    out.reserve(f.cms.counters.size() * 4 + 64);
    put_text(out, f.column);
    put_optional_text(out, f.data_type);
    put_u64(out, f.cms.counters.size());
    for (auto c : f.cms.counters) put_u32(out, c);
    put_u64(out, f.heavy_hitters.size());
    for (const auto& h : f.heavy_hitters) {
        put_text(out, h.value_preview);
        put_u64(out, h.count_estimate);
    }
    put_u64(out, f.top_k_capacity);
    put_u64(out, f.total_count);
    put_u64(out, f.null_count);
    return out;
}

// Expands to two statements and leaves var in the enclosing scope, so it cannot be the body of an
// unbraced if. On success var is still the Decoded wrapper, hence the dereferences at its uses.
#define KORVU_BLOB_TRY(var, expr)                              \
    auto var = (expr);                                         \
    if (!var) return std::unexpected(std::move(var).error())

Decoded<ColumnSketch> parse_column_sketch_blob(std::string_view blob) {
    BlobReader r(blob);
    ColumnSketch s;
    KORVU_BLOB_TRY(column, r.text());
    KORVU_BLOB_TRY(type, r.optional_text());
    KORVU_BLOB_TRY(hll, HyperLogLog::read(r.rest()));
    KORVU_BLOB_TRY(nulls, r.u64());
    KORVU_BLOB_TRY(total, r.u64());
    if (!r.done()) return std::unexpected(std::string("sketch blob has trailing bytes"));
    s.column = std::move(*column);
    s.data_type = std::move(*type);
    s.hll = std::move(*hll);
    s.null_count = *nulls;
    s.total_count = *total;
    return s;
}

Decoded<ColumnFreq> parse_column_freq_blob(std::string_view blob) {
    BlobReader r(blob);
    ColumnFreq f;
    KORVU_BLOB_TRY(column, r.text());
    KORVU_BLOB_TRY(type, r.optional_text());
    KORVU_BLOB_TRY(counters, r.u64());
    // Checked before the reserve, and by division so that a huge count cannot overflow: 10 bytes
    // left allow 2 counters. Any smaller count passes, which is how a table with fewer than four
    // rows arises.
    if (*counters > r.rest().size() / 4) return std::unexpected(std::string("sketch blob truncated"));
    f.cms.counters.reserve(static_cast<std::size_t>(*counters));
    for (std::uint64_t i = 0; i < *counters; ++i) {
        KORVU_BLOB_TRY(c, r.u32());
        f.cms.counters.push_back(*c);
    }
    KORVU_BLOB_TRY(hitters, r.u64());
    // An entry takes at least 16 bytes, an eight-byte length and an eight-byte count; longer
    // previews are checked by text().
    if (*hitters > r.rest().size() / 16) return std::unexpected(std::string("sketch blob truncated"));
    for (std::uint64_t i = 0; i < *hitters; ++i) {
        KORVU_BLOB_TRY(text, r.text());
        KORVU_BLOB_TRY(count, r.u64());
        f.heavy_hitters.push_back({std::move(*text), *count});
    }
    KORVU_BLOB_TRY(capacity, r.u64());
    KORVU_BLOB_TRY(total, r.u64());
    KORVU_BLOB_TRY(nulls, r.u64());
    if (!r.done()) return std::unexpected(std::string("sketch blob has trailing bytes"));
    f.column = std::move(*column);
    f.data_type = std::move(*type);
    f.top_k_capacity = *capacity;
    f.total_count = *total;
    f.null_count = *nulls;
    return f;
}

#undef KORVU_BLOB_TRY

// Compact and pretty texts both follow record_decl, so a field added there appears in each.
std::string serialize_column_freq_summary(const ColumnFreqSummary& s) { return to_text(s); }
std::string serialize_column_freq_summary_pretty(const ColumnFreqSummary& s) { return to_json_text_pretty(encode(s)); }
std::string serialize_column_sketch_summary(const ColumnSketchSummary& s) { return to_text(s); }
std::string serialize_column_sketch_summary_pretty(const ColumnSketchSummary& s) {
    return to_json_text_pretty(encode(s));
}
std::string serialize_top_value(const TopValue& v) { return to_text(v); }
std::string serialize_top_value_pretty(const TopValue& v) { return to_json_text_pretty(encode(v)); }

}  // namespace korvu::records
