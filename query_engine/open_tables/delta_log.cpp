/*
 * Reads a Delta table's commit log from a local folder and rebuilds table states from it. The
 * functions start from the sorted version list of the folder, rebuild the commit file names from
 * the numbers and parse the files one at a time. A state is the result of replaying commits
 * upwards from 0, and a diff compares two such replays. The path functions at the end turn a path
 * from the log into a file below the table folder. Nothing is kept between calls, so the folder is
 * read again on each one.
 */
#include "query_engine/open_tables/delta_log.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu::opentab {

namespace fs = std::filesystem;

namespace {

fs::path log_dir_of(const fs::path& table_dir) { return table_dir / "_delta_log"; }

}  // namespace

Result<std::vector<std::int64_t>> list_delta_log_versions(const fs::path& log_dir) {
    std::error_code ec;
    // With an error code passed, a folder that cannot be examined also counts as no directory, so
    // it gets the same message.
    if (!fs::is_directory(log_dir, ec)) return fail(fmt::format("missing _delta_log at {}", log_dir.string()));
    fs::directory_iterator it(log_dir, ec);
    if (ec) return fail(Error(ec.message()).context(fmt::format("read_dir {}", log_dir.string())));
    std::vector<std::int64_t> versions;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(ec.message());
        if (auto v = commit_file_version(it->path().filename().string())) versions.push_back(*v);
    }
    // A failed increment turns the iterator into the end iterator, which ends the loop before the
    // check inside it runs. Without this second check a broken listing would look complete.
    if (ec) return fail(ec.message());
    // Callers depend on ascending order: the replay for its sequence, latest_delta_version for
    // taking the last element.
    std::sort(versions.begin(), versions.end());
    return versions;
}

Result<std::vector<Json>> read_delta_commit_file(const fs::path& file) {
    // Binary mode hands the bytes over unchanged, without newline translation on platforms that do
    // it.
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(Error("cannot open file").context(fmt::format("read {}", file.string())));
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    auto lines = split_commit_lines(text);
    if (!lines) {
        // Undecodable bytes are reported as a read problem and bad JSON as a JSON problem, both
        // with the file name.
        if (lines.error().utf8) return fail(Error(lines.error().message).context(fmt::format("read {}", file.string())));
        return fail(Error(lines.error().message).context(fmt::format("json in {}", file.string())));
    }
    return std::move(*lines);
}

// Applies the commits in ascending order and stops after the requested one: with versions 0 to 3
// on disk and version 2 asked for, files 0, 1 and 2 are applied and 3 is not opened.
Result<DeltaTableState> read_delta_log(const fs::path& table_dir, std::int64_t version) {
    const fs::path log_dir = log_dir_of(table_dir);
    auto versions = KORVU_TRY(list_delta_log_versions(log_dir));
    if (versions.empty()) return fail("empty delta log");
    // Comes before the version-0 check, so a mistyped version is answered with the list of known
    // ones.
    if (std::find(versions.begin(), versions.end(), version) == versions.end())
        return fail(fmt::format("unknown delta version {}; known={}", version, version_list_text(versions)));
    std::error_code ec;
    // Later commits only describe changes, so a replay without the first one would give files the
    // table never had.
    if (!fs::exists(log_dir / commit_file_name(0), ec)) return fail(std::string(kMissingVersionZero));
    DeltaTableState state;
    for (auto v : versions) {
        if (v < 0) continue;  // before the first commit: nothing a replay from 0 applies
        const fs::path file = log_dir / commit_file_name(v);
        if (fs::exists(file, ec)) parse_delta_actions(state, KORVU_TRY(read_delta_commit_file(file)));
        if (v == version) break;
    }
    return state;
}

// An empty log is an error here, as there is no number that could stand for "no version".
Result<std::int64_t> latest_delta_version(const fs::path& table_dir) {
    const fs::path log_dir = log_dir_of(table_dir);
    auto versions = KORVU_TRY(list_delta_log_versions(log_dir));
    if (versions.empty()) return fail(fmt::format("no delta versions under {}", log_dir.string()));
    return versions.back();
}

// In contrast to the replay, no version 0 is needed: a commit is summarised on its own, so a log
// that has lost its first files can still be listed.
Result<std::vector<Snapshot>> list_delta_snapshots(const fs::path& table_dir) {
    const fs::path log_dir = log_dir_of(table_dir);
    auto versions = KORVU_TRY(list_delta_log_versions(log_dir));
    std::vector<Snapshot> out;
    std::error_code ec;
    for (auto v : versions) {
        const fs::path file = log_dir / commit_file_name(v);
        // The name is rebuilt from the number and need not equal the listed name; a version
        // without a file of that name is left out.
        if (!fs::exists(file, ec)) continue;
        out.push_back(delta_snapshot_of(v, KORVU_TRY(read_delta_commit_file(file))));
    }
    return out;
}

