#pragma once
// One Trino coordinator over its statement protocol (POST /v1/statement, then
// the nextUri chain to the end), the user named by header alone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "query_engine/engine.hpp"

namespace korvu {

inline constexpr std::string_view kTrinoKind = "trino";

struct TrinoConnectionSettings {
    std::string host;
    std::uint16_t port = 8080;
    std::string catalog;
    std::string schema;
    std::optional<std::string> user;      //!< absent: "default"
    std::optional<std::string> password;  //!< refused when non-empty: the engine speaks plain HTTP
};

class TrinoEngine final : public QueryEngine {
public:
    //! Contacts no server. Fails only for a password, which plain HTTP would
    //! carry in clear and which the coordinator would otherwise never see.
    static Result<std::shared_ptr<TrinoEngine>> create(const TrinoConnectionSettings& settings);

    Result<QueryResult> execute_query(std::string_view sql) override;
    Result<QueryResult> execute_query_cancellable(std::string_view sql, CancelToken& token) override;
    //! The tables of the configured catalog and schema.
    Result<SchemaInfo> fetch_schema() override { return list_tables("", ""); }
    //! Trino's own listing: a non-empty catalog or schema replaces the configured one.
    Result<SchemaInfo> list_tables(const std::string& catalog, const std::string& schema);
    std::optional<std::string_view> engine_kind_name() const override { return kTrinoKind; }

    const std::string& base_url() const { return base_url_; }
    const std::string& user() const { return user_; }

private:
    TrinoEngine(std::string base_url, std::string catalog, std::string schema, std::string user)
        : base_url_(std::move(base_url)), catalog_(std::move(catalog)), schema_(std::move(schema)),
          user_(std::move(user)) {}
    Result<QueryResult> run(std::string_view sql, CancelToken* token);

    std::string base_url_;
    std::string catalog_;
    std::string schema_;
    std::string user_;
};

//! The listing statement for a catalog and schema, quotes doubled.
std::string trino_listing_sql(std::string_view catalog, std::string_view schema);

}  // namespace korvu
