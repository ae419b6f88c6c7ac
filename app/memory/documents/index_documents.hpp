#pragma once
// The document store of the workspace's embedding index: one document per
// indexed object with its text, embedding and source hash, plus free-form tags.
// The index reaches its storage only through `IndexDocStore`.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/memory/sqlite/pool.hpp"
#include "common/result.hpp"

namespace korvu {

enum class IndexDocKind { Dataset, Column, Entity, Metric, Dimension, Attribute };

//! "dataset", "column", "entity", "metric", "dimension", "attribute".
std::string_view index_doc_kind_text(IndexDocKind kind);
//! Exact, case-sensitive; any other text, the empty one included, is Column.
IndexDocKind parse_index_doc_kind(std::string_view text);

using IndexSourceHash = std::array<std::uint8_t, 32>;

struct IndexDoc {
    std::string id;  //!< unique across all workspaces
    IndexDocKind kind = IndexDocKind::Column;
    std::string workspace_id;
    std::string ref_name;
    std::string text;
    std::optional<std::vector<float>> embedding;  //!< none until embedded
    IndexSourceHash source_hash{};
    std::int64_t updated_at = 0;  //!< Unix milliseconds, as the caller gives it
    bool is_pii = false;

    bool operator==(const IndexDoc&) const = default;
};

struct IndexDocQuery {
    std::string workspace_id;
    std::vector<float> vector;
    std::optional<std::vector<IndexDocKind>> kinds;  //!< present and non-empty: only these kinds
    std::size_t limit = 0;                           //!< 0 returns nothing
    std::optional<std::vector<std::string>> tags;    //!< present and non-empty: every one required
};

struct IndexDocHit {
    std::string id;
    IndexDocKind kind = IndexDocKind::Column;
    std::string ref_name;
    float score = 0;  //!< cosine similarity, negatives and NaN clamped to 0
};

//! An embedding as stored: 4 bytes per value, IEEE single precision,
//! little-endian, in vector order.
std::string encode_embedding_blob(std::span<const float> vector);
//! No embedding for zero bytes or a length that is not a multiple of 4.
std::optional<std::vector<float>> decode_embedding_blob(std::string_view blob);

//! Failures of a store are SQL failures; their display text is
//! "canonical serialization failed: sqlite store error: <SQL error>", the SQL
//! error kept as the cause.
class IndexDocStore {
public:
    virtual ~IndexDocStore() = default;
    //! Inserts or fully replaces each document; the whole batch or nothing.
    virtual Result<void> upsert(std::span<const IndexDoc> docs) = 0;
    //! Exact cosine scan of the workspace's embedded documents, best first;
    //! equal scores keep the order read.
    virtual Result<std::vector<IndexDocHit>> search(const IndexDocQuery& query) = 0;
    //! The stored documents named in `expected` that lack an embedding or whose
    //! source hash differs. Names with no stored row are not returned.
    virtual Result<std::vector<IndexDoc>> list_stale(std::string_view workspace_id,
                                                     const std::map<std::string, IndexSourceHash>& expected) = 0;
    virtual Result<std::optional<IndexDoc>> get_doc(std::string_view id) = 0;
    //! Removes the workspace's documents and tags (nothing else).
    virtual Result<void> delete_workspace(std::string_view workspace_id) = 0;
    virtual Result<std::uint64_t> count_docs(std::string_view workspace_id) = 0;
    //! Replaces the document's tags under this workspace; repeats stored once.
    virtual Result<void> set_doc_tags(std::string_view workspace_id, std::string_view doc_id,
                                      const std::vector<std::string>& tags) = 0;
    //! Every (document id, tag) pair of the workspace.
    virtual Result<std::vector<std::pair<std::string, std::string>>> list_doc_tags(std::string_view workspace_id) = 0;
    virtual std::string_view backend_name() const = 0;
};

//! The store on the knowledge base's tables `korvu_index_docs` and
//! `korvu_index_doc_tags`. Building it does no database work.
class SqliteDocStore final : public IndexDocStore {
public:
    explicit SqliteDocStore(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    Result<void> upsert(std::span<const IndexDoc> docs) override;
    Result<std::vector<IndexDocHit>> search(const IndexDocQuery& query) override;
    Result<std::vector<IndexDoc>> list_stale(std::string_view workspace_id,
                                             const std::map<std::string, IndexSourceHash>& expected) override;
    Result<std::optional<IndexDoc>> get_doc(std::string_view id) override;
    Result<void> delete_workspace(std::string_view workspace_id) override;
    Result<std::uint64_t> count_docs(std::string_view workspace_id) override;
    Result<void> set_doc_tags(std::string_view workspace_id, std::string_view doc_id,
                              const std::vector<std::string>& tags) override;
    Result<std::vector<std::pair<std::string, std::string>>> list_doc_tags(std::string_view workspace_id) override;
    std::string_view backend_name() const override { return "sqlite"; }

private:
    std::shared_ptr<sqlite::Pool> pool_;
};

//! The cosine similarity of the search, in single precision: 0 when the
//! lengths differ, either is empty or a norm is 0; never below 0.
float index_cosine_score(std::span<const float> stored, std::span<const float> query);

}  // namespace korvu
