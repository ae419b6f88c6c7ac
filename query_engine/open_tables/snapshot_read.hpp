#pragma once
// At most a given number of rows of an open table as it was at one snapshot:
// the data files live at that snapshot are read one after another and the
// reading stops as soon as the limit is covered.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "query_engine/engine.hpp"
#include "query_engine/object_store/store.hpp"

namespace korvu::opentab {

inline constexpr std::uint64_t kIcebergManifestListCap = 16ull << 20;
inline constexpr std::uint64_t kIcebergManifestCap = 32ull << 20;

//! A local Delta table at a version ("latest", empty or absent: the newest).
//! The error's outermost message is the one to show.
Result<QueryResult> read_delta_snapshot_limited(const std::filesystem::path& table_dir,
                                                const std::optional<std::string>& snapshot, std::uint64_t limit);

//! A Delta table in a bucket; the error is a coded text.
std::expected<QueryResult, std::string> read_delta_version_batches(std::shared_ptr<objstore::ObjectStore> store,
                                                                   const std::optional<std::string>& snapshot,
                                                                   const std::string& table_uri, std::uint64_t limit);

//! An Iceberg table in a bucket through its metadata file, manifest list and
//! manifests; manifests past the limit's record count are not read. The
//! error is a coded text.
std::expected<QueryResult, std::string> read_iceberg_snapshot_batches(std::shared_ptr<objstore::ObjectStore> store,
                                                                      const std::optional<std::string>& snapshot,
                                                                      const std::string& metadata_path,
                                                                      const std::string& store_kind,
                                                                      const std::string& bucket, std::uint64_t limit);

}  // namespace korvu::opentab
