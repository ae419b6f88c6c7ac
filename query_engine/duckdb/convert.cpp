/*
 * Turns DuckDB result chunks into JSON by two routes that have to agree: one builds a Json value
 * for each cell, the other writes the same cells as text straight into a capped answer until a cap
 * is met. Both start from column readers, set up anew for each chunk, which borrow the chunk's
 * memory and are valid only while the chunk and its list of types live. The capped route then
 * picks one write function per column with an upper size, and these sizes make up the raw room
 * requested for a row. Types without a conversion become an "Unsupported type" text on both
 * routes.
 */
#include "query_engine/duckdb/convert.hpp"

#include <fmt/format.h>

#include "common/temporal_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <algorithm>
#include <string_view>

namespace korvu::duck {
namespace {

// Logical types obtained from the C API belong to the caller. The destroy call wants the handle's
// address, which the by-value parameter supplies.
struct TypeDeleter {
    void operator()(duckdb_logical_type t) const { duckdb_destroy_logical_type(&t); }
};
using TypePtr = std::unique_ptr<std::remove_pointer_t<duckdb_logical_type>, TypeDeleter>;

// DuckDB allocates the name, so it is copied and then released with duckdb_free. A missing name
// becomes the empty string.
std::string child_name(duckdb_logical_type t, idx_t i, bool is_union) {
    char* raw = is_union ? duckdb_union_type_member_name(t, i) : duckdb_struct_type_child_name(t, i);
    std::string name = raw ? raw : "";
    duckdb_free(raw);
    return name;
}

// A struct of a INTEGER and b VARCHAR gives "a: Int32, b: Utf8". Nested members recurse through
// arrow_type_name, and each child type is destroyed at the end of its turn.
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

// A FLOAT as the double its shortest text reads as: 0.1f comes back 0.1, not
// the 0.100000001490116... that widening the bits gives.
double float_value(float v) {
    // NaN and both infinities leave as NaN, which finite_or_null turns into a JSON null.
    if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
    char buf[32];
    // Without a precision argument to_chars writes the shortest text that reads back to the same
    // float; 32 bytes are more than such a text needs.
    auto written = std::to_chars(buf, buf + sizeof buf, v);
    double out = 0;
    std::from_chars(buf, written.ptr, out);
    return out;
}

// JSON has no spelling for NaN or infinity, so they become null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A 128-bit integer as an exact JSON integer where it fits 64 bits, else as a double.
Json hugeint_json(uint64_t lower, int64_t upper) {
    // The value is upper * 2^64 + lower, so an upper half of 0 means it fits an unsigned 64-bit
    // integer.
    if (upper == 0) return Json(lower);
    // Negative values that fit int64 have an upper half of -1 and the top bit of lower set: -1 is
    // stored as upper -1, lower 2^64 - 1, and the cast gives -1 back. With that bit clear the
    // value lies below -2^63 and goes on to the double.
    if (upper == -1 && lower >= (uint64_t(1) << 63)) return Json(static_cast<int64_t>(lower));
    return Json(static_cast<double>(upper) * 18446744073709551616.0 + static_cast<double>(lower));
}

// magnitude / 10^scale, negated when `negative`, rounded once to the nearest
// double: the quotient is formed exactly as decimal text and read back, so a
// value of 10^15 or more does not pick up a second rounding from the division.
double exact_decimal(bool negative, unsigned __int128 magnitude, int scale) {
    // Both operands exact: IEEE division then rounds the true quotient once.
    constexpr unsigned __int128 kExactInDouble = static_cast<unsigned __int128>(1) << 53;
    // 10^22 is the largest power of ten a double holds exactly, which is why the table and the
    // test on scale both stop there.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Magnitudes below 2^53 are exact as doubles too. For 12345 and scale 2 the single division
    // 12345 / 100 gives the double nearest to 123.45.
    if (magnitude < kExactInDouble && scale >= 0 && scale <= 22) {
        const double q = static_cast<double>(static_cast<uint64_t>(magnitude)) / kPowers[scale];
        return negative ? -q : q;
    }
    // A 128-bit magnitude has at most 39 digits. They come out last digit first and are copied to
    // the text in reverse; the do loop makes sure that zero still yields one digit.
    char digits[48];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    char text[96];
    int len = 0;
    if (negative) text[len++] = '-';
    for (int i = n - 1; i >= 0; --i) text[len++] = digits[i];
    // The scale goes in as an exponent, so no division takes place: 12345678901234567890 with
    // scale 4 is read back from "12345678901234567890e-4" and rounded once.
    if (scale > 0) {
        len += std::snprintf(text + len, sizeof text - static_cast<std::size_t>(len), "e-%d", scale);
    }
    double out = 0;
    std::from_chars(text, text + len, out);
    return out;
}

double decimal_from_int64(int64_t v, int scale) {
    const bool negative = v < 0;
    // The negation is done in unsigned arithmetic because -2^63 has no positive int64 counterpart;
    // here it yields 2^63 as it should.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return exact_decimal(negative, magnitude, scale);
}

double decimal_from_hugeint(duckdb_hugeint h, int scale) {
    // The halves are joined as unsigned bits and only then read as signed, so an upper half of -1
    // brings the sign with it.
    const auto value = static_cast<__int128>((static_cast<unsigned __int128>(static_cast<uint64_t>(h.upper)) << 64) |
                                             h.lower);
    const bool negative = value < 0;
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value)
                 : static_cast<unsigned __int128>(value);
    return exact_decimal(negative, magnitude, scale);
}

// The pointer has to stay on the vector's own slot: DuckDB keeps short strings inside the slot,
// and a view taken from a local copy would point at memory that is gone on return. The view lasts
// as long as the chunk.
std::string_view string_view_at(void* data, idx_t row) {
    auto* s = static_cast<duckdb_string_t*>(data) + row;
    return {duckdb_string_t_data(s), duckdb_string_t_length(*s)};
}

std::string string_at(void* data, idx_t row) { return std::string(string_view_at(data, row)); }

using CellFn = Json (*)(void* data, idx_t row, duckdb_logical_type type);

// What both routes need to read one column of one chunk. The type, data and validity pointers are
// borrowed; nothing here frees them.
struct ColumnReader {
    duckdb_type id = DUCKDB_TYPE_INVALID;
    duckdb_logical_type type = nullptr;
    void* data = nullptr;
    // Null when the column has no missing values in this chunk; is_null tests for that before
    // looking at a bit.
    uint64_t* validity = nullptr;
    bool all_null = false;
    std::string unsupported;  //!< set when the column's cells are "Unsupported type" texts
    int scale = 0;
    // The integer type DuckDB holds the decimals in. It decides the element width by which data is
    // indexed.
    duckdb_type decimal_storage = DUCKDB_TYPE_INVALID;
    // The capped writer's: see choose_writer.
    char* (*write)(char* at, const ColumnReader& c, idx_t row) = nullptr;
    // The most bytes one cell may take. The writers do not check their room, so a writer that can
    // produce more needs a larger bound here.
    std::size_t bound = 0;
    // The unsupported text already quoted and escaped, so that each row only copies it.
    std::string unsupported_json;
};

// Dates, times and UUIDs as their text, without quotes.
void append_text_cell(std::string& out, const ColumnReader& c, idx_t row) {
    void* d = c.data;
    switch (c.id) {
        case DUCKDB_TYPE_DATE: append_date_text(out, static_cast<int32_t*>(d)[row]); return;
        case DUCKDB_TYPE_TIME: append_time_text(out, static_cast<int64_t*>(d)[row]); return;
        case DUCKDB_TYPE_TIME_NS: append_time_ns_text(out, static_cast<int64_t*>(d)[row]); return;
        case DUCKDB_TYPE_TIME_TZ: {
            duckdb_time_tz_struct t = duckdb_from_time_tz(static_cast<duckdb_time_tz*>(d)[row]);
            // Microseconds since midnight: 01:02:03.5 gives 3723 * 1,000,000 + 500,000 =
            // 3,723,500,000. The cast to int64 comes first because that product does not fit 32
            // bits.
            const int64_t micros = ((int64_t(t.time.hour) * 60 + t.time.min) * 60 + t.time.sec) * 1'000'000 + t.time.micros;
            append_time_tz_text(out, micros, t.offset);
            return;
        }
        case DUCKDB_TYPE_TIMESTAMP: append_timestamp_text(out, static_cast<int64_t*>(d)[row], TimestampUnit::Micro); return;
        // The stored integer counts in the column's own unit, so each timestamp type has to name
        // its unit; a wrong one would shift the date by a factor of a thousand or more.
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
            // Each half is padded to 16 digits, so leading zeros survive and the cuts below at 8,
            // 12, 16 and 20 fall in the right places. The buffer gets no terminator; the appends
            // go by length.
            fmt::format_to_n(hex, sizeof hex, "{:016x}{:016x}", hi, lo);
            out.append(hex, 8).append(1, '-').append(hex + 8, 4).append(1, '-').append(hex + 12, 4);
            out.append(1, '-').append(hex + 16, 4).append(1, '-').append(hex + 20, 12);
            return;
        }
        default: return;
    }
}

