#pragma once
// One SQLite connection of the knowledge base with typed binding and typed
// reads. Statements use positional parameters (?1, ?2, ...) bound in order from
// the arguments; prepared statements are cached per connection.
//
//   auto runs = KORVU_TRY(conn.query<AgentRunRow>(
//       "SELECT run_id, goal, ... FROM agent_runs WHERE status = ?1", status));
//   KORVU_TRY(conn.execute("DELETE FROM agent_runs WHERE run_id = ?1", id));
//   auto n = KORVU_TRY(conn.query_one<std::int64_t>("SELECT COUNT(*) FROM agent_runs"));
#include <sqlite3.h>

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/memory/sqlite/row.hpp"
#include "common/result.hpp"

namespace korvu::sqlite {

//! Binary column values (BLOB).
using Blob = std::vector<std::uint8_t>;

//! The SQLite error text of the last failing call on `db`.
Error sqlite_error(sqlite3* db);
//! The error of a query that had to return a row and returned none.
Error row_not_found();

namespace detail {
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, std::nullopt_t);
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, std::nullptr_t);
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, std::string_view v);
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, std::int64_t v);
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, double v);
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, const Blob& v);

template <class T>
Result<void> bind_any(sqlite3* db, sqlite3_stmt* s, int i, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        return bind_one(db, s, i, static_cast<std::int64_t>(v ? 1 : 0));
    } else if constexpr (std::is_integral_v<T>) {
        return bind_one(db, s, i, static_cast<std::int64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        return bind_one(db, s, i, static_cast<double>(v));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return bind_one(db, s, i, std::string_view(v));
    } else if constexpr (requires { v.has_value(); *v; }) {
        if (!v.has_value()) return bind_one(db, s, i, std::nullopt);
        return bind_any(db, s, i, *v);
    } else {
        return bind_one(db, s, i, v);
    }
}

template <class T>
concept RowType = requires(const Row& r) {
    { T::from_row(r) } -> std::same_as<Result<T>>;
};

//! A row type reads itself; a scalar (text, integer, real, optional of those)
//! reads the first column by the same rule as a field.
template <class T>
Result<T> read_row(const Row& row) {
    if constexpr (RowType<T>) {
        return T::from_row(row);
    } else {
        T out{};
        KORVU_TRY_VOID(row.read_at(0, out));
        return out;
    }
}
}  // namespace detail

//! Commit counters of chosen tables, shared by the connections that watch them:
//! a table's counter is raised after each commit that inserted, updated or
//! deleted one of its rows. A reader that takes the counter before it reads
//! can keep what it read for as long as the counter stays the same. SQLite
//! reports no row of a DELETE without WHERE (its truncate path): watched tables
//! are not emptied that way.
class TableWatch {
public:
    explicit TableWatch(std::vector<std::string> tables);
    //! The table's counter; 0 for a table not watched.
    std::uint64_t generation(std::string_view table) const;

private:
    friend class Connection;
    //! The bit of `table` in a connection's pending set; 0 when not watched.
    std::uint64_t bit_of(const char* table) const;
    //! Raises the counter of every table in `bits`.
    void raise(std::uint64_t bits);

    std::vector<std::string> tables_;  //!< at most 64
    std::unique_ptr<std::atomic<std::uint64_t>[]> counters_;
};

class Connection {
public:
    //! Opens read-write, creating the file when missing, with foreign keys on
    //! and a busy timeout of 5 s; reads the schema once so that a file that is
    //! not a database fails here.
    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    //! The raw handle, for code that speaks the C API itself.
    sqlite3* raw() const { return db_; }

    //! Runs one statement; gives the number of rows it changed.
    template <class... P>
    Result<std::uint64_t> execute(std::string_view sql, const P&... params) {
        auto stmt = KORVU_TRY(prepare_bound(sql, params...));
        for (;;) {
            int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(sqlite_error(db_));
        }
        return static_cast<std::uint64_t>(sqlite3_changes64(db_));
    }

    //! Every row of the result, each read as T.
    template <class T, class... P>
    Result<std::vector<T>> query(std::string_view sql, const P&... params) {
        auto stmt = KORVU_TRY(prepare_bound(sql, params...));
        std::vector<T> out;
        std::vector<std::string> names;
        for (;;) {
            int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(sqlite_error(db_));
            // Names are looked up once per statement, not once per row and field.
            if (out.empty()) names = column_names(stmt.get());
            out.push_back(KORVU_TRY(detail::read_row<T>(Row(stmt.get(), &names))));
        }
        return out;
    }

