/*
 * Starts `xdg-open` as a child process and blocks until that child ends, turning either a failed
 * start or an unsuccessful end into an error. The signal settings must be in the spawn attributes
 * before the spawn, because the child takes them over as it starts.
 */
#include "app/identity/browser_opener.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/error_messages.hpp"

extern char** environ;

namespace korvu::identity {

Result<void> open_system_browser(const std::string& url) {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // The served app blocks SIGINT and SIGTERM for its own stop; the browser
    // it starts must not inherit that and outlive a stop request.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The empty mask unblocks every signal in the child. Default actions are set as well, because
    // an ignored signal stays ignored across exec.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags the mask and the default set stored above would have no effect.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The error number is the return value, not `errno`, so `rc` feeds the message.
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return fail(msg::browser_open(url, Error(fmt::format("{} (os error {})", std::generic_category().message(rc), rc))));
    int status = 0;
    // A signal caught by this process can interrupt the wait; retrying keeps the child from being
    // left unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(fmt::format("browser opener exited with {}", "an unknown status"));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return fail(fmt::format("browser opener exited with exit status: {}", WEXITSTATUS(status)));
    return fail(fmt::format("browser opener exited with signal: {}", WTERMSIG(status)));
}

}  // namespace korvu::identity