// Callers test is_null first, since the slot of a missing value holds nothing meaningful. The id
// must agree with the width of the data, as the casts rely on it alone.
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
        case DUCKDB_TYPE_FLOAT: return finite_or_null(float_value(static_cast<float*>(d)[row]));
        case DUCKDB_TYPE_DOUBLE: return finite_or_null(static_cast<double*>(d)[row]);
        case DUCKDB_TYPE_HUGEINT: {
            auto h = static_cast<duckdb_hugeint*>(d)[row];
            return hugeint_json(h.lower, h.upper);
        }
        case DUCKDB_TYPE_UHUGEINT: {
            auto h = static_cast<duckdb_uhugeint*>(d)[row];
            // As for the signed type, but the upper half is unsigned here, so there is no negative
            // case.
            if (h.upper == 0) return Json(h.lower);
            return Json(static_cast<double>(h.upper) * 18446744073709551616.0 + static_cast<double>(h.lower));
        }
        case DUCKDB_TYPE_DECIMAL: {
            // A decimal is stored as value * 10^scale in an integer whose width follows the
            // precision: 12.34 as DECIMAL(4,2) is the 16-bit integer 1234 with scale 2.
            switch (c.decimal_storage) {
                case DUCKDB_TYPE_SMALLINT: return finite_or_null(decimal_from_int64(static_cast<int16_t*>(d)[row], c.scale));
                case DUCKDB_TYPE_INTEGER: return finite_or_null(decimal_from_int64(static_cast<int32_t*>(d)[row], c.scale));
                case DUCKDB_TYPE_BIGINT: {
                    int64_t v = static_cast<int64_t*>(d)[row];
                    // Without fraction digits the stored integer is the value, and large ones keep
                    // digits that a double would lose.
                    if (c.scale == 0) return Json(v);
                    return finite_or_null(decimal_from_int64(v, c.scale));
                }
                default: {
                    auto h = static_cast<duckdb_hugeint*>(d)[row];
                    if (c.scale == 0) return hugeint_json(h.lower, h.upper);
                    return finite_or_null(decimal_from_hugeint(h, c.scale));
                }
            }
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
        // column_readers gave such a column an invalid id and its text, so each cell that is not
        // null repeats that text.
        default: return Json(c.unsupported);
    }
}

