#include "query_engine/duckdb/convert.hpp"

#include <fmt/format.h>

#include "app/util/temporal_text.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace korvu::duck {
namespace {

struct TypeDeleter {
    void operator()(duckdb_logical_type t) const { duckdb_destroy_logical_type(&t); }
};
using TypePtr = std::unique_ptr<std::remove_pointer_t<duckdb_logical_type>, TypeDeleter>;

std::string child_name(duckdb_logical_type t, idx_t i, bool is_union) {
    char* raw = is_union ? duckdb_union_type_member_name(t, i) : duckdb_struct_type_child_name(t, i);
    std::string name = raw ? raw : "";
    duckdb_free(raw);
    return name;
}

std::string field_list(duckdb_logical_type type, bool is_union) {
    idx_t n = is_union ? duckdb_union_type_member_count(type) : duckdb_struct_type_child_count(type);
    std::string out;
    for (idx_t i = 0; i < n; ++i) {
        TypePtr child(is_union ? duckdb_union_type_member_type(type, i) : duckdb_struct_type_child_type(type, i));
        if (i) out += ", ";
        out += child_name(type, i, is_union) + ": " + arrow_type_name(child.get());
    }
    return out;
}

double round_f64(double v) {
    double scaled = v * 10000.0;
    if (!std::isfinite(scaled)) return std::numeric_limits<double>::quiet_NaN();
    return std::round(scaled) / 10000.0;
}

float round_f32(float v) {
    float scaled = v * 100.0f;
    if (!std::isfinite(scaled)) return std::numeric_limits<float>::quiet_NaN();
    return std::roundf(scaled) / 100.0f;
}

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A 128-bit integer as an exact JSON integer where it fits 64 bits, else as a double.
Json hugeint_json(uint64_t lower, int64_t upper) {
    if (upper == 0) return Json(lower);
    if (upper == -1 && lower >= (uint64_t(1) << 63)) return Json(static_cast<int64_t>(lower));
    return Json(static_cast<double>(upper) * 18446744073709551616.0 + static_cast<double>(lower));
}

double pow10(int scale) {
    double p = 1;
    for (int i = 0; i < scale; ++i) p *= 10;
    return p;
}

std::string string_at(void* data, idx_t row) {
    auto* s = static_cast<duckdb_string_t*>(data) + row;
    return std::string(duckdb_string_t_data(s), duckdb_string_t_length(*s));
}

using CellFn = Json (*)(void* data, idx_t row, duckdb_logical_type type);

struct ColumnReader {
    duckdb_type id = DUCKDB_TYPE_INVALID;
    duckdb_logical_type type = nullptr;
    void* data = nullptr;
    uint64_t* validity = nullptr;
    bool all_null = false;
    std::string unsupported;  //!< set when the column's cells are "Unsupported type" texts
    int scale = 0;
    duckdb_type decimal_storage = DUCKDB_TYPE_INVALID;
};

template <class T>
void put_int(std::string& out, T v) {
    const fmt::format_int text(v);
    out.append(text.data(), text.size());
}

// Dates, times and UUIDs as their text, without quotes.
void append_text_cell(std::string& out, const ColumnReader& c, idx_t row) {
    void* d = c.data;
    switch (c.id) {
        case DUCKDB_TYPE_DATE: append_date_text(out, static_cast<int32_t*>(d)[row]); return;
        case DUCKDB_TYPE_TIME: append_time_text(out, static_cast<int64_t*>(d)[row]); return;
        case DUCKDB_TYPE_TIME_NS: append_time_ns_text(out, static_cast<int64_t*>(d)[row]); return;
        case DUCKDB_TYPE_TIME_TZ: {
            duckdb_time_tz_struct t = duckdb_from_time_tz(static_cast<duckdb_time_tz*>(d)[row]);
            const int64_t micros = ((int64_t(t.time.hour) * 60 + t.time.min) * 60 + t.time.sec) * 1'000'000 + t.time.micros;
            append_time_tz_text(out, micros, t.offset);
            return;
        }
        case DUCKDB_TYPE_TIMESTAMP: append_timestamp_text(out, static_cast<int64_t*>(d)[row], TimestampUnit::Micro); return;
        case DUCKDB_TYPE_TIMESTAMP_S: append_timestamp_text(out, static_cast<int64_t*>(d)[row], TimestampUnit::Second); return;
        case DUCKDB_TYPE_TIMESTAMP_MS: append_timestamp_text(out, static_cast<int64_t*>(d)[row], TimestampUnit::Milli); return;
        case DUCKDB_TYPE_TIMESTAMP_NS: append_timestamp_text(out, static_cast<int64_t*>(d)[row], TimestampUnit::Nano); return;
        case DUCKDB_TYPE_TIMESTAMP_TZ:
            append_timestamp_text(out, static_cast<int64_t*>(d)[row], TimestampUnit::Micro, true);
            return;
        case DUCKDB_TYPE_UUID: {
            // Hugeint with the top bit flipped so that the order matches the text order.
            auto h = static_cast<duckdb_hugeint*>(d)[row];
            uint64_t hi = static_cast<uint64_t>(h.upper) ^ (uint64_t(1) << 63);
            uint64_t lo = h.lower;
            char hex[33];
            fmt::format_to_n(hex, sizeof hex, "{:016x}{:016x}", hi, lo);
            out.append(hex, 8).append(1, '-').append(hex + 8, 4).append(1, '-').append(hex + 12, 4);
            out.append(1, '-').append(hex + 16, 4).append(1, '-').append(hex + 20, 12);
            return;
        }
        default: return;
    }
}

Json cell(const ColumnReader& c, idx_t row) {
    void* d = c.data;
    switch (c.id) {
        case DUCKDB_TYPE_BOOLEAN: return Json(static_cast<bool*>(d)[row]);
        case DUCKDB_TYPE_TINYINT: return Json(static_cast<int64_t>(static_cast<int8_t*>(d)[row]));
        case DUCKDB_TYPE_SMALLINT: return Json(static_cast<int64_t>(static_cast<int16_t*>(d)[row]));
        case DUCKDB_TYPE_INTEGER: return Json(static_cast<int64_t>(static_cast<int32_t*>(d)[row]));
        case DUCKDB_TYPE_BIGINT: return Json(static_cast<int64_t*>(d)[row]);
        case DUCKDB_TYPE_UTINYINT: return Json(static_cast<uint64_t>(static_cast<uint8_t*>(d)[row]));
        case DUCKDB_TYPE_USMALLINT: return Json(static_cast<uint64_t>(static_cast<uint16_t*>(d)[row]));
        case DUCKDB_TYPE_UINTEGER: return Json(static_cast<uint64_t>(static_cast<uint32_t*>(d)[row]));
        case DUCKDB_TYPE_UBIGINT: return Json(static_cast<uint64_t*>(d)[row]);
        case DUCKDB_TYPE_FLOAT: {
            float r = round_f32(static_cast<float*>(d)[row]);
            return finite_or_null(static_cast<double>(r));
        }
        case DUCKDB_TYPE_DOUBLE: return finite_or_null(round_f64(static_cast<double*>(d)[row]));
        case DUCKDB_TYPE_HUGEINT: {
            auto h = static_cast<duckdb_hugeint*>(d)[row];
            return hugeint_json(h.lower, h.upper);
        }
        case DUCKDB_TYPE_UHUGEINT: {
            auto h = static_cast<duckdb_uhugeint*>(d)[row];
            if (h.upper == 0) return Json(h.lower);
            return Json(static_cast<double>(h.upper) * 18446744073709551616.0 + static_cast<double>(h.lower));
        }
        case DUCKDB_TYPE_DECIMAL: {
            double raw = 0;
            switch (c.decimal_storage) {
                case DUCKDB_TYPE_SMALLINT: raw = static_cast<int16_t*>(d)[row]; break;
                case DUCKDB_TYPE_INTEGER: raw = static_cast<int32_t*>(d)[row]; break;
                case DUCKDB_TYPE_BIGINT: {
                    int64_t v = static_cast<int64_t*>(d)[row];
                    if (c.scale == 0) return Json(v);
                    raw = static_cast<double>(v);
                    break;
                }
                default: {
                    auto h = static_cast<duckdb_hugeint*>(d)[row];
                    if (c.scale == 0) return hugeint_json(h.lower, h.upper);
                    raw = static_cast<double>(h.upper) * 18446744073709551616.0 + static_cast<double>(h.lower);
                }
            }
            return finite_or_null(raw / pow10(c.scale));
        }
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_S:
        case DUCKDB_TYPE_TIMESTAMP_MS:
        case DUCKDB_TYPE_TIMESTAMP_NS:
        case DUCKDB_TYPE_TIMESTAMP_TZ:
        case DUCKDB_TYPE_DATE:
        case DUCKDB_TYPE_TIME:
        case DUCKDB_TYPE_TIME_NS:
        case DUCKDB_TYPE_TIME_TZ:
        case DUCKDB_TYPE_UUID: {
            std::string text;
            append_text_cell(text, c, row);
            return Json(std::move(text));
        }
        case DUCKDB_TYPE_VARCHAR: return Json(string_at(d, row));
        default: return Json(c.unsupported);
    }
}

// The same cell written straight as JSON text, byte for byte what
// to_json_text writes for cell(c, row).
void write_cell(std::string& out, const ColumnReader& c, idx_t row) {
    void* d = c.data;
    switch (c.id) {
        case DUCKDB_TYPE_BOOLEAN:
            if (static_cast<bool*>(d)[row]) out.append("true", 4);
            else out.append("false", 5);
            return;
        case DUCKDB_TYPE_TINYINT: put_int(out, static_cast<int8_t*>(d)[row]); return;
        case DUCKDB_TYPE_SMALLINT: put_int(out, static_cast<int16_t*>(d)[row]); return;
        case DUCKDB_TYPE_INTEGER: put_int(out, static_cast<int32_t*>(d)[row]); return;
        case DUCKDB_TYPE_BIGINT: put_int(out, static_cast<int64_t*>(d)[row]); return;
        case DUCKDB_TYPE_UTINYINT: put_int(out, static_cast<uint8_t*>(d)[row]); return;
        case DUCKDB_TYPE_USMALLINT: put_int(out, static_cast<uint16_t*>(d)[row]); return;
        case DUCKDB_TYPE_UINTEGER: put_int(out, static_cast<uint32_t*>(d)[row]); return;
        case DUCKDB_TYPE_UBIGINT: put_int(out, static_cast<uint64_t*>(d)[row]); return;
        case DUCKDB_TYPE_DOUBLE: append_json_number(out, round_f64(static_cast<double*>(d)[row])); return;
        case DUCKDB_TYPE_FLOAT: append_json_number(out, static_cast<double>(round_f32(static_cast<float*>(d)[row]))); return;
        case DUCKDB_TYPE_DECIMAL:
            if (c.scale > 0) {
                double raw = 0;
                switch (c.decimal_storage) {
                    case DUCKDB_TYPE_SMALLINT: raw = static_cast<int16_t*>(d)[row]; break;
                    case DUCKDB_TYPE_INTEGER: raw = static_cast<int32_t*>(d)[row]; break;
                    case DUCKDB_TYPE_BIGINT: raw = static_cast<double>(static_cast<int64_t*>(d)[row]); break;
                    default: {
                        auto h = static_cast<duckdb_hugeint*>(d)[row];
                        raw = static_cast<double>(h.upper) * 18446744073709551616.0 + static_cast<double>(h.lower);
                    }
                }
                append_json_number(out, raw / pow10(c.scale));  // null when not finite, as finite_or_null
                return;
            }
            append_json_value(out, cell(c, row));
            return;
        case DUCKDB_TYPE_VARCHAR: {
            auto* s = static_cast<duckdb_string_t*>(d) + row;
            append_json_string(out, std::string_view(duckdb_string_t_data(s), duckdb_string_t_length(*s)));
            return;
        }
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_S:
        case DUCKDB_TYPE_TIMESTAMP_MS:
        case DUCKDB_TYPE_TIMESTAMP_NS:
        case DUCKDB_TYPE_TIMESTAMP_TZ:
        case DUCKDB_TYPE_DATE:
        case DUCKDB_TYPE_TIME:
        case DUCKDB_TYPE_TIME_NS:
        case DUCKDB_TYPE_TIME_TZ:
        case DUCKDB_TYPE_UUID:
            // These texts hold only ASCII digits, letters and punctuation.
            out += '"';
            append_text_cell(out, c, row);
            out += '"';
            return;
        default: append_json_value(out, cell(c, row)); return;
    }
}

bool supported(duckdb_type id, const ConvertOptions& options) {
    switch (id) {
        case DUCKDB_TYPE_UTINYINT:
        case DUCKDB_TYPE_USMALLINT:
        case DUCKDB_TYPE_UINTEGER:
        case DUCKDB_TYPE_UBIGINT:
        case DUCKDB_TYPE_UHUGEINT: return !options.unsigned_as_unsupported;
        case DUCKDB_TYPE_BOOLEAN:
        case DUCKDB_TYPE_TINYINT:
        case DUCKDB_TYPE_SMALLINT:
        case DUCKDB_TYPE_INTEGER:
        case DUCKDB_TYPE_BIGINT:
        case DUCKDB_TYPE_FLOAT:
        case DUCKDB_TYPE_DOUBLE:
        case DUCKDB_TYPE_HUGEINT:
        case DUCKDB_TYPE_DECIMAL:
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_S:
        case DUCKDB_TYPE_TIMESTAMP_MS:
        case DUCKDB_TYPE_TIMESTAMP_NS:
        case DUCKDB_TYPE_TIMESTAMP_TZ:
        case DUCKDB_TYPE_DATE:
        case DUCKDB_TYPE_TIME:
        case DUCKDB_TYPE_TIME_NS:
        case DUCKDB_TYPE_TIME_TZ:
        case DUCKDB_TYPE_VARCHAR:
        case DUCKDB_TYPE_UUID: return true;
        default: return false;
    }
}

}  // namespace

