#include "query_engine/duckdb/session.hpp"

#include <fmt/format.h>

#include "common/sql_text.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "query_engine/temp_file.hpp"

namespace korvu::duck {
namespace {

struct ResultGuard {
    duckdb_result r{};
    ~ResultGuard() { duckdb_destroy_result(&r); }
};
struct PreparedGuard {
    duckdb_prepared_statement p = nullptr;
    ~PreparedGuard() { duckdb_destroy_prepare(&p); }
};
struct PendingGuard {
    duckdb_pending_result p = nullptr;
    ~PendingGuard() { duckdb_destroy_pending(&p); }
};
struct ExtractedGuard {
    duckdb_extracted_statements e = nullptr;
    ~ExtractedGuard() { duckdb_destroy_extracted(&e); }
};

std::string list_literal(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += quote_literal(items[i]);
    }
    return out + "]";
}

constexpr std::string_view kReachRefused =
    "Permission Error: attaching databases and loading extensions are disabled in this engine";
constexpr std::string_view kWriteRefused =
    "Permission Error: writing files is disabled in this engine (the engines are for reading)";
constexpr std::string_view kNulRefused = "SQL text contains a NUL character";
constexpr std::string_view kUnitTransactionRefused =
    "Invalid Input Error: BEGIN, COMMIT and ROLLBACK are not allowed here: the run holds its own transaction";
// Idle connections kept for reuse; more running at once are opened and closed.
// As many as the runtime runs command bodies at once: with fewer, every query
// beyond them pays for opening and closing a connection of its own.
constexpr std::size_t kIdleConnections = 512;

// The refusal of a user statement of this type, if any: other databases and
// extensions reach outside the session's own data whatever the file settings
// say, and the engines are for reading (COPY TO and EXPORT DATABASE write files
// into any folder the session may read; COPY FROM has no user table to fill).
std::optional<std::string_view> refusal(duckdb_statement_type type) {
    switch (type) {
        case DUCKDB_STATEMENT_TYPE_ATTACH:
        case DUCKDB_STATEMENT_TYPE_DETACH:
        case DUCKDB_STATEMENT_TYPE_LOAD:
        case DUCKDB_STATEMENT_TYPE_EXTENSION: return kReachRefused;
        case DUCKDB_STATEMENT_TYPE_COPY:
        case DUCKDB_STATEMENT_TYPE_EXPORT: return kWriteRefused;
        default: return std::nullopt;
    }
}

// Whether the statement starts with the keyword `w` (lower case), after blanks
// and comments.
bool starts_with_word(std::string_view s, std::string_view w) {
    return starts_with_sql_word(s.substr(skip_sql_blanks(s, 0)), w);
}

// The statement an EXPLAIN wraps: the text after "EXPLAIN", its ANALYZE
// keyword and a parenthesised option list. EXPLAIN ANALYZE runs the statement,
// so the wrapped one passes the same checks. Empty when the text does not
// start that way.
std::string_view explained_statement(std::string_view s) {
    auto word = [&](std::size_t i, std::string_view w) { return starts_with_sql_word(s.substr(i), w); };
    std::size_t i = skip_sql_blanks(s, 0);
    if (!word(i, "explain")) return {};
    i = skip_sql_blanks(s, i + 7);
    while (i < s.size()) {
        if (word(i, "analyze") || word(i, "analyse")) {
            i = skip_sql_blanks(s, i + 7);
        } else if (s[i] == '(') {
            int depth = 0;
            for (; i < s.size(); ++i) {
                if (s[i] == '(') ++depth;
                else if (s[i] == ')' && --depth == 0) break;
            }
            i = skip_sql_blanks(s, i + 1);
        } else {
            break;
        }
    }
    return i < s.size() ? s.substr(i) : std::string_view{};
}

// Counts the answer chunk by chunk, keeping no row. A statement that writes
// answers one row holding how many rows it wrote: that number is kept.
template <class Stopped>
bool tally_chunks(duckdb_result& r, duckdb_statement_type type, StatementTally& out, const Stopped& stopped) {
    const idx_t columns = duckdb_column_count(&r);
    for (idx_t c = 0; c < columns; ++c) out.columns.emplace_back(duckdb_column_name(&r, c));
    const bool writes = (type == DUCKDB_STATEMENT_TYPE_INSERT || type == DUCKDB_STATEMENT_TYPE_UPDATE ||
                         type == DUCKDB_STATEMENT_TYPE_DELETE || type == DUCKDB_STATEMENT_TYPE_CREATE) &&
                        columns == 1 && out.columns[0] == "Count" && duckdb_column_type(&r, 0) == DUCKDB_TYPE_BIGINT;
    if (writes) out.rows_written = 0;
    while (!stopped()) {
        duckdb_data_chunk chunk = duckdb_fetch_chunk(r);
        if (!chunk) return true;
        const idx_t size = duckdb_data_chunk_get_size(chunk);
        if (writes && size > 0 && out.row_count == 0) {
            duckdb_vector vec = duckdb_data_chunk_get_vector(chunk, 0);
            const uint64_t* validity = duckdb_vector_get_validity(vec);
            const auto* data = static_cast<const int64_t*>(duckdb_vector_get_data(vec));
            if (!validity || duckdb_validity_row_is_valid(const_cast<uint64_t*>(validity), 0))
                out.rows_written = data[0] < 0 ? 0 : static_cast<std::uint64_t>(data[0]);
        }
        out.row_count += size;
        duckdb_destroy_data_chunk(&chunk);
    }
    return false;
}

}  // namespace

