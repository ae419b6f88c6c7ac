#pragma once
// Child processes: a program and its separate arguments, never a shell. The
// child inherits the working directory and the environment, reads nothing
// (standard input is /dev/null), and its standard output and error are
// drained together so a chatty child never blocks on a full pipe.
//
// Every child leads a process group of its own and is killed when the thread
// that started it goes away (PR_SET_PDEATHSIG). The calling thread waits for
// the child, so it cannot go away first unless the whole app does. When the
// child ends, whatever it left running in its group is killed with it.
//
// What leaves the group (a new session) is found by the parent links in
// /proc while the child lives. A child asked to run in a cgroup of its own
// (where the system lets the app make a cgroup v2 sub-group) is tracked by
// the kernel instead: the whole sub-group is killed, also what was orphaned.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "common/result.hpp"

namespace korvu::analytics {

struct ProcessOutput {
    int exit_code = 0;   //!< 128 + signal number when a signal ended the child
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool timed_out = false;  //!< the time limit passed and the group was stopped
    bool stopped = false;    //!< `stop_requested` answered true and the group was stopped
};

//! How long the group has between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kTerminateGrace{2000};

struct ProcessOptions {
    //! Past this, the child's process group gets SIGTERM and, kTerminateGrace
    //! later, SIGKILL; the output collected so far is kept.
    std::optional<std::chrono::milliseconds> time_limit;
    //! Called once the child runs, with its process group id.
    std::function<void(pid_t)> on_start;
    //! Runs the child in a cgroup v2 sub-group of its own, when one can be
    //! made, and kills the whole sub-group when the child ends or its time is up.
    bool own_cgroup = false;
    //! Each piece of output as it arrives (stream 0 standard output, 1
    //! standard error); output handed here is not kept in ProcessOutput.
    std::function<void(int stream, std::string_view bytes)> on_output;
    //! Asked at least every 100 ms while the child runs; true stops the group
    //! as a passed time limit does.
    std::function<bool()> stop_requested;
    //! Variables set in the child's environment, replacing inherited ones.
    std::vector<std::pair<std::string, std::string>> environment;
};

//! Whether `own_cgroup` may make sub-groups at all (on by default). Tests turn
//! it off to run the way a system without a writable cgroup tree does.
void allow_child_cgroups(bool allowed);

//! Runs `program` (looked up on PATH when it holds no slash) with `args` and
//! waits for it. Fails with the system's error text when it cannot be started
//! or its output cannot be collected.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});

//! The path `program` would run as: itself when it holds a slash, else the
//! first executable file of that name on PATH; none when there is none.
std::optional<std::string> find_program(const std::string& program);

}  // namespace korvu::analytics
