#include "app/memory/sqlite/connection.hpp"

#include <fmt/format.h>

#include <mutex>

namespace korvu::sqlite {

Error sqlite_error(sqlite3* db) {
    const char* msg = db ? sqlite3_errmsg(db) : nullptr;
    return Error(msg ? msg : "unknown SQLite error");
}

Error row_not_found() { return Error("no rows returned by a query that expected to return at least one row"); }

namespace detail {

Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, std::nullopt_t) {
    if (sqlite3_bind_null(s, i) != SQLITE_OK) return fail(sqlite_error(db));
    return {};
}
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, std::nullptr_t) { return bind_one(db, s, i, std::nullopt); }
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, std::string_view v) {
    // SQLite binds a null pointer as NULL; an empty text must stay text.
    const char* text = v.data() ? v.data() : "";
    if (sqlite3_bind_text64(s, i, text, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return fail(sqlite_error(db));
    return {};
}
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, std::int64_t v) {
    if (sqlite3_bind_int64(s, i, v) != SQLITE_OK) return fail(sqlite_error(db));
    return {};
}
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, double v) {
    if (sqlite3_bind_double(s, i, v) != SQLITE_OK) return fail(sqlite_error(db));
    return {};
}
Result<void> bind_one(sqlite3* db, sqlite3_stmt* s, int i, const Blob& v) {
    if (sqlite3_bind_blob64(s, i, v.data(), v.size(), SQLITE_TRANSIENT) != SQLITE_OK) return fail(sqlite_error(db));
    return {};
}

}  // namespace detail

namespace {

// SQLite keeps a process-wide count of the memory it holds, under one mutex
// that every allocation and free of every connection takes: with it on, the
// pool's connections reading at the same time queue at each malloc, however
// many there are. Nothing here reads the count. The setting takes only before
// the library is initialised; one initialised earlier keeps its own.
void configure_library_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        (void)sqlite3_initialize();
    });
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path) {
    configure_library_once();
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e = db ? sqlite_error(db) : Error(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return fail(std::move(e));
    }
    sqlite3_extended_result_codes(db, 1);
    std::unique_ptr<Connection> conn(new Connection(db));
    sqlite3_busy_timeout(db, 5000);
    KORVU_TRY_VOID(conn->execute_batch("PRAGMA foreign_keys = ON"));
    // Every command that records something commits on its own; with a rollback
    // journal each of those commits waits for two syncs of the disk. A
    // write-ahead log syncs at checkpoints only, and its readers no longer wait
    // on a writer of the pool.
    KORVU_TRY_VOID(conn->execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL"));
    // Touch the file: SQLite opens lazily, so a file that is not a database
    // would otherwise fail only at the first real statement.
    KORVU_TRY(conn->query_optional<std::int64_t>("SELECT 1 FROM sqlite_master LIMIT 1"));
    return conn;
}

Connection::~Connection() {
    cache_.clear();
    for (auto& [sql, stmt] : lru_) sqlite3_finalize(stmt);
    lru_.clear();
    sqlite3_close_v2(db_);
}

Connection::StatementUse::~StatementUse() {
    if (!stmt) return;
    if (owned) {
        sqlite3_finalize(stmt);
    } else {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
}

Result<Connection::StatementUse> Connection::prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) {
        sqlite3_stmt* stmt = it->second->second;
        // A statement still stepping (a query run inside the loop of the same
        // query) cannot be shared: hand out a private one.
        if (!sqlite3_stmt_busy(stmt)) {
            lru_.splice(lru_.end(), lru_, it->second);
            return StatementUse(stmt, false);
        }
        sqlite3_stmt* own = nullptr;
        if (sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &own, nullptr) != SQLITE_OK)
            return fail(sqlite_error(db_));
        return StatementUse(own, true);
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail) !=
        SQLITE_OK)
        return fail(sqlite_error(db_));
    if (!stmt) return fail("empty statement");
    if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        sqlite3_finalize(stmt);
        return fail("only one statement per call is allowed");
    }
    if (lru_.size() >= kStatementCacheSize) {
        auto& [old_sql, old_stmt] = lru_.front();
        if (!sqlite3_stmt_busy(old_stmt)) {
            cache_.erase(old_sql);
            sqlite3_finalize(old_stmt);
            lru_.pop_front();
        } else {
            return StatementUse(stmt, true);
        }
    }
    lru_.emplace_back(key, stmt);
    cache_.emplace(std::move(key), std::prev(lru_.end()));
    return StatementUse(stmt, false);
}

Result<void> Connection::execute_batch(std::string_view sql) {
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        Error e(err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return fail(std::move(e));
    }
    return {};
}

void Connection::rollback() {
    if (!autocommit()) (void)execute_batch("ROLLBACK");
}

TableWatch::TableWatch(std::vector<std::string> tables)
    : tables_(std::move(tables)), counters_(new std::atomic<std::uint64_t>[tables_.size()]) {
    if (tables_.size() > 64) tables_.resize(64);
    for (std::size_t i = 0; i < tables_.size(); ++i) counters_[i].store(1);
}

std::uint64_t TableWatch::generation(std::string_view table) const {
    for (std::size_t i = 0; i < tables_.size(); ++i)
        if (tables_[i] == table) return counters_[i].load(std::memory_order_acquire);
    return 0;
}

std::uint64_t TableWatch::bit_of(const char* table) const {
    for (std::size_t i = 0; i < tables_.size(); ++i)
        if (tables_[i] == table) return std::uint64_t{1} << i;
    return 0;
}

void TableWatch::raise(std::uint64_t bits) {
    for (std::size_t i = 0; bits; ++i, bits >>= 1)
        if (bits & 1) counters_[i].fetch_add(1, std::memory_order_acq_rel);
}

void Connection::watch(TableWatch* watch) {
    watch_ = watch;
    if (!watch || watch->tables_.empty()) return;
    sqlite3_update_hook(db_, &Connection::on_row_change, this);
    sqlite3_commit_hook(db_, &Connection::on_commit, this);
    sqlite3_rollback_hook(db_, &Connection::on_rollback, this);
    sqlite3_wal_hook(db_, &Connection::on_wal_commit, this);
}

void Connection::on_row_change(void* self, int, const char* db, const char* table, sqlite3_int64) {
    auto* conn = static_cast<Connection*>(self);
    if (db && std::string_view(db) == "main") conn->pending_ |= conn->watch_->bit_of(table);
}

// Raised once before the commit, for a file without a write-ahead log, and
// again once it is done (on_wal_commit): a reader that took the counter in
// between and read the old rows finds it changed afterwards.
int Connection::on_commit(void* self) {
    auto* conn = static_cast<Connection*>(self);
    if (conn->pending_) conn->watch_->raise(conn->pending_);
    return 0;
}

void Connection::on_rollback(void* self) { static_cast<Connection*>(self)->pending_ = 0; }

// Called after the commit has reached the log and the write lock is gone. It
// takes the place of SQLite's own hook, so it checkpoints as that one does.
int Connection::on_wal_commit(void* self, sqlite3* db, const char* name, int frames) {
    auto* conn = static_cast<Connection*>(self);
    if (conn->pending_) {
        conn->watch_->raise(conn->pending_);
        conn->pending_ = 0;
    }
    if (frames >= 1000) (void)sqlite3_wal_checkpoint(db, name);
    return SQLITE_OK;
}

bool Connection::ping() {
    auto r = query_optional<std::int64_t>("SELECT 1");
    return r.has_value();
}

}  // namespace korvu::sqlite
