/*
 * Turns the columns of a SQLite result row into C++ values. A read by name goes through find to
 * get an index, then through the read_index overload for the output type, which calls text_at,
 * integer_at or real_at. Those helpers check the storage class before fetching anything, since
 * SQLite's own column getters would convert silently. Failures travel back as Result errors, and
 * the caller's output is assigned only after a fetch has succeeded.
 */
#include "app/memory/sqlite/row.hpp"

#include <fmt/format.h>

namespace korvu::sqlite {

namespace {

// NULL shares the default branch, being the one storage class without its own case.
const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

}  // namespace

// Decodes each sequence to its code point, because bit patterns alone cannot reveal overlong forms
// or surrogates. For E2 82 AC the lead gives length 3 and cp 0x2; the next bytes make it 0x82,
// then 0x20AC, which passes. Empty input is valid.
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        std::uint32_t cp;
        // The lead byte's high bits give the length and its low bits start the code point. A stray
        // continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above matches no pattern and
        // fails.
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off by the end of the input fails here, which also keeps the loop below
        // from reading past the buffer.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        // Four-byte sequences can encode more than Unicode allows: F4 90 80 80 decodes to 0x110000
        // and is refused.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

int Row::column_count() const { return sqlite3_column_count(stmt_); }

// Copies the names because SQLite's pointers do not outlive the statement. A missing name still
// takes its place, so positions in the list equal column indexes.
std::vector<std::string> column_names(sqlite3_stmt* stmt) {
    const int n = sqlite3_column_count(stmt);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char* c = sqlite3_column_name(stmt, i);
        out.emplace_back(c ? c : "");
    }
    return out;
}

// With duplicate column names the leftmost wins, so a join that returns two columns of one name
// needs aliases to reach the second.
std::optional<int> Row::column_index(std::string_view name) const {
    if (names_) {
        // The same first match as the scan below, without asking SQLite per row.
        for (std::size_t i = 0; i < names_->size(); ++i)
            if (!(*names_)[i].empty() && (*names_)[i] == name) return static_cast<int>(i);
        return std::nullopt;
    }
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
        const char* c = sqlite3_column_name(stmt_, i);
        if (c && name == c) return i;
    }
    return std::nullopt;
}

// Turns an absent column into an error, so a misspelled name is not mistaken for a NULL value.
Result<int> Row::find(std::string_view column) const {
    if (auto i = column_index(column)) return *i;
    return fail(fmt::format("no column found for name: {}", column));
}

namespace {

// Used for error texts only; an unnamed column at index 2 shows as "#2".
std::string column_name(sqlite3_stmt* stmt, int index) {
    const char* c = sqlite3_column_name(stmt, index);
    return c ? c : fmt::format("#{}", index);
}

Error mismatch(sqlite3_stmt* stmt, int index, const char* expected, int found) {
    return Error(fmt::format("error occurred while decoding column \"{}\": mismatched types; expected {}, found {}",
                             column_name(stmt, index), expected, storage_class_name(found)));
}

// An empty optional means NULL and is a success; an empty string is a value of its own.
Result<std::optional<std::string>> text_at(sqlite3_stmt* stmt, int index) {
    int type = sqlite3_column_type(stmt, index);
    if (type == SQLITE_NULL) return std::optional<std::string>{};
    if (type != SQLITE_TEXT) return fail(mismatch(stmt, index, "TEXT", type));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    // The byte count is asked for after the text, so it measures the UTF-8 form, and passing it
    // explicitly keeps any embedded zero bytes.
    std::string value(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
    // SQLite stores text without checking its encoding, so bad bytes have to be caught on the way
    // out.
    if (!valid_utf8(value))
        return fail(fmt::format("error occurred while decoding column \"{}\": invalid utf-8 sequence",
                                column_name(stmt, index)));
    return std::optional<std::string>(std::move(value));
}

Result<std::optional<std::int64_t>> integer_at(sqlite3_stmt* stmt, int index) {
    int type = sqlite3_column_type(stmt, index);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (type != SQLITE_INTEGER) return fail(mismatch(stmt, index, "INTEGER", type));
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt, index));
}

// An expression that yields an integer, such as SUM over integer columns, fails here with
// "expected REAL, found INTEGER"; such a query needs a cast.
Result<std::optional<double>> real_at(sqlite3_stmt* stmt, int index) {
    int type = sqlite3_column_type(stmt, index);
    if (type == SQLITE_NULL) return std::optional<double>{};
    if (type != SQLITE_FLOAT) return fail(mismatch(stmt, index, "REAL", type));
    return std::optional<double>(sqlite3_column_double(stmt, index));
}

}  // namespace

Result<void> Row::read_index(int index, std::string& out) const {
    auto v = KORVU_TRY(text_at(stmt_, index));
    out = v ? std::move(*v) : std::string();
    return {};
}
Result<void> Row::read_index(int index, std::optional<std::string>& out) const {
    out = KORVU_TRY(text_at(stmt_, index));
    return {};
}
// A NULL and a stored 0 look the same to the caller; the optional overload below tells them apart.
Result<void> Row::read_index(int index, std::int64_t& out) const {
    auto v = KORVU_TRY(integer_at(stmt_, index));
    out = v.value_or(0);
    return {};
}
Result<void> Row::read_index(int index, std::optional<std::int64_t>& out) const {
    out = KORVU_TRY(integer_at(stmt_, index));
    return {};
}
Result<void> Row::read_index(int index, double& out) const {
    auto v = KORVU_TRY(real_at(stmt_, index));
    out = v.value_or(0.0);
    return {};
}
Result<void> Row::read_index(int index, std::optional<double>& out) const {
    out = KORVU_TRY(real_at(stmt_, index));
    return {};
}

// A failed lookup returns before read_index runs, leaving `out` as it was.
Result<void> Row::read(std::string_view column, std::string& out) const { return read_index(KORVU_TRY(find(column)), out); }
Result<void> Row::read(std::string_view column, std::optional<std::string>& out) const { return read_index(KORVU_TRY(find(column)), out); }
Result<void> Row::read(std::string_view column, std::int64_t& out) const { return read_index(KORVU_TRY(find(column)), out); }
Result<void> Row::read(std::string_view column, std::optional<std::int64_t>& out) const { return read_index(KORVU_TRY(find(column)), out); }
Result<void> Row::read(std::string_view column, double& out) const { return read_index(KORVU_TRY(find(column)), out); }
Result<void> Row::read(std::string_view column, std::optional<double>& out) const { return read_index(KORVU_TRY(find(column)), out); }

}  // namespace korvu::sqlite