std::string arrow_type_name(duckdb_logical_type type) {
    duckdb_type id = duckdb_get_type_id(type);
    switch (id) {
        case DUCKDB_TYPE_SQLNULL: return "Null";
        case DUCKDB_TYPE_BOOLEAN: return "Boolean";
        case DUCKDB_TYPE_TINYINT: return "Int8";
        case DUCKDB_TYPE_SMALLINT: return "Int16";
        case DUCKDB_TYPE_INTEGER: return "Int32";
        case DUCKDB_TYPE_BIGINT: return "Int64";
        case DUCKDB_TYPE_UTINYINT: return "UInt8";
        case DUCKDB_TYPE_USMALLINT: return "UInt16";
        case DUCKDB_TYPE_UINTEGER: return "UInt32";
        case DUCKDB_TYPE_UBIGINT: return "UInt64";
        case DUCKDB_TYPE_HUGEINT: return "Decimal128(38, 0)";
        case DUCKDB_TYPE_UHUGEINT: return "Decimal128(38, 0)";
        case DUCKDB_TYPE_FLOAT: return "Float32";
        case DUCKDB_TYPE_DOUBLE: return "Float64";
        case DUCKDB_TYPE_DECIMAL:
            return fmt::format("Decimal128({}, {})", duckdb_decimal_width(type), duckdb_decimal_scale(type));
        case DUCKDB_TYPE_TIMESTAMP: return "Timestamp(Microsecond, None)";
        case DUCKDB_TYPE_TIMESTAMP_S: return "Timestamp(Second, None)";
        case DUCKDB_TYPE_TIMESTAMP_MS: return "Timestamp(Millisecond, None)";
        case DUCKDB_TYPE_TIMESTAMP_NS: return "Timestamp(Nanosecond, None)";
        case DUCKDB_TYPE_TIMESTAMP_TZ: return "Timestamp(Microsecond, Some(\"UTC\"))";
        case DUCKDB_TYPE_DATE: return "Date32";
        case DUCKDB_TYPE_TIME: return "Time64(Microsecond)";
        case DUCKDB_TYPE_TIME_NS: return "Time64(Nanosecond)";
        case DUCKDB_TYPE_TIME_TZ: return "Time64(Microsecond)";
        case DUCKDB_TYPE_INTERVAL: return "Interval(MonthDayNano)";
        case DUCKDB_TYPE_VARCHAR: return "Utf8";
        case DUCKDB_TYPE_UUID: return "Utf8";
        case DUCKDB_TYPE_BLOB: return "Binary";
        case DUCKDB_TYPE_BIT: return "Binary";
        case DUCKDB_TYPE_ENUM: {
            duckdb_type storage = duckdb_enum_internal_type(type);
            const char* key = storage == DUCKDB_TYPE_UTINYINT ? "UInt8" : storage == DUCKDB_TYPE_USMALLINT ? "UInt16" : "UInt32";
            return fmt::format("Dictionary({}, Utf8)", key);
        }
        case DUCKDB_TYPE_LIST: {
            TypePtr child(duckdb_list_type_child_type(type));
            return fmt::format("List({})", arrow_type_name(child.get()));
        }
        case DUCKDB_TYPE_ARRAY: {
            TypePtr child(duckdb_array_type_child_type(type));
            return fmt::format("FixedSizeList({}, {})", arrow_type_name(child.get()), duckdb_array_type_array_size(type));
        }
        case DUCKDB_TYPE_STRUCT: return fmt::format("Struct({})", field_list(type, false));
        case DUCKDB_TYPE_UNION: return fmt::format("Union({})", field_list(type, true));
        case DUCKDB_TYPE_MAP: {
            TypePtr key(duckdb_map_type_key_type(type));
            TypePtr value(duckdb_map_type_value_type(type));
            return fmt::format("Map({}, {})", arrow_type_name(key.get()), arrow_type_name(value.get()));
        }
        default: {
            char* text = duckdb_logical_type_get_alias(type);
            std::string name = text ? text : fmt::format("Unknown({})", static_cast<int>(id));
            duckdb_free(text);
            return name;
        }
    }
}

