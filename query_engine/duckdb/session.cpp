#include "query_engine/duckdb/session.hpp"

#include <fmt/format.h>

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

// Statements that would reach outside the session's own data whatever the file
// settings say: other databases, extensions.
bool refused_statement(duckdb_statement_type type) {
    return type == DUCKDB_STATEMENT_TYPE_ATTACH || type == DUCKDB_STATEMENT_TYPE_DETACH ||
           type == DUCKDB_STATEMENT_TYPE_LOAD || type == DUCKDB_STATEMENT_TYPE_EXTENSION;
}

}  // namespace

// Lets a token interrupt the connection while one call holds it, mu_ held for the
// whole scope: once the scope ends, a late cancel can no longer reach the next
// caller's statement.
class Session::TokenScope {
public:
    TokenScope(Session& s, CancelToken* token) : token_(token) {
        if (token_) attached_ = token_->attach([conn = s.conn_] { duckdb_interrupt(conn); });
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
    duckdb_config config = nullptr;
    if (duckdb_create_config(&config) == DuckDBError) return fail("DuckDB configuration could not be created");
    duckdb_set_config(config, "autoinstall_known_extensions", "false");
    duckdb_set_config(config, "autoload_known_extensions", "false");
    duckdb_set_config(config, "allow_community_extensions", "false");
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
    if (conn_) duckdb_disconnect(&conn_);
    if (db_) duckdb_close(&db_);
}

void Session::allow_directory(std::string dir) {
    std::lock_guard lk(mu_);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    allowed_dirs_.push_back(std::move(dir));
}

void Session::allow_path(std::string path) {
    std::lock_guard lk(mu_);
    allowed_paths_.push_back(std::move(path));
}

Result<duckdb_prepared_statement> Session::prepare_one(std::string_view sql, bool user) {
    ExtractedGuard ex;
    std::string text(sql);
    idx_t count = duckdb_extract_statements(conn_, text.c_str(), &ex.e);
    if (count == 0) {
        const char* err = duckdb_extract_statements_error(ex.e);
        if (err && *err) return fail(std::string(err));
        return fail("Invalid Input Error: expected one SQL statement, found none");
    }
    if (count > 1) return fail(fmt::format("Invalid Input Error: expected one SQL statement, found {}", count));
    duckdb_prepared_statement stmt = nullptr;
    if (duckdb_prepare_extracted_statement(conn_, ex.e, 0, &stmt) == DuckDBError) {
        std::string message = duckdb_prepare_error(stmt) ? duckdb_prepare_error(stmt) : "prepare failed";
        duckdb_destroy_prepare(&stmt);
        return fail(message);
    }
    if (user && refused_statement(duckdb_prepared_statement_type(stmt))) {
        duckdb_destroy_prepare(&stmt);
        return fail("Permission Error: attaching databases and loading extensions are disabled in this engine");
    }
    return stmt;
}

Result<void> Session::exec_internal(std::string_view sql) {
    std::lock_guard lk(mu_);
    if (locked_) return fail("the session is locked; no more tables can be registered");
    PreparedGuard p;
    p.p = KORVU_TRY(prepare_one(sql, false));
    ResultGuard r;
    if (duckdb_execute_prepared(p.p, &r.r) == DuckDBError) return fail(std::string(duckdb_result_error(&r.r)));
    return {};
}

Result<void> Session::lock() {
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

Result<QueryResult> Session::run(std::string_view sql, const ConvertOptions& options, CancelToken* token) {
    if (token && token->cancelled()) return interrupted_failure();
    KORVU_TRY_VOID(lock());
    std::lock_guard lk(mu_);
    TokenScope scope(*this, token);
    if (scope.cancelled()) return interrupted_failure();
    PreparedGuard p;
    p.p = KORVU_TRY(prepare_one(sql, true));
    PendingGuard pending;
    if (duckdb_pending_prepared(p.p, &pending.p) == DuckDBError) {
        const char* err = duckdb_pending_error(pending.p);
        return fail(std::string(err ? err : "the statement could not be started"));
    }
    // Starting a statement clears the connection's interrupt flag, so an
    // interrupt sent before this point may be lost: the mark is looked at now,
    // and again when the statement ends.
    if (scope.cancelled()) return interrupted_failure();
    ResultGuard r;
    const bool failed = duckdb_execute_pending(pending.p, &r.r) == DuckDBError;
    if (scope.cancelled()) return interrupted_failure();
    if (failed) return fail(std::string(duckdb_result_error(&r.r)));
    QueryResult out;
    append_result(r.r, out, options);
    return out;
}

Result<std::vector<ColumnInfo>> Session::describe(std::string_view sql) {
    std::lock_guard lk(mu_);
    PreparedGuard p;
    p.p = KORVU_TRY(prepare_one(sql, true));
    std::vector<ColumnInfo> cols;
    idx_t n = duckdb_prepared_statement_column_count(p.p);
    for (idx_t i = 0; i < n; ++i) {
        duckdb_logical_type t = duckdb_prepared_statement_column_logical_type(p.p, i);
        ColumnInfo c;
        c.name = duckdb_prepared_statement_column_name(p.p, i);
        c.data_type = arrow_type_name(t);
        c.nullable = true;
        duckdb_destroy_logical_type(&t);
        cols.push_back(std::move(c));
    }
    return cols;
}

Result<SchemaInfo> Session::list_schema(CancelToken* token) {
    auto stopped = [&] { return token && token->cancelled(); };
    if (stopped()) return interrupted_failure();
    KORVU_TRY_VOID(lock());
    std::vector<std::string> names;
    {
        std::lock_guard lk(mu_);
        TokenScope scope(*this, token);
        if (scope.cancelled()) return interrupted_failure();
        ResultGuard r;
        const char* sql =
            "SELECT table_name FROM duckdb_tables() WHERE database_name = current_database() "
            "AND schema_name = current_schema() AND NOT temporary "
            "UNION ALL SELECT view_name FROM duckdb_views() WHERE database_name = current_database() "
            "AND schema_name = current_schema() AND NOT internal AND NOT temporary";
        const bool failed = duckdb_query(conn_, sql, &r.r) == DuckDBError;
        if (scope.cancelled()) return interrupted_failure();
        if (failed) return fail(std::string(duckdb_result_error(&r.r)));
        QueryResult rows;
        append_result(r.r, rows, {});
        for (auto& row : rows.rows) names.push_back(row[0].get<std::string>());
    }
    SchemaInfo info;
    for (const auto& name : names) {
        if (stopped()) return interrupted_failure();
        auto cols = KORVU_TRY(describe("SELECT * FROM " + quote_ident(name)));
        // NOT NULL constraints of stored tables; views and file scans are nullable.
        std::lock_guard lk(mu_);
        TokenScope scope(*this, token);
        if (scope.cancelled()) return interrupted_failure();
        PreparedGuard p;
        if (duckdb_prepare(conn_,
                           "SELECT column_name FROM duckdb_columns() WHERE database_name = current_database() "
                           "AND schema_name = current_schema() AND table_name = $1 AND NOT is_nullable",
                           &p.p) == DuckDBSuccess) {
            duckdb_bind_varchar(p.p, 1, name.c_str());
            ResultGuard r;
            if (duckdb_execute_prepared(p.p, &r.r) == DuckDBSuccess) {
                QueryResult nn;
                append_result(r.r, nn, {});
                for (auto& row : nn.rows)
                    for (auto& c : cols)
                        if (c.name == row[0].get<std::string>()) c.nullable = false;
            }
        }
        if (scope.cancelled()) return interrupted_failure();
        info.tables.push_back(TableInfo{name, std::move(cols)});
    }
    return info;
}

}  // namespace korvu::duck