// The same cells written straight as JSON text at a raw cursor, byte for
// byte what to_json_text writes for cell(c, row). Each column's writer is
// picked once per chunk; `bound` is the room one of its cells may need.
using CellWriter = char* (*)(char* at, const ColumnReader& c, idx_t row);

// Copies without a check of the room and answers the new cursor, as each cell writer does; the
// room was sized from the bounds beforehand.
char* put_bytes(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

template <class T>
char* write_int(char* p, const ColumnReader& c, idx_t row) {
    // The longest 64-bit integer takes 20 characters, sign included, so 24 is enough for each T.
    // to_chars treats int8_t as a number, not as a character.
    return std::to_chars(p, p + 24, static_cast<const T*>(c.data)[row]).ptr;
}

char* write_bool(char* p, const ColumnReader& c, idx_t row) {
    return static_cast<const bool*>(c.data)[row] ? put_bytes(p, "true") : put_bytes(p, "false");
}

// Powers up to 10^15, so a scale of 15 is the last valid index; write_scaled refuses anything
// larger.
constexpr uint64_t kPow10[] = {1ULL,
                               10ULL,
                               100ULL,
                               1000ULL,
                               10000ULL,
                               100000ULL,
                               1000000ULL,
                               10000000ULL,
                               100000000ULL,
                               1000000000ULL,
                               10000000000ULL,
                               100000000000ULL,
                               1000000000000ULL,
                               10000000000000ULL,
                               100000000000000ULL,
                               1000000000000000ULL};
constexpr uint64_t kExactDigits = kPow10[15];

// The number `magnitude` / 10^scale (negated when `negative`), written as
// append_json_number writes the double nearest to it, or nullptr when this
// shortcut does not hold. It holds below 10^15: the double nearest to a
// decimal of at most 15 significant digits reads back to that decimal and to
// no shorter one, so its shortest text is the decimal itself, trailing zeros
// dropped; and the exponent stays within the positional layout (-5..15).
char* write_scaled(char* p, bool negative, uint64_t magnitude, int scale) {
    // Zero is refused because it has no leading digit to count from; write_decimal_value handles
    // it earlier.
    if (magnitude == 0 || magnitude >= kExactDigits || scale < 0 || scale > 15) return nullptr;
    int ndigits = 1;
    while (ndigits < 16 && magnitude >= kPow10[ndigits]) ++ndigits;
    // This is the decimal exponent of the first digit. 123 with scale 7 gives 3 - 1 - 7 = -5 and
    // is written as 0.0000123; 12 with scale 7 gives -6 and is left to the general writer.
    if (ndigits - 1 - scale < -5) return nullptr;
    // All refusals lie above this line, so a nullptr means that nothing was written and the caller
    // can start again at the same cursor.
    if (negative) *p++ = '-';
    // 1234500 with scale 4 splits into whole 123 and fraction 4500, and ends as "123.45".
    const uint64_t whole = magnitude / kPow10[scale];
    uint64_t frac = magnitude % kPow10[scale];
    p = std::to_chars(p, p + 24, whole).ptr;
    *p++ = '.';
    // A whole value keeps one fraction digit, as a double does: 500 with scale 2 is "5.0".
    if (frac == 0) {
        *p++ = '0';
        return p;
    }
    // Counts the fraction digits still to write. 10500 with scale 4 has fraction 500; dropping two
    // zeros leaves 5 and a width of 2, so one zero is put in front and the text is "1.05". The
    // fraction is not zero here, so the loop ends.
    int width = scale;
    while (frac % 10 == 0) frac /= 10, --width;
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, frac).ptr;
    const int n = static_cast<int>(end - digits);
    std::memset(p, '0', static_cast<std::size_t>(width - n));
    p += width - n;
    return put_bytes(p, std::string_view(digits, static_cast<std::size_t>(n)));
}