    //! The first row of the result as T, or none when there is no row.
    template <class T, class... P>
    Result<std::optional<T>> query_optional(std::string_view sql, const P&... params) {
        auto stmt = KORVU_TRY(prepare_bound(sql, params...));
        int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) return std::optional<T>{};
        if (rc != SQLITE_ROW) return fail(sqlite_error(db_));
        return std::optional<T>(KORVU_TRY(detail::read_row<T>(Row(stmt.get()))));
    }

    //! The first row of the result as T; no row is an error.
    template <class T, class... P>
    Result<T> query_one(std::string_view sql, const P&... params) {
        auto row = KORVU_TRY(query_optional<T>(sql, params...));
        if (!row) return fail(row_not_found());
        return std::move(*row);
    }

    //! Runs a text of one or more statements without parameters.
    Result<void> execute_batch(std::string_view sql);

    //! Runs `body(*this)` in a write transaction (BEGIN IMMEDIATE, so the write
    //! lock is taken up front and a busy database waits at the start rather
    //! than failing at the first write). Commits when the body succeeds; rolls
    //! back when it fails or throws (the exception goes on).
    template <class F>
    auto transaction(F&& body) -> decltype(body(*this)) {
        KORVU_TRY_VOID(execute_batch("BEGIN IMMEDIATE"));
        try {
            auto result = body(*this);
            if (!result) {
                rollback();
                return result;
            }
            if (auto c = execute_batch("COMMIT"); !c) {
                rollback();
                return fail(std::move(c).error());
            }
            return result;
        } catch (...) {
            rollback();
            throw;
        }
    }

    //! Runs `body(*this)` in a read transaction: every statement of the body
    //! sees the file as of one commit. Ended either way when the body is done,
    //! since a read has nothing to keep.
    template <class F>
    auto read_transaction(F&& body) -> decltype(body(*this)) {
        KORVU_TRY_VOID(execute_batch("BEGIN"));
        try {
            auto result = body(*this);
            (void)execute_batch(result ? "COMMIT" : "ROLLBACK");
            return result;
        } catch (...) {
            rollback();
            throw;
        }
    }

    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    //! True when no transaction is open.
    bool autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
    //! A cheap check that the connection still answers.
    bool ping();

    //! Counts this connection's commits into `watch` (which outlives it).
    void watch(TableWatch* watch);

private:
    explicit Connection(sqlite3* db) : db_(db) {}

    static void on_row_change(void* self, int op, const char* db, const char* table, sqlite3_int64 rowid);
    static int on_commit(void* self);
    static void on_rollback(void* self);
    static int on_wal_commit(void* self, sqlite3* db, const char* name, int frames);

    //! A cached statement handed out for one use; reset and unbound on return.
    struct StatementUse {
        sqlite3_stmt* stmt = nullptr;
        bool owned = false;  //!< not cached: finalized on return
        StatementUse() = default;
        StatementUse(sqlite3_stmt* s, bool o) : stmt(s), owned(o) {}
        StatementUse(StatementUse&& o) noexcept : stmt(std::exchange(o.stmt, nullptr)), owned(o.owned) {}
        StatementUse& operator=(StatementUse&&) = delete;
        ~StatementUse();
        sqlite3_stmt* get() const { return stmt; }
    };

    Result<StatementUse> prepare(std::string_view sql);

    template <class... P>
    Result<StatementUse> prepare_bound(std::string_view sql, const P&... params) {
        auto stmt = KORVU_TRY(prepare(sql));
        int index = 0;
        Result<void> bound;
        ((bound ? (bound = detail::bind_any(db_, stmt.get(), ++index, params), 0) : 0), ...);
        if (!bound) return fail(std::move(bound).error());
        return stmt;
    }

    void rollback();

    sqlite3* db_;
    TableWatch* watch_ = nullptr;
    std::uint64_t pending_ = 0;  //!< watched tables changed by the open transaction
    //! Up to kStatementCacheSize statements by SQL text, least recently used first.
    std::list<std::pair<std::string, sqlite3_stmt*>> lru_;
    std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> cache_;
    static constexpr std::size_t kStatementCacheSize = 100;
};

}  // namespace korvu::sqlite
