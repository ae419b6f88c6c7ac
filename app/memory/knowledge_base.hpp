#pragma once
// The knowledge base: the handle to knowledge.db. It holds one thing, the
// shared connection pool; copies of the handle share it. Stored operations are
// methods that borrow a connection for each statement.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/analytics/rows.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "app/memory/sqlite/pool.hpp"
#include "app/util/result.hpp"

namespace korvu {

class KnowledgeBase {
public:
    //! Opens (creating when missing) the file at `path` and brings it to the
    //! current shape: tables, upgrades, the one-time workspace retrofit, seeds
    //! and the module schemas. The error is the failing step's own text.
    static Result<std::shared_ptr<KnowledgeBase>> open(const std::filesystem::path& path);

    explicit KnowledgeBase(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    const std::shared_ptr<sqlite::Pool>& pool() const { return pool_; }
    //! A connection borrowed from the pool for one statement or transaction.
    Result<sqlite::PooledConnection> connection() const { return pool_->acquire(); }

    // --- Core reads ---------------------------------------------------------
    //! The glossary, by term in byte order.
    Result<std::vector<KnowledgeTermRow>> list_knowledge() const;
    //! The stored semantic model's payload, whatever its signature.
    Result<std::optional<std::string>> get_semantic_model() const;
    //! The semantic model's payload when it was built for `signature`.
    Result<std::optional<std::string>> get_semantic_model_for_signature(std::string_view signature) const;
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
    //! Deletes the active temp artifacts whose expiry lies in the past (their
    //! files too under the "delete_prefix" policy); the number of rows deleted.
    Result<std::uint64_t> cleanup_expired_dry_run_artifacts() const;

private:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace korvu
