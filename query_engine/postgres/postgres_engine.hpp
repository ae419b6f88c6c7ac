#pragma once
// PostgreSQL and Redshift over the PostgreSQL wire protocol (libpq): one pool of
// connections per engine, each statement sent without parameters through the
// extended protocol, every value converted by its column's type.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "query_engine/engine.hpp"

namespace korvu {

enum class PgSslMode { disable, allow, prefer, require, verify_ca, verify_full };

//! Lower-cases the text and maps it onto a mode; anything unknown is prefer.
PgSslMode pg_ssl_mode_from_text(std::string_view text);
//! The libpq keyword of a mode ("verify-ca", ...).
std::string_view pg_ssl_mode_name(PgSslMode mode);

//! The JSON value of one result cell in text form: integers and floats as
//! numbers (NaN and the infinities as null), booleans, and the text form of
//! every other type; timestamps as ISO-8601. Unreadable values are null.
Json pg_value_to_json(std::uint32_t type_oid, std::string_view text);

struct PostgresConnectionSettings {
    std::string host;
    std::uint16_t port = 5432;
    std::string database;
    std::string username;
    std::string password;
    std::string ssl_mode;
};

class PgPool;

class PostgresEngine : public QueryEngine {
public:
    //! Builds the pool and opens one connection to prove the settings; the
    //! client's error unchanged when it cannot.
    static Result<std::shared_ptr<PostgresEngine>> connect(const PostgresConnectionSettings& settings);
    ~PostgresEngine() override;

    Result<QueryResult> execute_query(std::string_view sql) override;
    Result<SchemaInfo> fetch_schema() override;
    std::optional<std::string_view> engine_kind_name() const override { return "postgresql"; }
    Result<QueryResult> execute_query_cancellable(std::string_view sql, CancelToken& token) override;
    Result<SchemaInfo> fetch_schema_cancellable(CancelToken& token) override;
    Result<CappedResultText> execute_capped(std::string_view sql, const ResultCaps& caps, CancelToken& token) override;

    //! Runs SQL that no person wrote inside a READ ONLY transaction that is
    //! always rolled back, so a statement that slipped past the checks still
    //! cannot change data; the connection's session (settings, session locks,
    //! prepared statements, temporary tables) is reset before it goes back to
    //! the pool, and a connection that cannot be reset is closed.
    Result<QueryResult> execute_read_only(std::string_view sql, CancelToken& token);
    Result<CappedResultText> execute_capped_read_only(std::string_view sql, const ResultCaps& caps,
                                                      CancelToken& token);
    Result<QueryResult> execute_system_query(std::string_view sql, CancelToken& token) override {
        return execute_read_only(sql, token);
    }
    Result<CappedResultText> execute_system_capped(std::string_view sql, const ResultCaps& caps,
                                                   CancelToken& token) override {
        return execute_capped_read_only(sql, caps, token);
    }

protected:
    explicit PostgresEngine(std::shared_ptr<PgPool> pool);
    template <class Engine>
    static Result<std::shared_ptr<Engine>> connect_as(const PostgresConnectionSettings& settings);
    //! Whether the server resets a session with DISCARD ALL; where it cannot,
    //! a connection used by a read-only run is closed instead of reused.
    virtual bool resets_session_with_discard() const { return true; }
    //! Whether a capped query is sent with a LIMIT past the cap, so the
    //! server stops there; where not, the statement is cancelled at the cap.
    virtual bool limits_capped_queries() const { return true; }

private:
    //! Runs `run(conn)` in a READ ONLY transaction on a pooled connection,
    //! then rolls back and resets the session.
    template <class T, class Run>
    Result<T> in_read_only_run(CancelToken& token, Run run);

    std::shared_ptr<PgPool> pool_;
};

//! The same engine against an Amazon Redshift cluster; only the kind differs.
class RedshiftEngine final : public PostgresEngine {
public:
    static Result<std::shared_ptr<RedshiftEngine>> connect(const PostgresConnectionSettings& settings);
    std::optional<std::string_view> engine_kind_name() const override { return "redshift"; }

protected:
    // Redshift has no DISCARD: its connections start afresh instead.
    bool resets_session_with_discard() const override { return false; }
    // Redshift plans on its own terms across its nodes: that a sorted
    // subquery keeps its order under an outer LIMIT is not something to count
    // on there, so its capped reads keep the cancel.
    bool limits_capped_queries() const override { return false; }

private:
    friend class PostgresEngine;
    using PostgresEngine::PostgresEngine;
};

}  // namespace korvu
