#pragma once
// Child processes: a program and its separate arguments, never a shell. The
// child inherits the working directory, the environment and standard input;
// its standard output and error are drained together until both close, so a
// chatty child never blocks on a full pipe.
#include <string>
#include <string_view>
#include <vector>

#include "app/util/result.hpp"

namespace korvu::analytics {

struct ProcessOutput {
    int exit_code = 0;   //!< 128 + signal number when a signal ended the child
    std::string stdout_bytes;
    std::string stderr_bytes;
};

//! Runs `program` (looked up on PATH when it holds no slash) with `args` and
//! waits for it. Fails with the system's error text when it cannot be started
//! or its output cannot be collected.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args);

//! Bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace korvu::analytics