namespace {

// The readers of one chunk's columns; `types` keeps their logical types alive.
std::vector<ColumnReader> column_readers(duckdb_data_chunk chunk, const ConvertOptions& options,
                                         std::vector<TypePtr>& types) {
    idx_t ncols = duckdb_data_chunk_get_column_count(chunk);
    std::vector<ColumnReader> cols(ncols);
    types.clear();
    types.reserve(ncols);
    for (idx_t c = 0; c < ncols; ++c) {
        duckdb_vector vec = duckdb_data_chunk_get_vector(chunk, c);
        types.emplace_back(duckdb_vector_get_column_type(vec));
        auto& r = cols[c];
        r.type = types.back().get();
        r.id = duckdb_get_type_id(r.type);
        r.data = duckdb_vector_get_data(vec);
        r.validity = duckdb_vector_get_validity(vec);
        r.all_null = r.id == DUCKDB_TYPE_SQLNULL;
        if (r.id == DUCKDB_TYPE_DECIMAL) {
            r.scale = duckdb_decimal_scale(r.type);
            r.decimal_storage = duckdb_decimal_internal_type(r.type);
        }
        if (!supported(r.id, options)) {
            r.id = DUCKDB_TYPE_INVALID;
            r.unsupported = "Unsupported type: " + arrow_type_name(r.type);
        }
    }
    return cols;
}

bool is_null(const ColumnReader& c, idx_t row) {
    return c.all_null || (c.validity && !duckdb_validity_row_is_valid(c.validity, row));
}

std::vector<std::string> result_columns(duckdb_result& result) {
    std::vector<std::string> names;
    idx_t n = duckdb_column_count(&result);
    names.reserve(n);
    for (idx_t i = 0; i < n; ++i) names.emplace_back(duckdb_column_name(&result, i));
    return names;
}

struct ChunkGuard {
    duckdb_data_chunk c = nullptr;
    ~ChunkGuard() {
        if (c) duckdb_destroy_data_chunk(&c);
    }
};

}  // namespace

