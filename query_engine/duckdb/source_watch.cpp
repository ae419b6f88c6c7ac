#include "query_engine/duckdb/source_watch.hpp"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace korvu::duck {

namespace {

// What happens to a watched file in the folder that holds it: written,
// touched, replaced, renamed or removed.
constexpr std::uint32_t kHolderMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder above: only an entry of it swapped, renamed, removed or made
// unreadable touches the files below (writes of its own files do not).
constexpr std::uint32_t kAncestorMask =
    IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems on which every change, whoever makes it, passes through this
// kernel and is reported; on others (network, user space) another machine or
// process may change a file unseen.
bool reports_every_change(const std::string& dir) {
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // xfs
        case 0x9123683EUL:  // btrfs
        case 0x01021994UL:  // tmpfs
        case 0x858458F6UL:  // ramfs
        case 0x794C7630UL:  // overlayfs
        case 0xF2F52010UL:  // f2fs
        case 0x2FC12FC1UL:  // zfs
            return true;
        default: return false;
    }
}

// Whether `file` is `path` itself or lies below it (`path` ending in "/" is a folder).
bool at_or_below(const std::string& file, const std::string& path) {
    if (!file.starts_with(path)) return false;
    return file.size() == path.size() || path.ends_with('/') || file[path.size()] == '/';
}

}  // namespace

SourceWatch::~SourceWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool SourceWatch::watch_dir(const std::string& dir, std::uint32_t mask) {
    auto it = dirs_.find(dir);
    if (it != dirs_.end() && (mask & ~it->second.mask) == 0) return true;
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), mask | IN_MASK_ADD | IN_ONLYDIR);
    if (wd < 0) return false;
    // One folder reached by two paths (a bind mount) shares a descriptor: its
    // reports could name only one of them.
    if (auto known = dir_of_.find(wd); known != dir_of_.end() && known->second != dir) return false;
    dir_of_[wd] = dir;
    Dir& d = dirs_[dir];
    d.wd = wd;
    d.mask |= mask;
    return true;
}

void SourceWatch::add(const std::string& path) {
    std::lock_guard lk(mu_);
    files_.insert(path);
    if (!tried_) {
        tried_ = true;
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    const std::size_t slash = path.rfind('/');
    bool watched = fd_ >= 0 && path.starts_with('/') && slash != std::string::npos;
    if (watched) {
        const std::string holder = path.substr(0, slash + 1);
        auto known = dirs_.find(holder);
        const bool checked = known != dirs_.end() && (known->second.mask & kHolderMask) == kHolderMask;
        watched = checked || (reports_every_change(holder) && watch_dir(holder, kHolderMask));
        // Every folder above, up to the root.
        for (std::size_t end = slash; watched && end > 0;) {
            end = path.rfind('/', end - 1);
            watched = watch_dir(path.substr(0, end + 1), kAncestorMask);
        }
    }
    if (!watched) unwatched_.insert(path);
}

void SourceWatch::mark_below(const std::string& path) {
    for (auto it = files_.lower_bound(path); it != files_.end() && it->starts_with(path); ++it)
        if (at_or_below(*it, path)) suspect_[*it] = ++generation_;
}

void SourceWatch::drain() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // EAGAIN: nothing more has been reported
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                // Reports were lost: anything may have changed.
                for (const auto& f : files_) suspect_[f] = ++generation_;
                continue;
            }
            auto dir = dir_of_.find(e->wd);
            if (dir == dir_of_.end()) continue;
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                // The folder went, moved or stopped being watched: nothing
                // below it is reported any more, so it is compared on every call.
                const std::string gone = dir->second;
                for (auto it = files_.lower_bound(gone); it != files_.end() && it->starts_with(gone); ++it)
                    unwatched_.insert(*it);
                if (e->mask & IN_IGNORED) {
                    dirs_.erase(gone);
                    dir_of_.erase(dir);
                }
                continue;
            }
            // No name: the folder itself (its permissions) changed.
            if (e->len == 0) mark_below(dir->second);
            else mark_below(dir->second + std::string(e->name, ::strnlen(e->name, e->len)));
        }
    }
}

std::vector<SourceWatch::Suspect> SourceWatch::suspects() {
    std::lock_guard lk(mu_);
    drain();
    std::vector<Suspect> out;
    out.reserve(suspect_.size() + unwatched_.size());
    for (const auto& [path, generation] : suspect_)
        if (!unwatched_.contains(path)) out.push_back({path, generation});
    for (const auto& path : unwatched_) out.push_back({path, 0});
    return out;
}

void SourceWatch::settle(const Suspect& s) {
    std::lock_guard lk(mu_);
    auto it = suspect_.find(s.path);
    if (it != suspect_.end() && it->second == s.generation) suspect_.erase(it);
}

}  // namespace korvu::duck
