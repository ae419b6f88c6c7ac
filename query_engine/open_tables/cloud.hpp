#pragma once
// Delta logs and Iceberg metadata read from a bucket: each object read whole
// under a size limit, nothing kept between calls.
#include <memory>

#include "query_engine/object_store/store.hpp"
#include "query_engine/object_store/url.hpp"
#include "query_engine/open_tables/records.hpp"

namespace korvu::opentab {

inline constexpr std::uint64_t kSnapshotCommitCap = 4ull << 20;
inline constexpr std::uint64_t kReplayCommitCap = 8ull << 20;
inline constexpr std::uint64_t kIcebergMetadataCap = 16ull << 20;

using CloudResult = std::expected<std::vector<Snapshot>, OpenTableError>;

//! One object, refused after its metadata request when it is larger than `max_bytes`.
Result<std::string> read_object_bytes(objstore::ObjectStore& store, const std::string& path, std::uint64_t max_bytes);
//! "sales/orders" -> "sales/orders/_delta_log"; the bucket root -> "_delta_log".
std::string delta_log_prefix(std::string_view table_path);

std::expected<std::vector<std::int64_t>, OpenTableError> list_delta_log_cloud(objstore::ObjectStore& store,
                                                                              const std::string& log_prefix);
CloudResult list_delta_snapshots_cloud(std::string_view table_uri, objstore::ObjectStore& store);
//! Replays from version 0 up to `version` of the listed `known` versions.
std::expected<DeltaLogState, OpenTableError> read_delta_version_cloud(objstore::ObjectStore& store,
                                                                      const std::string& log_prefix,
                                                                      const std::vector<std::int64_t>& known,
                                                                      std::int64_t version);
CloudResult read_iceberg_metadata_cloud(std::string_view metadata_uri, objstore::ObjectStore& store);

}  // namespace korvu::opentab