void append_chunk(duckdb_data_chunk chunk, QueryResult& out, const ConvertOptions& options) {
    std::vector<TypePtr> types;
    const auto cols = column_readers(chunk, options, types);
    const idx_t nrows = duckdb_data_chunk_get_size(chunk);
    out.row_count += nrows;
    // No reserve here: reserving exactly one more chunk each time would move
    // every row once per chunk; the vector's own growth keeps appends linear.
    for (idx_t row = 0; row < nrows; ++row) {
        std::vector<Json> values;
        values.reserve(cols.size());
        for (const auto& c : cols) {
            if (is_null(c, row)) values.emplace_back(nullptr);
            else values.push_back(cell(c, row));
        }
        out.rows.push_back(std::move(values));
    }
}

void append_result(duckdb_result& result, QueryResult& out, const ConvertOptions& options) {
    bool first = out.columns.empty() && out.rows.empty();
    while (true) {
        ChunkGuard chunk{duckdb_fetch_chunk(result)};
        if (!chunk.c) break;
        if (first) {
            out.columns = result_columns(result);
            first = false;
        }
        append_chunk(chunk.c, out, options);
    }
}

bool write_capped(duckdb_result& result, CappedAnswerWriter& writer, const ConvertOptions& options,
                  const std::function<bool()>& stopped) {
    std::vector<TypePtr> types;
    bool first_chunk = true;
    while (!writer.full()) {
        if (stopped && stopped()) return false;
        ChunkGuard chunk{duckdb_fetch_chunk(result)};
        if (!chunk.c) break;
        // As append_result: a result that delivers no chunk answers no columns.
        if (!writer.has_columns()) writer.columns(result_columns(result));
        const auto cols = column_readers(chunk.c, options, types);
        const idx_t nrows = duckdb_data_chunk_get_size(chunk.c);
        const std::size_t before = writer.out().size();
        for (idx_t row = 0; row < nrows; ++row) {
            if (!writer.begin_row()) break;
            auto& out = writer.out();
            for (std::size_t i = 0; i < cols.size(); ++i) {
                if (i) out += ',';
                if (is_null(cols[i], row)) out.append("null", 4);
                else write_cell(out, cols[i], row);
            }
            if (!writer.end_row()) break;
        }
        // A first chunk that came full announces a long answer: room for what
        // the caps let through, estimated from it, saves copying the text as
        // it grows.
        if (first_chunk && nrows >= duckdb_vector_size()) writer.reserve_for(writer.out().size() - before, nrows);
        first_chunk = false;
    }
    return !(stopped && stopped());
}

}  // namespace korvu::duck