char* write_double(char* p, const ColumnReader& c, idx_t row) {
    return write_json_number(p, static_cast<const double*>(c.data)[row]);
}

char* write_float(char* p, const ColumnReader& c, idx_t row) {
    // Goes through float_value as cell does; widening the float directly would print digits that
    // the other route does not have.
    return write_json_number(p, float_value(static_cast<const float*>(c.data)[row]));
}

// A decimal held in a 64-bit (or narrower) integer.
char* write_decimal_value(char* p, int64_t v, int scale) {
    const bool negative = v < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // Zero has a single spelling whatever the scale, and this is the one the double 0.0 gets.
    if (v == 0) return put_bytes(p, "0.0");
    if (char* end = write_scaled(p, negative, magnitude, scale)) return end;
    // Reached for 10^15 and above, for scales beyond 15 and for very small values. The cursor has
    // not moved, so the slower exact way writes from the same place.
    return write_json_number(p, exact_decimal(negative, magnitude, scale));
}

template <class T>
char* write_decimal(char* p, const ColumnReader& c, idx_t row) {
    return write_decimal_value(p, static_cast<const T*>(c.data)[row], c.scale);
}

char* write_decimal_huge(char* p, const ColumnReader& c, idx_t row) {
    auto h = static_cast<const duckdb_hugeint*>(c.data)[row];
    // Only a non-negative upper half leaves the double below exact.
    if (h.upper == 0 && h.lower < kExactDigits) return write_decimal_value(p, static_cast<int64_t>(h.lower), c.scale);
    // Negative values and those from 10^15 up take the full 128-bit conversion; the shortcut above
    // sees only a lower half that fits int64.
    return write_json_number(p, decimal_from_hugeint(h, c.scale));
}

