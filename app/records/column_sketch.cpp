#include "app/records/column_sketch.hpp"

#include "app/records/json_writer.hpp"

namespace korvu::records {

namespace {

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
    explicit BlobReader(std::string_view in) : in_(in) {}
    Decoded<std::uint64_t> u64() { return integer<std::uint64_t>(8); }
    Decoded<std::uint32_t> u32() { return integer<std::uint32_t>(4); }
    Decoded<std::string> text() {
        auto n = u64();
        if (!n) return std::unexpected(n.error());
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
        for (std::size_t i = n; i-- > 0;) v = static_cast<T>((v << 8) | static_cast<unsigned char>(in_[i]));
        in_.remove_prefix(n);
        return v;
    }
    std::string_view in_;
};

}  // namespace

ColumnFreq new_column_freq_sketch(std::string column, std::optional<std::string> data_type, std::uint64_t top_k) {
    ColumnFreq f;
    f.column = std::move(column);
    f.data_type = std::move(data_type);
    f.top_k_capacity = top_k == 0 ? 1 : top_k;
    f.cms.assign(kCountMinCounters, 0);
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
    s.hll.write(out);
    put_u64(out, s.null_count);
    put_u64(out, s.total_count);
    return out;
}

std::string serialize_column_freq_blob(const ColumnFreq& f) {
    std::string out;
    out.reserve(f.cms.size() * 4 + 64);
    put_text(out, f.column);
    put_optional_text(out, f.data_type);
    put_u64(out, f.cms.size());
    for (auto c : f.cms) put_u32(out, c);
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
    if (*counters > r.rest().size() / 4) return std::unexpected(std::string("sketch blob truncated"));
    f.cms.reserve(static_cast<std::size_t>(*counters));
    for (std::uint64_t i = 0; i < *counters; ++i) {
        KORVU_BLOB_TRY(c, r.u32());
        f.cms.push_back(*c);
    }
    KORVU_BLOB_TRY(hitters, r.u64());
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

std::string serialize_column_freq_summary(const ColumnFreqSummary& s) { return to_text(s); }
std::string serialize_column_freq_summary_pretty(const ColumnFreqSummary& s) { return to_json_text_pretty(encode(s)); }
std::string serialize_column_sketch_summary(const ColumnSketchSummary& s) { return to_text(s); }
std::string serialize_column_sketch_summary_pretty(const ColumnSketchSummary& s) {
    return to_json_text_pretty(encode(s));
}
std::string serialize_top_value(const TopValue& v) { return to_text(v); }
std::string serialize_top_value_pretty(const TopValue& v) { return to_json_text_pretty(encode(v)); }

}  // namespace korvu::records
