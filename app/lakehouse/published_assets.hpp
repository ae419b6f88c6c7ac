#pragma once
// Snapshots, snapshot diffs and bounded reads of published Delta and Iceberg
// assets, on this machine or in S3 / Cloud Storage. Nothing is written; a
// failure is one text (coded for cloud reads).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/lakehouse/sink_store.hpp"
#include "app/memory/knowledge_base.hpp"
#include "query_engine/engine.hpp"
#include "query_engine/open_tables/cloud_errors.hpp"
#include "query_engine/open_tables/records.hpp"

namespace korvu::lakehouse {

inline constexpr std::chrono::milliseconds kTransientRetryWait{250};
inline constexpr std::uint64_t kMaxAssetPeekRows = 10'000;

template <class T>
using TextResult = std::expected<T, std::string>;

//! Runs `attempt`; after a transient failure waits once and runs it again. A
//! second failure names the operation.
template <class T>
TextResult<T> retry_once_if_transient(std::string_view op, const std::function<TextResult<T>()>& attempt) {
    auto first = attempt();
    if (first || !opentab::is_transient_cloud_error(first.error())) return first;
    std::this_thread::sleep_for(kTransientRetryWait);
    auto second = attempt();
    if (second) return second;
    return std::unexpected(std::string(second.error()) + " (op=" + std::string(op) +
                           ", retried_once_after_transient_failure)");
}

//! What the reads need besides the asset id: the knowledge base (a copied
//! handle, no slot lock held) and where the sink secret is read.
struct AssetReadContext {
    const KnowledgeBase& kb;
    CredentialStore* credentials = nullptr;
};

TextResult<std::vector<opentab::Snapshot>> list_published_asset_snapshots(const AssetReadContext& ctx,
                                                                          const std::string& asset_id);
TextResult<opentab::SnapshotDiff> diff_published_asset_snapshots(const AssetReadContext& ctx, const std::string& asset_id,
                                                                 const std::string& from, const std::string& to);
//! At most `limit` (1 to 10,000) rows at `snapshot` (none, "" or "latest": the newest).
TextResult<QueryResult> peek_published_asset(const AssetReadContext& ctx, const std::string& asset_id,
                                             const std::optional<std::string>& snapshot, std::uint64_t limit);

}  // namespace korvu::lakehouse
