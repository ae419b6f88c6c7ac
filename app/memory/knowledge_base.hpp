#pragma once
// The knowledge base: the handle to knowledge.db. It holds the shared
// connection pool and the reads kept between calls; copies of the handle share
// both. Stored operations are methods that borrow a connection for each
// statement.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/sqlite/pool.hpp"
#include "common/result.hpp"

namespace korvu {

// The row types the handle's own reads answer with. They are only named here,
// so that a change to one area's rows rebuilds that area and its users, not
// every user of the handle; a caller includes the area's rows.hpp it reads.
struct KnowledgeTermRow;
struct LogicalViewRow;
struct SchemaChangeRequestRow;
struct DryRunWorkspacePolicyRow;

//! The logical views as last read from the file, with the table's commit
//! counter taken before that read.
struct LogicalViewsSnapshot {
    std::uint64_t generation = 0;
    std::int64_t limit = 0;
    std::shared_ptr<const std::vector<LogicalViewRow>> rows;
};

//! The one snapshot shared by every copy of a handle.
struct LogicalViewsMemo {
    std::mutex mutex;
    LogicalViewsSnapshot last;
};

class KnowledgeBase {
public:
    //! Opens (creating when missing) the file at `path` and brings it to the
    //! current shape: tables, upgrades, the one-time workspace retrofit, seeds
    //! and the module schemas. The error is the failing step's own text.
    static Result<std::shared_ptr<KnowledgeBase>> open(const std::filesystem::path& path);

    //! Tables whose commits the pool counts, for the reads kept between calls.
    static constexpr std::string_view kLogicalViewsTable = "logical_views";

    explicit KnowledgeBase(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    const std::shared_ptr<sqlite::Pool>& pool() const { return pool_; }
    //! A connection borrowed from the pool for one statement or transaction.
    Result<sqlite::PooledConnection> connection() const { return pool_->acquire(); }
    //! A connection that refuses writes; it reads beside a writer, which sees
    //! the file as of its last commit.
    Result<sqlite::PooledConnection> read_connection() const { return pool_->acquire_read(); }
    LogicalViewsMemo& logical_views_memo() const { return *views_memo_; }

    // --- Core reads ---------------------------------------------------------
    //! The glossary, by term in byte order.
    Result<std::vector<KnowledgeTermRow>> list_knowledge() const;
    //! The stored semantic model's payload, whatever its signature.
    Result<std::optional<std::string>> get_semantic_model() const;
    //! The semantic model's payload when it was built for `signature`.
    Result<std::optional<std::string>> get_semantic_model_for_signature(std::string_view signature) const;
    //! Replaces the one stored semantic model, whatever schema the old one was
    //! for ("semantic_model.payload" guards its size).
    Result<void> upsert_semantic_model(std::string_view payload, std::string_view signature) const;
    //! Reads the model to build on and writes what `merge` makes of it, in one
    //! write transaction: the payload stored for `signature`, else the one
    //! stored for any (none when no row). A failed merge or write keeps the row.
    Result<void> rewrite_semantic_model(
        std::string_view signature,
        const std::function<Result<std::string>(const std::optional<std::string>& base)>& merge) const;
    //! The data profile's payload when it was built for `signature`.
    Result<std::optional<std::string>> get_data_profile_for_signature(std::string_view signature) const;
    //! The insight catalog's payload when it was built for `signature`.
    Result<std::optional<std::string>> get_insight_catalog_for_signature(std::string_view signature) const;
    //! Replaces the one stored data profile, whatever schema the old one was
    //! for ("data_profile.payload" guards its size).
    Result<void> upsert_data_profile(std::string_view payload, std::string_view signature) const;
    //! Replaces the one stored insight catalog ("insight_catalog.payload").
    Result<void> upsert_insight_catalog(std::string_view payload, std::string_view signature) const;

    // --- Schema change requests and the dry-run policy ------------------------
    Result<std::optional<SchemaChangeRequestRow>> get_schema_change_request(std::string_view request_id) const;
    Result<std::optional<DryRunWorkspacePolicyRow>> get_dry_run_workspace_policy() const;
    //! Deletes the active temp artifacts whose expiry lies in the past. Under
    //! "delete_prefix" each marker goes from the folder it was written to and
    //! its row with it; a marker that cannot be removed safely keeps its row.
    //! Under "expire_only" only the rows go; under any other policy nothing.
    //! The number of artifacts removed (a row whose file was already gone is
    //! dropped without counting).
    Result<std::uint64_t> cleanup_expired_dry_run_artifacts() const;

private:
    std::shared_ptr<sqlite::Pool> pool_;
    std::shared_ptr<LogicalViewsMemo> views_memo_ = std::make_shared<LogicalViewsMemo>();
};

}  // namespace korvu
