#pragma once
// Statements that read or write BLOB columns byte for byte. The row reader of
// sqlite/row.hpp knows text and numbers only, and binding an empty byte vector
// through it stores NULL; the index documents need the difference between a
// NULL and a zero-length BLOB, so those stores speak the C API through this.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/memory/sqlite/connection.hpp"
#include "common/result.hpp"

namespace korvu::sqlite {

class RawStatement {
public:
    static Result<RawStatement> prepare(Connection& conn, std::string_view sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(conn.raw(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            return fail(sqlite_error(conn.raw()));
        return RawStatement(conn.raw(), stmt);
    }
    RawStatement(RawStatement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    RawStatement& operator=(RawStatement&&) = delete;
    ~RawStatement() { sqlite3_finalize(stmt_); }

    Result<void> bind_text(int i, std::string_view v) {
        return check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    Result<void> bind_int(int i, std::int64_t v) { return check(sqlite3_bind_int64(stmt_, i, v)); }
    Result<void> bind_null(int i) { return check(sqlite3_bind_null(stmt_, i)); }
    //! Bytes as a BLOB; zero bytes stay a zero-length BLOB, never NULL.
    Result<void> bind_bytes(int i, const void* data, std::size_t size) {
        if (size == 0) return check(sqlite3_bind_zeroblob(stmt_, i, 0));
        return check(sqlite3_bind_blob64(stmt_, i, data, size, SQLITE_TRANSIENT));
    }

    //! True while a row is there; false at the end.
    Result<bool> step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return fail(sqlite_error(db_));
    }
    Result<void> run() {
        KORVU_TRY(step());
        return {};
    }
    Result<void> reset() {
        sqlite3_reset(stmt_);
        return check(sqlite3_clear_bindings(stmt_));
    }

    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    Result<std::string> text(int col) const {
        if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return fail(mismatch(col, "TEXT"));
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    }
    Result<std::optional<std::string>> optional_text(int col) const {
        if (is_null(col)) return std::optional<std::string>{};
        return std::optional<std::string>(KORVU_TRY(text(col)));
    }
    Result<std::int64_t> integer(int col) const {
        if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return fail(mismatch(col, "INTEGER"));
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
    }
    //! The bytes of a BLOB column; a value of another storage class fails.
    Result<std::string> bytes(int col) const {
        if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return fail(mismatch(col, "BLOB"));
        auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    }
    Result<std::optional<std::string>> optional_bytes(int col) const {
        if (is_null(col)) return std::optional<std::string>{};
        return std::optional<std::string>(KORVU_TRY(bytes(col)));
    }

private:
    RawStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Result<void> check(int rc) {
        if (rc != SQLITE_OK) return fail(sqlite_error(db_));
        return {};
    }
    Error mismatch(int col, const char* want) const {
        static constexpr const char* kTypes[] = {"?", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
        const char* name = sqlite3_column_name(stmt_, col);
        int found = sqlite3_column_type(stmt_, col);
        return Error(fmt::format("error occurred while decoding column \"{}\": mismatched types; expected {}, found {}",
                                 name ? name : "?", want, found >= 1 && found <= 5 ? kTypes[found] : "?"));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

}  // namespace korvu::sqlite
