#pragma once
// Iceberg table metadata (its snapshots) and the Avro manifest lists and
// manifests that lead from a snapshot to its data files.
#include <filesystem>

#include "query_engine/open_tables/records.hpp"

namespace korvu::opentab {

struct IcebergSnapshotEntry {
    Snapshot snapshot;
    std::optional<std::string> manifest_list;
};

Result<std::vector<Snapshot>> parse_iceberg_metadata(std::string_view text);
Result<std::vector<IcebergSnapshotEntry>> parse_iceberg_snapshot_entries(std::string_view text);
Result<std::vector<Snapshot>> list_iceberg_snapshots(const std::filesystem::path& metadata_file);
//! Where the two snapshots stand in the metadata's order ("metadata_diff_index:<n>").
Result<SnapshotDiff> diff_iceberg_snapshots(const std::vector<Snapshot>& snapshots, const std::string& from,
                                            const std::string& to);

struct ManifestListEntry {
    std::optional<std::int64_t> added_snapshot_id;
    std::string manifest_path;
    std::optional<std::int32_t> added_data_files_count;
    std::optional<std::int32_t> existing_data_files_count;
    std::optional<std::int32_t> deleted_data_files_count;
    std::optional<std::int32_t> partition_spec_id;
    std::int32_t content = 0;
};

struct ManifestEntry {
    std::string file_path;
    std::string file_format;
    std::int64_t record_count = 0;
    std::int64_t file_size_in_bytes = 0;
    std::int32_t status = 0;
    std::int32_t content = 0;
};

//! From the bytes of an Avro container file.
Result<std::vector<ManifestListEntry>> read_iceberg_manifest_list(std::string_view bytes);
Result<std::vector<ManifestEntry>> read_iceberg_manifest(std::string_view bytes);

}  // namespace korvu::opentab