char* write_string(char* p, const ColumnReader& c, idx_t row) { return write_json_string(p, string_view_at(c.data, row)); }

// The text writer is a template argument rather than a parameter, so each instance has the plain
// CellWriter signature that choose_writer stores.
template <char* (*Text)(char*, const ColumnReader&, idx_t)>
char* write_quoted(char* p, const ColumnReader& c, idx_t row) {
    // These texts hold only ASCII digits, letters and punctuation.
    *p++ = '"';
    p = Text(p, c, row);
    *p++ = '"';
    return p;
}

char* date_cell(char* p, const ColumnReader& c, idx_t row) {
    return write_date_text(p, static_cast<const int32_t*>(c.data)[row]);
}
char* time_cell(char* p, const ColumnReader& c, idx_t row) {
    return write_time_text(p, static_cast<const int64_t*>(c.data)[row]);
}
char* time_ns_cell(char* p, const ColumnReader& c, idx_t row) {
    return write_time_ns_text(p, static_cast<const int64_t*>(c.data)[row]);
}
char* time_tz_cell(char* p, const ColumnReader& c, idx_t row) {
    duckdb_time_tz_struct t = duckdb_from_time_tz(static_cast<const duckdb_time_tz*>(c.data)[row]);
    // The same sum as in append_text_cell. The two have to stay equal, or the routes would print
    // different times for one value.
    const int64_t micros = ((int64_t(t.time.hour) * 60 + t.time.min) * 60 + t.time.sec) * 1'000'000 + t.time.micros;
    return write_time_tz_text(p, micros, t.offset);
}
// Unit and zone flag are fixed at compile time for the same reason as in write_quoted: the result
// must fit a plain function pointer.
template <TimestampUnit Unit, bool Utc>
char* timestamp_cell(char* p, const ColumnReader& c, idx_t row) {
    return write_timestamp_text(p, static_cast<const int64_t*>(c.data)[row], Unit, Utc);
}
char* uuid_cell(char* p, const ColumnReader& c, idx_t row) {
    // Hugeint with the top bit flipped so that the order matches the text order.
    auto h = static_cast<const duckdb_hugeint*>(c.data)[row];
    // High half first, since the text starts with the most significant digit.
    const uint64_t halves[2] = {static_cast<uint64_t>(h.upper) ^ (uint64_t(1) << 63), h.lower};
    static constexpr char kHex[] = "0123456789abcdef";
    // Runs on across both halves, from 0 to 31, so the dash positions count from the start of the
    // whole text.
    int nibble = 0;
    for (uint64_t half : halves)
        for (int shift = 60; shift >= 0; shift -= 4, ++nibble) {
            if (nibble == 8 || nibble == 12 || nibble == 16 || nibble == 20) *p++ = '-';
            *p++ = kHex[(half >> shift) & 15];
        }
    return p;
}

