/*
 * Creates temporary files that are closed and unlinked by their owner's destructor, and keeps a
 * process-wide set of folders to delete when the process stops. The folder set is guarded by one
 * mutex and is emptied by remove_private_dirs, which has to be called explicitly.
 */
#include "query_engine/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

namespace korvu::qe {

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Trailing slashes are then trimmed, "/var/tmp/" to
    // "/var/tmp", but a lone "/" is kept.
    std::string dir = (t && *t) ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

namespace {
std::mutex& private_dirs_mu() {
    static std::mutex mu;
    return mu;
}
std::set<std::string>& private_dirs() {
    static auto* dirs = new std::set<std::string>();  // outlives every static destructor
    return *dirs;
}
}  // namespace

void keep_private_dir(const std::string& path) {
    std::lock_guard lk(private_dirs_mu());
    private_dirs().insert(path);
}

void forget_private_dir(const std::string& path) {
    std::lock_guard lk(private_dirs_mu());
    private_dirs().erase(path);
}

void remove_private_dirs() {
    std::lock_guard lk(private_dirs_mu());
    for (const auto& dir : private_dirs()) {
        // With an error_code, remove_all reports a filesystem failure instead of throwing, so one
        // stubborn folder does not keep the others from being removed.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    private_dirs().clear();
}

Result<TempFile> TempFile::create(const std::string& suffix) {
    std::string templ = temp_dir() + "/.tmpXXXXXX" + suffix;
    // mkstemps draws the six characters from letters and digits and opens with O_EXCL.
    int fd = mkstemps(templ.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return fail(std::string(std::strerror(errno)));
    TempFile f;
    f.path_ = templ;
    // On success the stream owns the descriptor, and the destructor's fclose closes both.
    f.file_ = fdopen(fd, "w+");
    if (!f.file_) {
        // Saved first, because close and unlink may overwrite errno.
        int e = errno;
        ::close(fd);
        ::unlink(templ.c_str());
        // With the path cleared, the destructor of f does not unlink the name a second time.
        f.path_.clear();
        return fail(std::string(std::strerror(e)));
    }
    return f;
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), file_(other.file_) {
    // Emptying the source leaves its destructor nothing to close or unlink, so the file lives on
    // with the new owner.
    other.file_ = nullptr;
    other.path_.clear();
}

TempFile::~TempFile() {
    if (file_) std::fclose(file_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace korvu::qe
