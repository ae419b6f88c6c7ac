#pragma once
// Looks at the machine's processes from tests that must prove a child and its
// descendants are gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace korvu::test {

//! The bytes of a /proc file, or what was read before the process went away.
//! Not through a file stream: its buffer throws when a read fails with ESRCH.
inline std::string read_proc_file(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return out;
}

//! A process that is gone, or a zombie waiting for whoever inherited it.
inline bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    const std::string line = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (line.empty()) return ::kill(pid, 0) != 0;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

//! Calls `visit(pid)` for each process listed in /proc.
template <typename Visit>
void for_each_process(Visit&& visit) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Processes come and go while /proc is read: the increment that cannot throw.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        visit(static_cast<pid_t>(std::stol(name)));
    }
}

//! Processes whose command line names `marker`, other than zombies.
inline std::vector<pid_t> live_processes_naming(const std::string& marker) {
    std::vector<pid_t> out;
    for_each_process([&](pid_t pid) {
        const std::string cmdline = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.find(marker) != std::string::npos && !process_gone(pid)) out.push_back(pid);
    });
    return out;
}

//! Whether a process of group `pgid` other than a zombie is still there.
inline bool process_group_alive(pid_t pgid) {
    bool alive = false;
    for_each_process([&](pid_t pid) {
        if (alive) return;
        const std::string line = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) return;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == pgid &&
            state != 'Z')
            alive = true;
    });
    return alive;
}

//! The pid a child writes to `path` (renamed into place whole), or 0 when none
//! came within ten seconds.
inline pid_t wait_for_pid_file(const std::string& path) {
    pid_t pid = 0;
    for (int i = 0; i < 200 && pid == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(path);
        in >> pid;
    }
    return pid;
}

//! Whether `pid` is gone (or a zombie) within three seconds.
inline bool wait_until_gone(pid_t pid) {
    for (int i = 0; i < 60; ++i) {
        if (process_gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return process_gone(pid);
}

}  // namespace korvu::test
