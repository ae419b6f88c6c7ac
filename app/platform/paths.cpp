/*
 * Finds the data folder, makes folders and files that only their owner can open, and vets paths
 * before anything is written to them. check_given_path looks at the text of a path alone;
 * folder_under_root and write_file_replacing run it first and only then ask the file system about
 * links and file types. Modes are set again after creation, because the umask can take bits away
 * from the mode that was asked for. Failures come back as a Result holding a message.
 */
#include "app/platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

namespace korvu {

std::optional<std::filesystem::path> application_data_dir() {
    // An empty variable counts as unset. Otherwise an empty XDG_DATA_HOME would give the relative
    // path "korvudb" instead of falling through to HOME.
    auto env = [](const char* name) -> const char* {
        const char* v = std::getenv(name);
        return (v && *v) ? v : nullptr;
    };
    if (const char* d = env("KORVU_DATA_DIR")) return std::filesystem::path(d);
    if (const char* x = env("XDG_DATA_HOME")) return std::filesystem::path(x) / "korvudb";
    if (const char* h = env("HOME")) return std::filesystem::path(h) / ".local" / "share" / "korvudb";
    return std::nullopt;
}

Result<void> create_private_directories(const std::filesystem::path& dir) {
    // The missing levels, deepest first; each is made and then set to 0700, as
    // mkdir's mode passes through the umask.
    std::vector<std::filesystem::path> missing;
    for (auto p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        // lstat looks at a link itself, so even a dangling link counts as present and ends the
        // walk.
        if (::lstat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) return fail(fmt::format("{}: {}", p.string(), std::strerror(errno)));
        missing.push_back(p);
        // The parent of "/" is "/" itself, so this stops the walk there; a relative path ends at
        // its empty parent instead.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is expected for a path with a trailing separator: "/a/b/" is listed both as
        // "/a/b/" and as "/a/b", and the second mkdir finds the folder the first one made.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return fail(fmt::format("{}: {}", it->string(), std::strerror(errno)));
        if (::chmod(it->c_str(), 0700) != 0) return fail(fmt::format("{}: {}", it->string(), std::strerror(errno)));
    }
    return {};
}

Result<void> ensure_private_file(const std::filesystem::path& file) {
    auto failed = [&](int code) { return fail(fmt::format("{}: {}", file.string(), std::strerror(code))); };
    // O_EXCL separates the two cases: success means this call made the file, EEXIST that something
    // already has the name. Neither open truncates, so existing contents stay.
    int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Made here: 0600, whatever the umask took away.
        const int changed = ::fchmod(fd, 0600);
        // close may overwrite errno, so the result of fchmod is kept before it.
        const int saved = errno;
        ::close(fd);
        return changed == 0 ? Result<void>{} : failed(saved);
    }
    if (errno != EEXIST) return failed(errno);
    // An existing file loses group and other access and keeps its owner's.
    fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    struct stat st {};
    int rc = ::fstat(fd, &st);
    // 0644 becomes 0600 and 0755 becomes 0700. Using the descriptor for both calls means the file
    // inspected is the file changed.
    if (rc == 0 && (st.st_mode & 077) != 0) rc = ::fchmod(fd, st.st_mode & 0700);
    const int saved = errno;
    ::close(fd);
    return rc == 0 ? Result<void>{} : failed(saved);
}

namespace {

std::string os_error(int code) { return std::strerror(code); }

// Device and inode together identify a file whatever path led to it, so two hard links to one file
// compare equal.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

//! Whether the existing target `st` is one of the protected files, or `name` in
//! the folder `dir_st` names one (a journal missing now may exist later, and a
//! file put in its place would be taken for one).
bool is_protected(const struct stat* st, const struct stat& dir_st, const std::string& name,
                  std::span<const std::filesystem::path> protected_files) {
    for (const auto& file : protected_files) {
        struct stat found {};
        // stat follows links in the protected path, so the comparison is with the file it leads
        // to. A null `st` (no target yet) leaves only the name rule below.
        if (st && ::stat(file.c_str(), &found) == 0 && same_file(found, *st)) return true;
        if (file.filename().string() != name) continue;
        // A bare file name has no parent part; its folder is the working directory.
        const auto parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
        struct stat parent_st {};
        if (::stat(parent.c_str(), &parent_st) == 0 && same_file(parent_st, dir_st)) return true;
    }
    return false;
}

}  // namespace