// Lets a token interrupt one leased connection while its call runs: once the
// scope ends, a late cancel can no longer reach the next statement that the
// connection runs for someone else.
class Session::TokenScope {
public:
    TokenScope(duckdb_connection conn, CancelToken* token) : token_(token) {
        if (token_) attached_ = token_->attach([conn] { duckdb_interrupt(conn); });
    }
    ~TokenScope() {
        if (token_ && attached_) token_->detach();
    }
    TokenScope(const TokenScope&) = delete;
    TokenScope& operator=(const TokenScope&) = delete;
    bool cancelled() const { return token_ && token_->cancelled(); }

private:
    CancelToken* token_;
    bool attached_ = false;
};

// One connection of the pool for the length of one call.
class Session::Lease {
public:
    Lease(Session& s, duckdb_connection c) : s_(s), conn(c) {}
    ~Lease() {
        if (discard) duckdb_disconnect(&conn);
        else s_.release(conn);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

private:
    Session& s_;

public:
    duckdb_connection conn;
    //! Closed instead of going back to the pool: a transaction opened on it
    //! must not carry over into a stranger's next query.
    bool discard = false;
};

std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string quote_literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

Result<std::shared_ptr<Session>> Session::open() {
    std::shared_ptr<Session> s(new Session());
    std::string spill = qe::temp_dir() + "/korvu-spill-XXXXXX";
    if (!::mkdtemp(spill.data())) return fail(fmt::format("cannot create a private folder: {}", std::strerror(errno)));
    s->spill_dir_ = std::move(spill);
    qe::keep_private_dir(s->spill_dir_);
    duckdb_config config = nullptr;
    if (duckdb_create_config(&config) == DuckDBError) return fail("DuckDB configuration could not be created");
    duckdb_set_config(config, "autoinstall_known_extensions", "false");
    duckdb_set_config(config, "autoload_known_extensions", "false");
    duckdb_set_config(config, "allow_community_extensions", "false");
    duckdb_set_config(config, "temp_directory", s->spill_dir_.c_str());
    char* error = nullptr;
    duckdb_state state = duckdb_open_ext(nullptr, &s->db_, config, &error);
    duckdb_destroy_config(&config);
    if (state == DuckDBError) {
        std::string message = error ? error : "DuckDB could not be opened";
        duckdb_free(error);
        return fail(message);
    }
    if (duckdb_connect(s->db_, &s->conn_) == DuckDBError) return fail("DuckDB connection could not be opened");
    return s;
}

Session::~Session() {
    for (auto& c : idle_) duckdb_disconnect(&c);
    if (conn_) duckdb_disconnect(&conn_);
    if (db_) duckdb_close(&db_);
    if (!spill_dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(spill_dir_, ec);
        qe::forget_private_dir(spill_dir_);
    }
}

Result<duckdb_connection> Session::acquire() {
    {
        std::lock_guard lk(pool_mu_);
        if (!idle_.empty()) {
            duckdb_connection c = idle_.back();
            idle_.pop_back();
            return c;
        }
    }
    duckdb_connection c = nullptr;
    if (duckdb_connect(db_, &c) == DuckDBError) return fail("DuckDB connection could not be opened");
    return c;
}

void Session::release(duckdb_connection conn) {
    {
        std::lock_guard lk(pool_mu_);
        if (idle_.size() < kIdleConnections) {
            idle_.push_back(conn);
            return;
        }
    }
    duckdb_disconnect(&conn);
}

void Session::allow_directory(std::string dir) {
    std::lock_guard lk(mu_);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    allowed_dirs_.push_back(std::move(dir));
}

namespace {

std::optional<Session::FileStamp> stamp_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Session::FileStamp{static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
                              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

void Session::note_view_source(std::string view, std::string path) {
    // Watched before its stamp is read: a change in between is reported.
    watch_.add(path);
    std::optional<FileStamp> stamp = stamp_of(path);
    std::lock_guard lk(mu_);
    if (auto& views = views_of_path_[path]; std::find(views.begin(), views.end(), view) == views.end())
        views.push_back(view);
    // A file missing now never matches later: no report is needed to call it changed.
    if (!stamp) unstamped_views_.push_back(view);
    view_sources_[std::move(view)] = {std::move(path), stamp.value_or(FileStamp{})};
}

std::unordered_set<std::string> Session::changed_sources() {
    // Only the files a change was reported for (or whose changes cannot be
    // reported) are compared with their stamps.
    std::unordered_set<std::string> changed;
    {
        std::lock_guard lk(mu_);
        for (const std::string& view : unstamped_views_)
            if (auto source = view_sources_.find(view);
                source != view_sources_.end() && source->second.stamp == FileStamp{})
                changed.insert(view);
    }
    for (const SourceWatch::Suspect& suspect : watch_.suspects()) {
        std::vector<std::pair<std::string, FileStamp>> noted;
        {
            std::lock_guard lk(mu_);
            if (auto it = views_of_path_.find(suspect.path); it != views_of_path_.end())
                for (const std::string& view : it->second)
                    if (auto source = view_sources_.find(view);
                        source != view_sources_.end() && source->second.path == suspect.path)
                        noted.emplace_back(view, source->second.stamp);
        }
        const std::optional<FileStamp> now = stamp_of(suspect.path);
        bool same = true;
        for (const auto& [view, stamp] : noted)
            if (!now || !(*now == stamp)) {
                changed.insert(view);
                same = false;
            }
        if (same) watch_.settle(suspect);
    }
    return changed;
}

void Session::allow_path(std::string path) {
    std::lock_guard lk(mu_);
    allowed_paths_.push_back(std::move(path));
}

Result<duckdb_prepared_statement> Session::prepare_one(duckdb_connection conn, std::string_view sql, bool user) {
    // The C API reads SQL up to its first NUL: a text holding one would be
    // run cut short, so it is refused whole.
    if (sql.find('\0') != std::string_view::npos) return fail(std::string(kNulRefused));
    // Binding EXPORT DATABASE already makes its target folder, and binding a
    // COPY checks its path against the readable files first, which would answer
    // a bare permission error: both are refused by their first word, before they
    // (or an EXPLAIN around them) are prepared. The type check after preparing
    // still catches any spelling this misses.
    if (user) {
        std::string_view core = sql;
        for (auto inner = explained_statement(core); !inner.empty(); inner = explained_statement(core)) core = inner;
        if (starts_with_word(core, "export") || starts_with_word(core, "copy")) return fail(std::string(kWriteRefused));
    }
    ExtractedGuard ex;
    std::string text(sql);
    idx_t count = duckdb_extract_statements(conn, text.c_str(), &ex.e);
    if (count == 0) {
        const char* err = duckdb_extract_statements_error(ex.e);
        if (err && *err) return fail(std::string(err));
        return fail("Invalid Input Error: expected one SQL statement, found none");
    }
    if (count > 1) return fail(fmt::format("Invalid Input Error: expected one SQL statement, found {}", count));
    duckdb_prepared_statement stmt = nullptr;
    if (duckdb_prepare_extracted_statement(conn, ex.e, 0, &stmt) == DuckDBError) {
        std::string message = duckdb_prepare_error(stmt) ? duckdb_prepare_error(stmt) : "prepare failed";
        duckdb_destroy_prepare(&stmt);
        return fail(message);
    }
    if (!user) return stmt;
    const duckdb_statement_type type = duckdb_prepared_statement_type(stmt);
    if (auto refused = refusal(type)) {
        duckdb_destroy_prepare(&stmt);
        return fail(std::string(*refused));
    }
    if (type == DUCKDB_STATEMENT_TYPE_EXPLAIN) {
        const std::string_view inner = explained_statement(sql);
        auto checked = inner.empty() ? Result<duckdb_prepared_statement>(fail(std::string(kWriteRefused)))
                                     : prepare_one(conn, inner, true);
        if (!checked) {
            duckdb_destroy_prepare(&stmt);
            return std::unexpected(checked.error());
        }
        duckdb_destroy_prepare(&*checked);
    }
    return stmt;
}

Result<void> Session::exec_internal(std::string_view sql) {
    std::lock_guard lk(mu_);
    if (locked_) return fail("the session is locked; no more tables can be registered");
    PreparedGuard p;
    p.p = KORVU_TRY(prepare_one(conn_, sql, false));
    ResultGuard r;
    const bool failed = duckdb_execute_prepared(p.p, &r.r) == DuckDBError;
    catalog_changed();
    if (failed) return fail(std::string(duckdb_result_error(&r.r)));
    return {};
}

Result<void> Session::lock() {
    // Every user statement comes here: once locked, it passes without the
    // registration lock that other statements would queue on.
    if (locked_.load()) return {};
    std::lock_guard lk(mu_);
    if (locked_) return {};
    std::vector<std::string> stmts;
    if (!allowed_dirs_.empty()) stmts.push_back("SET allowed_directories=" + list_literal(allowed_dirs_));
    if (!allowed_paths_.empty()) stmts.push_back("SET allowed_paths=" + list_literal(allowed_paths_));
    stmts.push_back("SET enable_external_access=false");
    stmts.push_back("SET lock_configuration=true");
    for (const auto& s : stmts) {
        ResultGuard r;
        if (duckdb_query(conn_, s.c_str(), &r.r) == DuckDBError) return fail(std::string(duckdb_result_error(&r.r)));
    }
    locked_ = true;
    return {};
}

template <class F>
Result<void> Session::run_user(std::string_view sql, CancelToken* token, F&& consume) {
    KORVU_TRY_VOID(lock());
    Lease lease(*this, KORVU_TRY(acquire()));
    duckdb_statement_type type = DUCKDB_STATEMENT_TYPE_INVALID;
    auto done = run_on(lease.conn, sql, token, false, type, std::forward<F>(consume));
    lease.discard = type == DUCKDB_STATEMENT_TYPE_TRANSACTION;
    return done;
}

template <class F>
Result<void> Session::run_on(duckdb_connection conn, std::string_view sql, CancelToken* token, bool in_unit,
                             duckdb_statement_type& type, F&& consume) {
    if (token && token->cancelled()) return interrupted_failure();
    if (sql.find('\0') != std::string_view::npos) return fail(std::string(kNulRefused));
    // Declared after the caller's lease, so it detaches before the connection goes back.
    TokenScope scope(conn, token);
    if (scope.cancelled()) return interrupted_failure();
    // Bound once: the same prepared statement runs, so a file view's footer or
    // sniffed dialect is read one time per query.
    PreparedGuard p;
    p.p = KORVU_TRY(prepare_one(conn, sql, true));
    type = duckdb_prepared_statement_type(p.p);
    if (in_unit && type == DUCKDB_STATEMENT_TYPE_TRANSACTION)
        return fail(std::string(kUnitTransactionRefused));
    // Anything but a query may create, drop or alter what the catalog lists,
    // or point the connection at another schema; the mark is set once the
    // statement has ended, so a listing read before then is read again.
    struct ChangeMark {
        Session* session;
        ~ChangeMark() {
            if (session) session->catalog_changed();
        }
    } mark{type == DUCKDB_STATEMENT_TYPE_SELECT ? nullptr : this};
    PendingGuard pending;
    if (duckdb_pending_prepared_streaming(p.p, &pending.p) == DuckDBError) {
        const char* err = duckdb_pending_error(pending.p);
        return fail(std::string(err ? err : "the statement could not be started"));
    }
    // Starting a statement clears the connection's interrupt flag, so an
    // interrupt sent before this point may be lost: the mark is looked at now,
    // and again while and after the answer is read.
    if (scope.cancelled()) return interrupted_failure();
    ResultGuard r;
    const bool failed = duckdb_execute_pending(pending.p, &r.r) == DuckDBError;
    if (scope.cancelled()) return interrupted_failure();
    if (failed) return fail(std::string(duckdb_result_error(&r.r)));
    const bool complete = consume(r.r, [&scope] { return scope.cancelled(); });
    if (!complete || scope.cancelled()) return interrupted_failure();
    // A streaming answer that failed half-way ends its chunks early and keeps
    // the error on the result.
    if (const char* err = duckdb_result_error(&r.r); err && *err) return fail(std::string(err));
    return {};
}

Result<QueryResult> Session::run(std::string_view sql, const ConvertOptions& options, CancelToken* token) {
    QueryResult out;
    KORVU_TRY_VOID(run_user(sql, token, [&](duckdb_result& r, const auto& stopped) {
        append_result(r, out, options);
        return !stopped();
    }));
    return out;
}

Result<CappedResultText> Session::run_capped(std::string_view sql, const ResultCaps& caps,
                                             const ConvertOptions& options, CancelToken* token) {
    CappedAnswerWriter writer(caps);
    KORVU_TRY_VOID(run_user(sql, token, [&](duckdb_result& r, const auto& stopped) {
        return write_capped(r, writer, options, stopped);
    }));
    return std::move(writer).finish();
}

Result<StatementTally> Session::run_counted(std::string_view sql, CancelToken* token) {
    StatementTally out;
    duckdb_statement_type type = DUCKDB_STATEMENT_TYPE_INVALID;
    KORVU_TRY_VOID(run_user(sql, token, [&](duckdb_result& r, const auto& stopped) {
        type = duckdb_result_statement_type(r);
        return tally_chunks(r, type, out, stopped);
    }));
    return out;
}

Result<std::unique_ptr<Session::Unit>> Session::begin_unit(const std::shared_ptr<Session>& session) {
    KORVU_TRY_VOID(session->lock());
    duckdb_connection conn = KORVU_TRY(session->acquire());
    ResultGuard r;
    if (duckdb_query(conn, "BEGIN TRANSACTION", &r.r) == DuckDBError) {
        std::string message = duckdb_result_error(&r.r);
        duckdb_disconnect(&conn);
        return fail(std::move(message));
    }
    return std::unique_ptr<Unit>(new Unit(session, conn));
}

Session::Unit::~Unit() {
    rollback();
    // Never back into the pool: whatever the connection went through, a
    // stranger's next query must not start inside what is left of it.
    duckdb_disconnect(&conn_);
}

Result<QueryResult> Session::Unit::run(std::string_view sql, const ConvertOptions& options, CancelToken* token) {
    std::lock_guard lk(mu_);
    if (!open_) return fail("Invalid Input Error: the run's transaction has already ended");
    QueryResult out;
    duckdb_statement_type type = DUCKDB_STATEMENT_TYPE_INVALID;
    KORVU_TRY_VOID(session_->run_on(conn_, sql, token, true, type,
                                    [&](duckdb_result& r, const auto& stopped) {
                                        append_result(r, out, options);
                                        return !stopped();
                                    }));
    return out;
}

Result<CappedResultText> Session::Unit::run_capped(std::string_view sql, const ResultCaps& caps,
                                                   const ConvertOptions& options, CancelToken* token) {
    std::lock_guard lk(mu_);
    if (!open_) return fail("Invalid Input Error: the run's transaction has already ended");
    CappedAnswerWriter writer(caps);
    duckdb_statement_type type = DUCKDB_STATEMENT_TYPE_INVALID;
    KORVU_TRY_VOID(session_->run_on(conn_, sql, token, true, type,
                                    [&](duckdb_result& r, const auto& stopped) {
                                        return write_capped(r, writer, options, stopped);
                                    }));
    return std::move(writer).finish();
}

Result<StatementTally> Session::Unit::run_counted(std::string_view sql, CancelToken* token) {
    std::lock_guard lk(mu_);
    if (!open_) return fail("Invalid Input Error: the run's transaction has already ended");
    StatementTally out;
    duckdb_statement_type type = DUCKDB_STATEMENT_TYPE_INVALID;
    KORVU_TRY_VOID(session_->run_on(conn_, sql, token, true, type, [&](duckdb_result& r, const auto& stopped) {
        return tally_chunks(r, type, out, stopped);
    }));
    return out;
}

Result<void> Session::Unit::commit() {
    std::lock_guard lk(mu_);
    if (!open_) return fail("Invalid Input Error: the run's transaction has already ended");
    open_ = false;
    ResultGuard r;
    const bool failed = duckdb_query(conn_, "COMMIT", &r.r) == DuckDBError;
    if (failed) {
        ResultGuard undo;
        (void)duckdb_query(conn_, "ROLLBACK", &undo.r);
    }
    session_->catalog_changed();
    if (failed) return fail(std::string(duckdb_result_error(&r.r)));
    return {};
}

void Session::Unit::rollback() {
    std::lock_guard lk(mu_);
    if (!open_) return;
    open_ = false;
    ResultGuard r;
    (void)duckdb_query(conn_, "ROLLBACK", &r.r);
    session_->catalog_changed();
}

namespace {

Result<std::vector<ColumnInfo>> describe_prepared(duckdb_prepared_statement p) {
    std::vector<ColumnInfo> cols;
    idx_t n = duckdb_prepared_statement_column_count(p);
    for (idx_t i = 0; i < n; ++i) {
        duckdb_logical_type t = duckdb_prepared_statement_column_logical_type(p, i);
        ColumnInfo c;
        c.name = duckdb_prepared_statement_column_name(p, i);
        c.data_type = arrow_type_name(t);
        c.nullable = true;
        duckdb_destroy_logical_type(&t);
        cols.push_back(std::move(c));
    }
    return cols;
}

}  // namespace

Result<std::vector<ColumnInfo>> Session::describe(std::string_view sql) {
    KORVU_TRY_VOID(lock());
    Lease lease(*this, KORVU_TRY(acquire()));
    PreparedGuard p;
    p.p = KORVU_TRY(prepare_one(lease.conn, sql, true));
    return describe_prepared(p.p);
}

namespace {

// Tables and views of the default schema, in the engine's order.
Result<std::vector<std::string>> table_names(duckdb_connection conn) {
    ResultGuard r;
    const char* sql =
        "SELECT table_name FROM duckdb_tables() WHERE database_name = current_database() "
        "AND schema_name = current_schema() AND NOT temporary "
        "UNION ALL SELECT view_name FROM duckdb_views() WHERE database_name = current_database() "
        "AND schema_name = current_schema() AND NOT internal AND NOT temporary";
    if (duckdb_query(conn, sql, &r.r) == DuckDBError) return fail(std::string(duckdb_result_error(&r.r)));
    QueryResult rows;
    append_result(r.r, rows, {});
    std::vector<std::string> names;
    for (auto& row : rows.rows) names.push_back(row[0].get<std::string>());
    return names;
}

}  // namespace

Result<SchemaInfo> Session::list_table_names(CancelToken* token) {
    if (token && token->cancelled()) return interrupted_failure();
    KORVU_TRY_VOID(lock());
    Lease lease(*this, KORVU_TRY(acquire()));
    TokenScope scope(lease.conn, token);
    if (scope.cancelled()) return interrupted_failure();
    auto names = table_names(lease.conn);
    if (scope.cancelled()) return interrupted_failure();
    SchemaInfo info;
    for (auto& name : KORVU_TRY(std::move(names))) info.tables.push_back(TableInfo{std::move(name), {}});
    return info;
}

namespace {

// One column as the catalog (or a DESCRIBE) words it.
struct CatalogColumn {
    std::string name;
    std::string type_text;  //!< DuckDB's own words: VARCHAR, DECIMAL(15,2), TIMESTAMP WITH TIME ZONE
    bool nullable = true;
};

// Every VARCHAR / BOOLEAN cell of `r`, row by row, handed to `row` as views
// that live for the call; NULL text reads as empty.
template <class Row>
void for_each_text_row(duckdb_result& r, idx_t columns, Row&& row) {
    std::vector<std::string_view> cells(columns);
    std::vector<bool> flags(columns);
    while (true) {
        duckdb_data_chunk chunk = duckdb_fetch_chunk(r);
        if (!chunk) break;
        const idx_t size = duckdb_data_chunk_get_size(chunk);
        std::vector<void*> data(columns);
        std::vector<uint64_t*> validity(columns);
        std::vector<duckdb_type> ids(columns);
        for (idx_t c = 0; c < columns; ++c) {
            duckdb_vector vec = duckdb_data_chunk_get_vector(chunk, c);
            data[c] = duckdb_vector_get_data(vec);
            validity[c] = duckdb_vector_get_validity(vec);
            duckdb_logical_type t = duckdb_vector_get_column_type(vec);
            ids[c] = duckdb_get_type_id(t);
            duckdb_destroy_logical_type(&t);
        }
        for (idx_t i = 0; i < size; ++i) {
            for (idx_t c = 0; c < columns; ++c) {
                const bool valid = !validity[c] || duckdb_validity_row_is_valid(validity[c], i);
                cells[c] = {};
                flags[c] = false;
                if (!valid) continue;
                if (ids[c] == DUCKDB_TYPE_VARCHAR) {
                    auto* text = static_cast<duckdb_string_t*>(data[c]) + i;
                    cells[c] = {duckdb_string_t_data(text), duckdb_string_t_length(*text)};
                } else if (ids[c] == DUCKDB_TYPE_BOOLEAN) {
                    flags[c] = static_cast<bool*>(data[c])[i];
                }
            }
            row(cells, flags);
        }
        duckdb_destroy_data_chunk(&chunk);
    }
}

// Tables of the default schema (views left out), in the engine's order.
Result<std::vector<std::string>> stored_table_names(duckdb_connection conn) {
    ResultGuard r;
    const char* sql =
        "SELECT table_name FROM duckdb_tables() WHERE database_name = current_database() "
        "AND schema_name = current_schema() AND NOT temporary";
    if (duckdb_query(conn, sql, &r.r) == DuckDBError) return fail(std::string(duckdb_result_error(&r.r)));
    std::vector<std::string> names;
    for_each_text_row(r.r, 1, [&](const std::vector<std::string_view>& cells, const std::vector<bool>&) {
        names.emplace_back(cells[0]);
    });
    return names;
}

// The columns of every table and view of the default schema in one catalog
// read, table by table in the catalog's order, each in its column order.
// Views keep the columns and types their query had when it was registered.
// (The views' own listing is not asked: it writes out every view's SQL,
// which costs more than all the columns.)
Result<std::vector<std::pair<std::string, std::vector<CatalogColumn>>>> catalog_columns(duckdb_connection conn) {
    ResultGuard r;
    const char* sql =
        "SELECT table_name, column_name, data_type, is_nullable FROM duckdb_columns() "
        "WHERE database_name = current_database() AND schema_name = current_schema()";
    if (duckdb_query(conn, sql, &r.r) == DuckDBError) return fail(std::string(duckdb_result_error(&r.r)));
    std::vector<std::pair<std::string, std::vector<CatalogColumn>>> out;
    std::unordered_map<std::string, std::size_t> at;
    std::size_t current = 0;
    for_each_text_row(r.r, 4, [&](const std::vector<std::string_view>& cells, const std::vector<bool>& flags) {
        // Rows come table by table; the look-up only runs when the table changes.
        if (out.empty() || cells[0] != out[current].first) {
            auto [it, fresh] = at.try_emplace(std::string(cells[0]), out.size());
            if (fresh) out.emplace_back(it->first, std::vector<CatalogColumn>{});
            current = it->second;
        }
        out[current].second.push_back({std::string(cells[1]), std::string(cells[2]), flags[3]});
    });
    return out;
}

// The columns of `name` as binding it now gives them, in DuckDB's words; the
// binding's error when the table cannot be read (a vanished or spoiled file).
Result<std::vector<CatalogColumn>> described_columns(duckdb_connection conn, const std::string& name) {
    ResultGuard r;
    const std::string sql = "DESCRIBE SELECT * FROM " + quote_ident(name);
    if (duckdb_query(conn, sql.c_str(), &r.r) == DuckDBError) return fail(std::string(duckdb_result_error(&r.r)));
    std::vector<CatalogColumn> out;
    for_each_text_row(r.r, 2, [&](const std::vector<std::string_view>& cells, const std::vector<bool>&) {
        out.push_back({std::string(cells[0]), std::string(cells[1]), true});
    });
    return out;
}

// The descriptive (Arrow) name of each type text, as binding a column of that
// type gives it: all texts are cast in one statement that is prepared, never
// run. A text that does not read back as a type has no entry.
std::unordered_map<std::string, std::string> arrow_names(duckdb_connection conn,
                                                         const std::vector<std::string>& texts) {
    std::unordered_map<std::string, std::string> out;
    auto name_all = [&](const std::vector<std::string>& batch) -> bool {
        if (batch.empty()) return true;
        std::string sql = "SELECT ";
        for (std::size_t i = 0; i < batch.size(); ++i)
            sql += fmt::format("{}CAST(NULL AS {}) AS c{}", i ? ", " : "", batch[i], i);
        PreparedGuard p;
        if (duckdb_prepare(conn, sql.c_str(), &p.p) == DuckDBError) return false;
        if (duckdb_prepared_statement_column_count(p.p) != batch.size()) return false;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            duckdb_logical_type t = duckdb_prepared_statement_column_logical_type(p.p, i);
            out[batch[i]] = arrow_type_name(t);
            duckdb_destroy_logical_type(&t);
        }
        return true;
    };
    if (name_all(texts)) return out;
    // One odd text spoils the batch; the others are still named one by one.
    for (const std::string& text : texts) name_all({text});
    return out;
}

}  // namespace

// The catalog's side of a listing, shared by every listing until a statement
// may have changed it.
struct Session::CatalogSnapshot {
    std::uint64_t generation = 0;
    //! Stored tables first, then views, as the engine lists them.
    std::vector<std::string> names;
    std::unordered_map<std::string, std::vector<CatalogColumn>> columns;
    //! The descriptive name of every type text above that reads back as a type.
    std::unordered_map<std::string, std::string> arrow;
};

Result<std::shared_ptr<const Session::CatalogSnapshot>> Session::catalog_snapshot(duckdb_connection conn,
                                                                                 TokenScope& scope) {
    // Read before the catalog: a change that ends while it is read leaves a
    // later generation behind, and the next listing reads it again.
    const std::uint64_t generation = catalog_generation_.load(std::memory_order_acquire);
    {
        std::lock_guard lk(catalog_mu_);
        if (catalog_ && catalog_->generation == generation) return catalog_;
    }
    // One catalog read for every table: binding each view again re-reads its
    // file (a footer, a sniffed dialect), which cost seconds before every
    // question on a folder of thousands of files.
    auto stored = stored_table_names(conn);
    if (scope.cancelled()) return interrupted_failure();
    auto read = catalog_columns(conn);
    if (scope.cancelled()) return interrupted_failure();
    const std::vector<std::string> stored_names = KORVU_TRY(std::move(stored));
    auto catalog_list = KORVU_TRY(std::move(read));
    auto snapshot = std::make_shared<CatalogSnapshot>();
    snapshot->generation = generation;
    snapshot->names = stored_names;
    const std::unordered_set<std::string> stored_set(stored_names.begin(), stored_names.end());
    std::unordered_set<std::string> seen;
    std::vector<std::string> texts;
    for (auto& [table, columns] : catalog_list) {
        if (!stored_set.contains(table)) snapshot->names.push_back(table);
        for (const auto& c : columns)
            if (seen.insert(c.type_text).second) texts.push_back(c.type_text);
        snapshot->columns.emplace(std::move(table), std::move(columns));
    }
    snapshot->arrow = arrow_names(conn, texts);
    std::lock_guard lk(catalog_mu_);
    // A slower reader of an older generation does not replace a newer one.
    if (!catalog_ || catalog_->generation <= generation) catalog_ = snapshot;
    return std::shared_ptr<const CatalogSnapshot>(std::move(snapshot));
}

Result<SchemaInfo> Session::list_schema(CancelToken* token, UnreadableTable unreadable) {
    if (token && token->cancelled()) return interrupted_failure();
    KORVU_TRY_VOID(lock());
    Lease lease(*this, KORVU_TRY(acquire()));
    TokenScope scope(lease.conn, token);
    if (scope.cancelled()) return interrupted_failure();
    const std::shared_ptr<const CatalogSnapshot> catalog = KORVU_TRY(catalog_snapshot(lease.conn, scope));
    const std::unordered_set<std::string> changed = changed_sources();

    struct Listed {
        const std::string* name;
        const std::vector<CatalogColumn>* columns;  //!< the catalog's, or `described`'s
        std::vector<CatalogColumn> described;
    };
    std::vector<Listed> tables;
    tables.reserve(catalog->names.size());
    std::vector<std::string> warnings;
    std::unordered_set<std::string> described_texts;
    for (const std::string& name : catalog->names) {
        auto it = catalog->columns.find(name);
        // A file that changed or went since it was registered is bound again,
        // so the listing says what a query would meet now.
        if (it == catalog->columns.end() || changed.contains(name)) {
            if (scope.cancelled()) return interrupted_failure();
            auto cols = described_columns(lease.conn, name);
            if (!cols) {
                if (scope.cancelled()) return interrupted_failure();
                if (unreadable == UnreadableTable::fail) return fail(std::move(cols.error()));
                warnings.push_back(fmt::format("Skipped table {}: {}", name, cols.error().message()));
                continue;
            }
            if (it != catalog->columns.end())
                for (auto& c : *cols)
                    for (const auto& known : it->second)
                        if (known.name == c.name) c.nullable = known.nullable;
            for (const auto& c : *cols)
                if (!catalog->arrow.contains(c.type_text)) described_texts.insert(c.type_text);
            tables.push_back({&name, nullptr, std::move(*cols)});
        } else {
            tables.push_back({&name, &it->second, {}});
        }
    }
    if (scope.cancelled()) return interrupted_failure();
    const auto described_arrow =
        arrow_names(lease.conn, std::vector<std::string>(described_texts.begin(), described_texts.end()));
    auto arrow_of = [&](const std::string& text) -> const std::string* {
        if (auto found = catalog->arrow.find(text); found != catalog->arrow.end()) return &found->second;
        if (auto found = described_arrow.find(text); found != described_arrow.end()) return &found->second;
        return nullptr;
    };

    SchemaInfo info;
    info.warnings = std::move(warnings);
    info.tables.reserve(tables.size());
    for (const Listed& t : tables) {
        const std::vector<CatalogColumn>& columns = t.columns ? *t.columns : t.described;
        TableInfo table{*t.name, {}};
        table.columns.reserve(columns.size());
        std::optional<std::vector<ColumnInfo>> bound;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const CatalogColumn& c = columns[i];
            ColumnInfo column;
            column.name = c.name;
            column.nullable = c.nullable;
            if (const std::string* arrow = arrow_of(c.type_text)) {
                column.data_type = *arrow;
            } else {
                // A type text that does not read back: the table's own binding names it.
                if (!bound) {
                    PreparedGuard star;
                    auto p = prepare_one(lease.conn, "SELECT * FROM " + quote_ident(table.name), true);
                    bound = p ? (star.p = *p, describe_prepared(star.p).value_or(std::vector<ColumnInfo>{}))
                              : std::vector<ColumnInfo>{};
                }
                column.data_type = i < bound->size() ? (*bound)[i].data_type : c.type_text;
            }
            column.raw_data_type = c.type_text;
            table.columns.push_back(std::move(column));
        }
        info.tables.push_back(std::move(table));
    }
    return info;
}

}  // namespace korvu::duck
