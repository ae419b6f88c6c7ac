#pragma once
// The records every open-table reader answers with, Delta and Iceberg, on disk
// or in a bucket.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::opentab {

struct Snapshot {
    std::string snapshot_id;  //!< Delta: the version in decimal; Iceberg: the snapshot id
    std::optional<std::int64_t> committed_at_ms;
    std::optional<std::string> parent_snapshot_id;
    Json to_json() const;
    bool operator==(const Snapshot&) const = default;
};

struct SnapshotDiff {
    std::string from_snapshot_id;  //!< as the caller passed it
    std::string to_snapshot_id;
    std::vector<std::string> added_files;  //!< byte order
    std::vector<std::string> removed_files;
    Json to_json() const;
};

//! A Delta table after replaying its log: the last schema text and the paths
//! of the data files still live, as the log wrote them.
struct DeltaTableState {
    std::optional<std::string> schema_string;
    std::unordered_set<std::string> live_files;
};
using DeltaLogState = DeltaTableState;

//! Applies Delta actions in order: metaData's schemaString, add's path, remove's path.
void parse_delta_actions(DeltaTableState& state, const std::vector<Json>& values);

//! A signed 64-bit decimal: optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_version(std::string_view text);
//! The version of a commit file name ("<integer>.json"), none for any other name.
std::optional<std::int64_t> commit_file_version(std::string_view file_name);
//! Version 3 -> "00000000000000000003.json"; a minus sign stays inside the 20 characters.
std::string commit_file_name(std::int64_t version);

//! A commit's JSON Lines: "\r\n" read as "\n", blank lines skipped. Fails with
//! the text of the first problem (invalid UTF-8, a line that is not JSON).
struct CommitLinesError {
    bool utf8 = false;  //!< the text is not UTF-8 (else: a line is not JSON)
    std::string message;
};
std::expected<std::vector<Json>, CommitLinesError> split_commit_lines(std::string_view bytes);

//! The last usable commitInfo timestamp and readVersion of a commit's values.
Snapshot delta_snapshot_of(std::int64_t version, const std::vector<Json>& values);

//! "[0, 1, 2]"
std::string version_list_text(const std::vector<std::int64_t>& versions);

//! The first invalid byte's position and why, when `text` is not UTF-8.
std::optional<std::string> utf8_problem(std::string_view text);

}  // namespace korvu::opentab
