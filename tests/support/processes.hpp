#pragma once
// Looks at the machine's processes from tests that must prove a child and its
// descendants are gone.
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvu::test {

//! A process that is gone, or a zombie waiting for whoever inherited it.
inline bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

//! Processes whose command line names `marker`, other than zombies.
inline std::vector<pid_t> live_processes_naming(const std::string& marker) {
    namespace fs = std::filesystem;
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        const pid_t pid = std::stoi(name);
        if (cmdline.find(marker) != std::string::npos && !process_gone(pid)) out.push_back(pid);
    }
    return out;
}

}  // namespace korvu::test