// The ids arrive as text and must parse as versions. Both states are full replays, so `from` may
// be the later version, which swaps the roles of added and removed files.
Result<SnapshotDiff> diff_delta_snapshots(const fs::path& table_dir, const std::string& from, const std::string& to) {
    auto from_v = parse_version(from);
    if (!from_v)
        return fail(Error("invalid digit found in string").context(fmt::format("from_snapshot_id must be int, got {}", from)));
    auto to_v = parse_version(to);
    if (!to_v)
        return fail(Error("invalid digit found in string").context(fmt::format("to_snapshot_id must be int, got {}", to)));
    auto before = KORVU_TRY(read_delta_log(table_dir, *from_v));
    auto after = KORVU_TRY(read_delta_log(table_dir, *to_v));
    SnapshotDiff diff{from, to, {}, {}};
    // Only the end states are compared. A file added and removed again between the two versions
    // appears in neither list.
    for (const auto& f : after.live_files)
        if (!before.live_files.contains(f)) diff.added_files.push_back(f);
    for (const auto& f : before.live_files)
        if (!after.live_files.contains(f)) diff.removed_files.push_back(f);
    // Sorting makes the result independent of the order in which the live files are stored.
    std::sort(diff.added_files.begin(), diff.added_files.end());
    std::sort(diff.removed_files.begin(), diff.removed_files.end());
    return diff;
}

Result<fs::path> delta_data_file_path(const fs::path& table_dir, std::string_view log_path) {
    std::error_code ec;
    // Resolved in the same way as the data file later on, so that links in the table's own path do
    // not make the two differ.
    const fs::path root = fs::weakly_canonical(table_dir, ec);
    if (ec) return fail(fmt::format("delta data path cannot be resolved: {}: {}", log_path, ec.message()));
    return delta_data_file_path(table_dir, root, log_path);
}

std::string decode_delta_log_path(std::string_view log_path) {
    // Paths in the log are URI paths: escapes such as %20 stand for the file's own characters.
    std::string decoded;
    // One pass only: "a%20b" becomes "a b" since 2 * 16 + 0 is 32, the space, and "%2520" becomes
    // "%20" and is not decoded again. A percent sign without two hex digits after it is copied as
    // it stands.
    for (std::size_t i = 0; i < log_path.size(); ++i) {
        if (log_path[i] == '%' && i + 2 < log_path.size() && hex_digit_value(log_path[i + 1]) >= 0 &&
            hex_digit_value(log_path[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_digit_value(log_path[i + 1]) * 16 + hex_digit_value(log_path[i + 2]));
            i += 2;
        } else {
            decoded += log_path[i];
        }
    }
    return decoded;
}

Result<fs::path> delta_data_file_path(const fs::path& table_dir, const fs::path& root, std::string_view log_path) {
    // Decoding has to come before the checks, or "%2E%2E/x" would pass the test for ".." and turn
    // into "../x" afterwards.
    const std::string decoded = decode_delta_log_path(log_path);
    // The operating system ends a path at a NUL, so the file opened would not be the one that was
    // checked.
    if (decoded.find('\0') != std::string::npos) return fail(fmt::format("delta data path holds a NUL: {}", log_path));
    // A log may name files anywhere by absolute URI; only files inside the table are read here.
    const auto colon = decoded.find(':');
    const auto slash = decoded.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
        return fail(fmt::format("delta data path is an absolute URI, not a path in the table: {}", log_path));
    // Joining an absolute path would replace the table folder instead of extending it, so leading
    // slashes must go.
    std::string_view rel = decoded;
    while (rel.starts_with('/')) rel.remove_prefix(1);
    for (const auto& part : fs::path(rel))
        if (part == "..") return fail(fmt::format("delta data path leaves the table folder: {}", log_path));
    const fs::path joined = table_dir / fs::path(rel);
    std::error_code ec;
    // Follows symbolic links, which the test for ".." cannot see. The missing tail of a path is
    // allowed, so the file need not exist.
    const fs::path real = fs::weakly_canonical(joined, ec);
    if (ec) return fail(fmt::format("delta data path cannot be resolved: {}: {}", log_path, ec.message()));
    // Compares whole path components, not characters: with root "/data/t", the path "/data/t2/x"
    // differs at "t2" and is refused, though its text begins with the root. The whole root has to
    // be matched.
    auto [r, p] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (r != root.end()) return fail(fmt::format("delta data path leaves the table folder: {}", log_path));
    // The path as joined is returned, not the resolved one, so it keeps the form of table_dir.
    return joined;
}

}  // namespace korvu::opentab