// Cells with no shortcut of their own (wide integers, decimals of scale 0,
// unsupported types) go through the JSON value.
char* write_via_json(char* p, const ColumnReader& c, idx_t row) {
    // Builds a temporary string for each cell. choose_writer uses it for numbers only, which is
    // why the number bound is enough room.
    std::string text;
    append_json_value(text, cell(c, row));
    return put_bytes(p, text);
}

char* write_unsupported(char* p, const ColumnReader& c, idx_t) { return put_bytes(p, c.unsupported_json); }

// The writer of a column's cells and the room one cell may need; strings
// (bound 0) are measured cell by cell.
void choose_writer(ColumnReader& c) {
    // The 24 matches the limit write_int gives to to_chars, and the 2 added to the temporal bound
    // is for the quotes.
    constexpr std::size_t kNumber = kJsonNumberBound, kInt = 24, kText = kTemporalTextBound + 2;
    auto set = [&](CellWriter w, std::size_t bound) {
        c.write = w;
        c.bound = bound;
    };
    switch (c.id) {
        // Five bytes is the length of "false", the longer of the two texts.
        case DUCKDB_TYPE_BOOLEAN: return set(write_bool, 5);
        case DUCKDB_TYPE_TINYINT: return set(write_int<int8_t>, kInt);
        case DUCKDB_TYPE_SMALLINT: return set(write_int<int16_t>, kInt);
        case DUCKDB_TYPE_INTEGER: return set(write_int<int32_t>, kInt);
        case DUCKDB_TYPE_BIGINT: return set(write_int<int64_t>, kInt);
        case DUCKDB_TYPE_UTINYINT: return set(write_int<uint8_t>, kInt);
        case DUCKDB_TYPE_USMALLINT: return set(write_int<uint16_t>, kInt);
        case DUCKDB_TYPE_UINTEGER: return set(write_int<uint32_t>, kInt);
        case DUCKDB_TYPE_UBIGINT: return set(write_int<uint64_t>, kInt);
        case DUCKDB_TYPE_DOUBLE: return set(write_double, kNumber);
        case DUCKDB_TYPE_FLOAT: return set(write_float, kNumber);
        case DUCKDB_TYPE_DECIMAL:
            switch (c.decimal_storage) {
                // Decimals in 16 or 32 bits stay with the decimal writer even at scale 0, because
                // cell turns them into doubles: 5 is written "5.0" on both routes.
                case DUCKDB_TYPE_SMALLINT: return set(write_decimal<int16_t>, kNumber);
                case DUCKDB_TYPE_INTEGER: return set(write_decimal<int32_t>, kNumber);
                case DUCKDB_TYPE_BIGINT:
                    // Scale 0 is an exact integer.
                    return c.scale == 0 ? set(write_int<int64_t>, kInt) : set(write_decimal<int64_t>, kNumber);
                // Storage wider than 64 bits. At scale 0 it goes through cell, which decides
                // whether the value fits an exact integer.
                default: return c.scale == 0 ? set(write_via_json, kNumber) : set(write_decimal_huge, kNumber);
            }
        case DUCKDB_TYPE_HUGEINT:
        case DUCKDB_TYPE_UHUGEINT: return set(write_via_json, kNumber);
        case DUCKDB_TYPE_VARCHAR: return set(write_string, 0);
        case DUCKDB_TYPE_DATE: return set(write_quoted<date_cell>, kText);
        case DUCKDB_TYPE_TIME: return set(write_quoted<time_cell>, kText);
        case DUCKDB_TYPE_TIME_NS: return set(write_quoted<time_ns_cell>, kText);
        case DUCKDB_TYPE_TIME_TZ: return set(write_quoted<time_tz_cell>, kText);
        case DUCKDB_TYPE_TIMESTAMP: return set(write_quoted<timestamp_cell<TimestampUnit::Micro, false>>, kText);
        case DUCKDB_TYPE_TIMESTAMP_S: return set(write_quoted<timestamp_cell<TimestampUnit::Second, false>>, kText);
        case DUCKDB_TYPE_TIMESTAMP_MS: return set(write_quoted<timestamp_cell<TimestampUnit::Milli, false>>, kText);
        case DUCKDB_TYPE_TIMESTAMP_NS: return set(write_quoted<timestamp_cell<TimestampUnit::Nano, false>>, kText);
        case DUCKDB_TYPE_TIMESTAMP_TZ: return set(write_quoted<timestamp_cell<TimestampUnit::Micro, true>>, kText);
        // 32 hex digits, 4 dashes and 2 quotes.
        case DUCKDB_TYPE_UUID: return set(write_quoted<uuid_cell>, 38);
        default:
            c.unsupported_json.clear();
            append_json_string(c.unsupported_json, c.unsupported);
            // The bound is the exact length and includes the quotes, so it is never 0 and the
            // column is not taken for a string column.
            return set(write_unsupported, c.unsupported_json.size());
    }
}

