#pragma once
// A Delta table's transaction log on the local disk: its versions, snapshots,
// replay to a version, diff of two versions, and data-file paths.
#include <filesystem>

#include "query_engine/open_tables/records.hpp"

namespace korvu::opentab {

//! The versions of the commit files ("<integer>.json") in `log_dir`, ascending;
//! duplicates kept, every other entry skipped.
Result<std::vector<std::int64_t>> list_delta_log_versions(const std::filesystem::path& log_dir);
Result<std::vector<Json>> read_delta_commit_file(const std::filesystem::path& file);

//! Replays every commit from version 0 up to `version`. Checkpoints are not
//! read, so a log whose version-0 commit is gone cannot be replayed.
Result<DeltaTableState> read_delta_log(const std::filesystem::path& table_dir, std::int64_t version);
Result<std::int64_t> latest_delta_version(const std::filesystem::path& table_dir);
Result<std::vector<Snapshot>> list_delta_snapshots(const std::filesystem::path& table_dir);
Result<SnapshotDiff> diff_delta_snapshots(const std::filesystem::path& table_dir, const std::string& from,
                                          const std::string& to);

//! The file of a path from the log: percent-escapes decoded, leading "/"
//! dropped, joined to the table folder. URIs (a scheme before ":"), ".."
//! segments and anything that resolves outside the table folder are refused.
Result<std::filesystem::path> delta_data_file_path(const std::filesystem::path& table_dir, std::string_view log_path);
//! A log path with its percent-escapes decoded (nothing checked).
std::string decode_delta_log_path(std::string_view log_path);
//! The same check for many paths of one table: the table folder is resolved
//! once, not once per file. `root` is `weakly_canonical(table_dir)`.
Result<std::filesystem::path> delta_data_file_path(const std::filesystem::path& table_dir,
                                                   const std::filesystem::path& root, std::string_view log_path);

inline constexpr std::string_view kMissingVersionZero =
    "delta log has no version-0 commit (checkpoints are not read), so it cannot be replayed";

}  // namespace korvu::opentab