Result<void> check_given_path(const std::string& given, std::string_view what) {
    // System calls end a path at the first NUL, so the text checked here and the path opened later
    // would differ.
    if (given.find('\0') != std::string::npos) return fail(fmt::format("{} must not contain a NUL character", what));
    const std::filesystem::path path(given);
    if (!path.is_absolute()) return fail(fmt::format("{} must be an absolute path: {}", what, given));
    // Whole parts are compared: "/a/../b" is refused, "/a/..b" passes.
    for (const auto& part : path)
        if (part == "..") return fail(fmt::format("{} must not contain '..': {}", what, given));
    return {};
}

// With root "/data", "/data/x" lies under it, but "/database" does not, as a plain text prefix
// test would claim.
bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

Result<std::filesystem::path> folder_under_root(const std::string& given, const std::filesystem::path& root,
                                                std::string_view what) {
    namespace fs = std::filesystem;
    KORVU_TRY_VOID(check_given_path(given, what));
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return fail(fmt::format("{} cannot be checked: {}: {}", what, root.string(), ec.message()));
    fs::path existing = fs::path(given).lexically_normal();
    // "/data/a/" has an empty last part; dropping it leaves "/data/a", so the loop below collects
    // only real names.
    if (!existing.has_filename()) existing = existing.parent_path();
    // Parts that do not exist yet cannot be links; the deepest one that does
    // decides, with its links resolved, where the rest will be made.
    std::vector<fs::path> missing;
    // symlink_status does not follow links, so a dangling link stops the walk and then fails in
    // canonical, rather than being taken for a missing folder. If only "/data" exists, "/data/a/b"
    // leaves existing = "/data" and missing = {b, a}.
    while (fs::symlink_status(existing, ec).type() == fs::file_type::not_found && existing.has_relative_path()) {
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    fs::path real = fs::canonical(existing, ec);
    if (ec) return fail(fmt::format("{} cannot be resolved: {}: {}", what, given, ec.message()));
    if (!path_lies_under(real, real_root))
        return fail(fmt::format("{} must be a folder under {}: {}", what, real_root.string(), given));
    if (!fs::is_directory(real, ec)) return fail(fmt::format("{} is not a folder: {}", what, given));
    // Reverse order restores the path: "/data", then a, then b. None of these parts is "..", so
    // the result cannot climb back out of the root.
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) real /= *part;
    return real;
}

Result<void> write_file_replacing(const std::string& target, std::span<const std::filesystem::path> protected_files,
                                  const std::function<Result<void>(int fd)>& write) {
    KORVU_TRY_VOID(check_given_path(target, "targetPath"));
    const std::filesystem::path path(target);
    const std::string name = path.filename().string();
    // "/a/b/" has an empty file name and "/a/." has ".", so neither names a file to replace.
    if (name.empty() || name == ".") return fail(fmt::format("targetPath names a folder, not a file: {}", target));

    // Everything below goes through this folder's descriptor, so the folder
    // that was checked is the folder that is written.
    const std::string folder = path.parent_path().string();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(os_error(errno));
    // Closes the folder on each return below, early failures included.
    struct DirCloser {
        int fd;
        ~DirCloser() { ::close(fd); }
    } dir_closer{dir};
    struct stat dir_st {};
    if (::fstat(dir, &dir_st) != 0) return fail(os_error(errno));

    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW the link test below would see the link's target and never the
    // link.
    const bool exists = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return fail(os_error(errno));
    if (exists && S_ISLNK(st.st_mode)) return fail(fmt::format("targetPath is a symbolic link: {}", target));
    if (exists && !S_ISREG(st.st_mode)) return fail(fmt::format("targetPath is not a regular file: {}", target));
    if (is_protected(exists ? &st : nullptr, dir_st, name, protected_files))
        return fail(fmt::format("targetPath is the knowledge base or one of its journals: {}", target));

    std::random_device random;
    // For "x.csv" this gives ".x.csv.", 16 hex digits and ".tmp". The file sits in the target's
    // own folder so that the rename stays within one folder.
    const std::string temp = fmt::format(".{}.{:08x}{:08x}.tmp", name, random(), random());
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(errno));
    // The callback borrows the descriptor and must leave it open, since it is closed here.
    auto written = write(fd);
    if (written && ::fchmod(fd, 0600) != 0) written = fail(os_error(errno));
    // close comes first in the condition so that it runs even after a failure; an earlier error is
    // kept over its own.
    if (::close(fd) != 0 && written) written = fail(os_error(errno));
    // The rename swaps the new file in as one step, so the name leads to either the old contents
    // or the complete new ones.
    if (written && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) written = fail(os_error(errno));
    if (!written) {
        ::unlinkat(dir, temp.c_str(), 0);
        return written;
    }
    return {};
}

}  // namespace korvu
