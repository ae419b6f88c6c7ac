#pragma once
// The cloud-storage engine: objects of one S3 or GCS bucket as tables. Objects
// are copied into the engine's private folder at registration (DuckDB's own
// network access stays off) and queried there; the folder goes with the engine.
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "query_engine/duckdb/session.hpp"
#include "query_engine/engine.hpp"
#include "query_engine/object_store/store.hpp"
#include "query_engine/object_store/url.hpp"

namespace korvu {

struct CloudStoreBinding {
    std::string scheme;  //!< "s3" or "gs"
    std::string bucket;
    std::shared_ptr<objstore::ObjectStore> store;
};

class CloudStorageEngine : public QueryEngine, public std::enable_shared_from_this<CloudStorageEngine> {
public:
    static Result<std::shared_ptr<CloudStorageEngine>> create();
    ~CloudStorageEngine() override;

    //! Binds the engine to the store's bucket, replacing an earlier binding.
    void connect(std::shared_ptr<objstore::ObjectStore> store);
    std::optional<CloudStoreBinding> binding() const;

    //! Registers every csv/json/jsonl/parquet object below the scope URL's prefix
    //! (at most 500), named from their keys; answers the names in order.
    Result<std::vector<std::string>> register_scope(const std::string& scope_url);
    //! Registers one object (or, for a URL ending in "/", every object of the
    //! format below that prefix) as table `name`.
    Result<void> register_cloud_table(const std::string& name, const std::string& url, const std::string& format);

    Result<QueryResult> execute_query(std::string_view sql) override;
    Result<SchemaInfo> fetch_schema() override;
    std::optional<std::string_view> engine_kind_name() const override { return kCloudStorageKind; }
    //! Every call is a statement of the embedded database, which an interrupt stops.
    bool stops_promptly_on_cancel() const override { return true; }
    Result<QueryResult> execute_query_cancellable(std::string_view sql, CancelToken& token) override;
    Result<SchemaInfo> fetch_schema_cancellable(CancelToken& token) override;
    Result<SchemaInfo> fetch_table_names_cancellable(CancelToken& token) override;
    Result<CappedResultText> execute_capped(std::string_view sql, const ResultCaps& caps, CancelToken& token) override;
    Result<StatementTally> execute_counted(std::string_view sql, CancelToken& token) override;
    Result<std::shared_ptr<EngineTransaction>> begin_transaction() override;

    //! Largest object copied for registration.
    void set_object_cap(std::uint64_t bytes) { object_cap_ = bytes; }

private:
    CloudStorageEngine(std::shared_ptr<duck::Session> s, std::string dir) : session_(std::move(s)), dir_(std::move(dir)) {}
    Result<void> register_key(const CloudStoreBinding& bound, const std::string& name, const std::string& key,
                              const std::string& ext, bool prefix);
    Result<std::string> fetch_copy(objstore::ObjectStore& store, const std::string& key, const std::string& ext,
                                   const std::string& folder);

    std::shared_ptr<duck::Session> session_;
    std::string dir_;  //!< private copies, removed with the engine
    mutable std::shared_mutex binding_mu_;
    std::optional<CloudStoreBinding> binding_;
    std::atomic<std::uint64_t> next_file_{0};
    std::uint64_t object_cap_ = objstore::kDefaultObjectCap;
};

Result<void> build_s3_store(CloudStorageEngine& engine, const std::string& bucket, const std::string& access_key_id,
                            const std::string& secret_access_key, const std::string& region);
Result<void> build_gcs_store(CloudStorageEngine& engine, const std::string& bucket,
                             const std::string& service_account_input);

//! The first rows (1 to 100,000) of one Parquet object.
std::expected<QueryResult, OpenTableError> read_parquet_limited_cloud(const std::string& scheme, const std::string& bucket,
                                                                      std::shared_ptr<objstore::ObjectStore> store,
                                                                      std::uint64_t limit, const std::string& path);

}  // namespace korvu
