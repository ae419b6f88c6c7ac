#pragma once
// Reading a child process's output line by line with a time budget, and the
// libcurl sink that collects an answer body: what tests of a spawned
// `korvu_desktop --serve` need.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <regex>
#include <string>

namespace korvu::testsupport {

//! Reads lines from `fd` until `want` matches one or the time runs out; every
//! line read is appended to `seen`.
inline std::optional<std::string> read_line_matching(int fd, const std::regex& want, std::string& seen,
                                                     std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::string buf;
    for (;;) {
        for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            seen += line + "\n";
            if (std::regex_search(line, want)) return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char chunk[512];
        const auto n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
}

//! CURLOPT_WRITEFUNCTION appending to the std::string in CURLOPT_WRITEDATA.
inline std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

}  // namespace korvu::testsupport
