#pragma once
// The REST/JSON engine: one GET of a JSON document, its row array flattened one
// level deep into a JSON Lines snapshot, queried as a single table.
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "query_engine/duckdb/session.hpp"
#include "query_engine/engine.hpp"
#include "query_engine/temp_file.hpp"

namespace korvu {

class RestJsonEngine : public QueryEngine {
public:
    //! Fetches `url` once (headers sent in order), finds the rows, writes the
    //! snapshot and registers it under the sanitised `table_name`.
    static Result<std::shared_ptr<RestJsonEngine>> create(const std::string& url, const http::Headers& headers,
                                                          const std::optional<std::string>& json_pointer,
                                                          const std::string& table_name);

    const std::string& table_name() const { return table_name_; }
    const std::string& snapshot_path() const { return snapshot_.path(); }

    Result<QueryResult> execute_query(std::string_view sql) override { return session_->run(sql); }
    Result<SchemaInfo> fetch_schema() override;
    std::optional<std::string_view> engine_kind_name() const override { return kRestJsonKind; }
    Result<QueryResult> execute_query_cancellable(std::string_view sql, CancelToken& token) override;
    Result<SchemaInfo> fetch_schema_cancellable(CancelToken& token) override;
    Result<SchemaInfo> fetch_table_names_cancellable(CancelToken& token) override;
    Result<CappedResultText> execute_capped(std::string_view sql, const ResultCaps& caps, CancelToken& token) override;

private:
    RestJsonEngine(std::shared_ptr<duck::Session> s, qe::TempFile f, std::string name)
        : session_(std::move(s)), snapshot_(std::move(f)), table_name_(std::move(name)) {}
    std::shared_ptr<duck::Session> session_;
    qe::TempFile snapshot_;
    std::string table_name_;
};

std::string normalize_json_pointer(const std::optional<std::string>& pointer);
//! The row array the pointer names, or the document / its "value", "results",
//! "data" or "items" member when the pointer is empty.
Result<const Json*> extract_row_array(const Json& document, const std::string& pointer);
//! One level of keys: nested arrays and objects become their compact JSON text;
//! a row that is not an object becomes {"value": row}.
Json flatten_json_row(const Json& row);
void flatten_json_value(const std::string& key, const Json& value, Json& row_map);
std::string sanitize_table_name(std::string_view name);
//! Body bytes to text by the Content-Type charset, a byte-order mark winning;
//! malformed sequences become U+FFFD.
std::string decode_body(const std::string& body, const std::string& content_type);

}  // namespace korvu