// Decides which columns get real values. A type that returns true here needs a case in both cell
// and choose_writer, or its cells would be written as an empty text.
bool supported(duckdb_type id, const ConvertOptions& options) {
    switch (id) {
        case DUCKDB_TYPE_UTINYINT:
        case DUCKDB_TYPE_USMALLINT:
        case DUCKDB_TYPE_UINTEGER:
        case DUCKDB_TYPE_UBIGINT:
        // Callers can have unsigned columns reported as unsupported; signed ones, HUGEINT among
        // them, are not affected.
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

// Names a type in Arrow's spelling, chiefly for the "Unsupported type" text. Nested types recurse,
// so a list of DECIMAL(10,2) is "List(Decimal128(10, 2))"; that is why types with a conversion are
// named here as well.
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
            // The key type follows the integer DuckDB stores the enum in, so an enum held in one
            // byte is "Dictionary(UInt8, Utf8)".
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
            // The alias is null for a type without one, and the numeric id then stands in for the
            // name. The text is copied before it is freed.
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
    // Destroys the previous chunk's types, so readers made by an earlier call with the same list
    // must no longer be used.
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
        // Taken from the real id, before the line below that may replace it. An untyped NULL
        // column has no conversion, yet its cells are written as null and not as an unsupported
        // text.
        r.all_null = r.id == DUCKDB_TYPE_SQLNULL;
        if (r.id == DUCKDB_TYPE_DECIMAL) {
            r.scale = duckdb_decimal_scale(r.type);
            r.decimal_storage = duckdb_decimal_internal_type(r.type);
        }
        if (!supported(r.id, options)) {
            // The invalid id sends cell and choose_writer to their default branch, while type
            // keeps the real one for the message.
            r.id = DUCKDB_TYPE_INVALID;
            r.unsupported = "Unsupported type: " + arrow_type_name(r.type);
        }
    }
    return cols;
}

// A column without a validity mask has no nulls, so the mask is only read when there is one.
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

// Each fetched chunk belongs to the caller. The guard frees it at the end of a loop turn, also on
// an early return or an exception.
struct ChunkGuard {
    duckdb_data_chunk c = nullptr;
    ~ChunkGuard() {
        if (c) duckdb_destroy_data_chunk(&c);
    }
};

}  // namespace

void append_chunk(duckdb_data_chunk chunk, QueryResult& out, const ConvertOptions& options) {
    std::vector<TypePtr> types;
    // The readers hold bare handles into types, so types has to outlive them.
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
    // Only an answer that is still empty takes its header from this result; later results add rows
    // under the header already there.
    bool first = out.columns.empty() && out.rows.empty();
    while (true) {
        ChunkGuard chunk{duckdb_fetch_chunk(result)};
        // A null chunk marks the end of the result.
        if (!chunk.c) break;
        if (first) {
            out.columns = result_columns(result);
            first = false;
        }
        append_chunk(chunk.c, out, options);
    }
    // A query without rows has no chunk, yet its columns are known: an empty
    // answer keeps its header. Other statements (DDL) stay without columns.
    if (first && duckdb_result_statement_type(result) == DUCKDB_STATEMENT_TYPE_SELECT)
        out.columns = result_columns(result);
}

