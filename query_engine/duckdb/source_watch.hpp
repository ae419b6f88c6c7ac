#pragma once
// Which of the files a session's views read may have changed since they were
// noted, without asking the file system about every one of them on each
// listing: on a folder of thousands of files one stat each cost a fifth of
// the listing. The kernel reports what happens in the folders that hold the
// files and, for renames and removals, in every folder above them (a folder
// swapped for another changes every file below it).
//
// A file is suspect from the moment a report names it (or a folder above it)
// until the caller has compared it again and settled it. Where reports cannot
// be trusted every file stays suspect and the caller compares each one as
// before: no watch could be set (limits, no permission), the file system is
// not one whose changes this kernel sees (network and user-space file
// systems), or reports were lost (the kernel's queue overflowed, after which
// every file is suspect once).
//
// Changes the kernel does not report in the folder of the path watched (a
// write through another hard link from elsewhere, a write into a shared
// mapping before its time stamp moves) are not seen until the next report of
// that file.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvu::duck {

class SourceWatch {
public:
    SourceWatch() = default;
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    //! Starts watching `path` (absolute, symbolic links resolved). Call before
    //! reading the state the file is later compared against.
    void add(const std::string& path);
    struct Suspect {
        std::string path;
        std::uint64_t generation = 0;  //!< which report named it (0: every call)
    };
    //! Every file that may have changed since it was added or last settled.
    std::vector<Suspect> suspects();
    //! The file was compared after suspects() named it and found as noted: it
    //! stays out of suspects() until a report names it again. A report that
    //! came in the meantime (from another caller's suspects()) keeps it in.
    void settle(const Suspect& s);

private:
    struct Dir {
        int wd = -1;
        std::uint32_t mask = 0;
    };
    //! Watches `dir` for at least `mask`; false when no watch could be set.
    bool watch_dir(const std::string& dir, std::uint32_t mask);
    //! Marks every added file at `path` or below it.
    void mark_below(const std::string& path);
    void drain();

    std::mutex mu_;
    int fd_ = -1;
    bool tried_ = false;                            //!< the inotify instance was asked for once
    std::set<std::string> files_;                   //!< every file added, sorted so a folder's files are adjacent
    std::unordered_map<std::string, std::uint64_t> suspect_;  //!< named by a report (its generation), not yet settled
    std::uint64_t generation_ = 0;
    std::unordered_set<std::string> unwatched_;     //!< suspect on every call
    std::unordered_map<std::string, Dir> dirs_;     //!< watched folders ("/" ends each)
    std::unordered_map<int, std::string> dir_of_;   //!< watch descriptor -> folder
};

}  // namespace korvu::duck
