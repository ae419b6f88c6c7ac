#pragma once
// One BigQuery dataset through the REST API v2. The engine is three texts; every
// operation gets its own access token and the dataset's location first.
#include <memory>
#include <string>

#include "query_engine/object_store/google_token.hpp"
#include "query_engine/engine.hpp"

namespace korvu {

inline constexpr std::string_view kBigQueryKind = "bigquery";

//! A token and the API's base address for one operation.
struct BigQueryClient {
    std::string api_base;  //!< $KORVUDB_BIGQUERY_ENDPOINT, else Google's, without a trailing "/"
    std::string access_token;
};

class BigQueryEngine final : public QueryEngine {
public:
    //! Checks a non-blank key's form ("Bad service account key: {}") and the
    //! ids, which go into SQL between backticks; sends nothing.
    static Result<std::shared_ptr<BigQueryEngine>> create(std::string project_id, std::string dataset_id,
                                                          std::string service_account_key_json);

    Result<QueryResult> execute_query(std::string_view sql) override;
    Result<QueryResult> execute_query_cancellable(std::string_view sql, CancelToken& token) override;
    Result<SchemaInfo> fetch_schema() override;
    std::optional<std::string_view> engine_kind_name() const override { return kBigQueryKind; }

    Result<BigQueryClient> build_client() const;
    Result<std::string> dataset_location(const BigQueryClient& client) const;

    //! Batch jobs: created and returned at once, read and cancelled later.
    Result<Json> submit_query_job(std::string_view sql) const;
    Result<Json> poll_job(const std::string& job_id) const;
    Result<Json> cancel_job(const std::string& job_id) const;

    const std::string& project_id() const { return project_id_; }
    const std::string& dataset_id() const { return dataset_id_; }

private:
    BigQueryEngine(std::string p, std::string d, std::string k)
        : project_id_(std::move(p)), dataset_id_(std::move(d)), key_(std::move(k)) {}
    Result<QueryResult> run(std::string_view sql, const char* failure, CancelToken* token);

    std::string project_id_;
    std::string dataset_id_;
    std::string key_;
};

//! The body of a dry-run job and its answer read as bytes and cost.
struct BigQueryDryRun {
    bool ok = true;
    std::optional<std::string> error;
    std::optional<std::int64_t> estimated_bytes;
    std::optional<double> cost_usd_proxy;
};
//! Asks BigQuery to plan `sql` without running it; fails only when the
//! request cannot be sent.
Result<BigQueryDryRun> bigquery_dry_run(const std::string& project_id, const std::string& access_token,
                                        const std::optional<std::string>& dataset_id, std::string_view sql);

//! An access token for the settings' key, or for the application-default
//! credentials when the key is blank.
Result<std::string> bigquery_access_token(const std::string& service_account_key_json);

}  // namespace korvu