// False means the caller asked to stop. Meeting a cap is no failure: it returns true, and the
// writer records the truncation.
bool write_capped(duckdb_result& result, CappedAnswerWriter& writer, const ConvertOptions& options,
                  const std::function<bool()>& stopped) {
    std::vector<TypePtr> types;
    bool first_chunk = true;
    // Tested before the fetch, so once a cap is met no further chunk is produced.
    while (!writer.full()) {
        // Asked once per chunk and not per row, so a stop takes effect after the current chunk at
        // the latest.
        if (stopped && stopped()) return false;
        ChunkGuard chunk{duckdb_fetch_chunk(result)};
        if (!chunk.c) break;
        if (!writer.has_columns()) writer.columns(result_columns(result));
        auto cols = column_readers(chunk.c, options, types);
        const idx_t nrows = duckdb_data_chunk_get_size(chunk.c);
        // Taken after the head is written, so that the estimate at the end counts row bytes only.
        const std::size_t before = writer.out().size();
        // Room every row needs whatever its strings: brackets, commas, and
        // each cell at its widest ("null" where a string is missing).
        std::size_t fixed = 2 + cols.size();
        std::vector<const ColumnReader*> strings;
        for (auto& c : cols) {
            choose_writer(c);
            // A string column has bound 0 and still gets 4 bytes for "null". A BOOLEAN and a
            // VARCHAR column together give 2 + 2 + 5 + 4 = 13, and the string's text is added row
            // by row.
            fixed += std::max<std::size_t>(c.bound, 4);
            // Points into cols, which must not grow or move after this.
            if (c.bound == 0) strings.push_back(&c);
        }
        for (idx_t row = 0; row < nrows; ++row) {
            // Two cheap limits from the lengths alone: each text takes at least its bytes and two
            // quotes, and at most the bound for full escaping. A plain "ab" needs at least 4.
            std::uint64_t least = 0, most = 0;
            for (const ColumnReader* c : strings) {
                if (is_null(*c, row)) continue;
                const std::size_t len = string_view_at(c->data, row).size();
                least += len + 2;
                most += json_string_bound(len);
            }
            // The lambda scans every string for its escaped size, so text_room calls it only when
            // the byte cap falls between the two limits.
            const auto text = writer.text_room(least, most, [&] {
                std::uint64_t exact = 0;
                for (const ColumnReader* c : strings)
                    if (!is_null(*c, row)) exact += json_string_size(string_view_at(c->data, row));
                return exact;
            });
            // text_room has already ended the answer on this row; leaving the loop is enough, as
            // the outer loop then finds the writer full.
            if (!text) break;
            const std::size_t bound = fixed + static_cast<std::size_t>(*text);
            // Writes cells and commas only; write_row adds the brackets and applies both caps. The
            // cursor must not pass the bound computed above.
            const bool kept = writer.write_row(bound, [&](char* p) {
                for (std::size_t i = 0; i < cols.size(); ++i) {
                    if (i) *p++ = ',';
                    if (is_null(cols[i], row)) {
                        std::memcpy(p, "null", 4);
                        p += 4;
                    } else {
                        p = cols[i].write(p, cols[i], row);
                    }
                }
                return p;
            });
            if (!kept) break;
        }
        // A first chunk that came full announces a long answer: room for what
        // the caps let through, estimated from it, saves copying the text as
        // it grows.
        if (first_chunk && nrows >= duckdb_vector_size()) writer.reserve_for(writer.out().size() - before, nrows);
        first_chunk = false;
    }
    // As append_result: a query without rows still names its columns.
    if (!writer.has_columns() && duckdb_result_statement_type(result) == DUCKDB_STATEMENT_TYPE_SELECT)
        writer.columns(result_columns(result));
    // Asked once more because a stop may arrive during the last chunk, and a partial answer must
    // not be reported as complete.
    return !(stopped && stopped());
}

}  // namespace korvu::duck
