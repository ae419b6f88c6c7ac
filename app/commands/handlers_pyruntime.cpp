// Python runtime commands: which interpreter works, and a virtual environment
// made with the standard venv module. Each candidate runs as a child process
// without a shell and under a time limit, so a hung interpreter cannot hold
// the command for ever.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/analytics/process.hpp"
#include "app/analytics/python_exec.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/records/answer_forms.hpp"
#include "app/records/record.hpp"
#include "app/util/text.hpp"

extern char** environ;

namespace korvu {

namespace {

constexpr std::chrono::seconds kVersionTimeLimit{20};
// Creating an environment bootstraps pip, which takes a while on a slow disk.
constexpr std::chrono::seconds kVenvTimeLimit{300};

struct ChildOutcome {
    int exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The child gets a process group of its own so that a time-out also ends
// whatever it started (venv runs ensurepip in a further child).
Result<ChildOutcome> run_with_time_limit(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(std::strerror(rc));
    out_w.close();
    err_w.close();

    ChildOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.stdout_bytes, &outcome.stderr_bytes};
    int open_count = 2;
    bool timed_out = false;
    char buffer[65536];
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            timed_out = true;  // cannot watch the child any more: stop it rather than wait blind
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    if (timed_out) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(std::strerror(errno));
    }
    if (timed_out)
        return fail(fmt::format("{} did not finish within {} seconds",
                                program, std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) outcome.exit_code = 128 + WTERMSIG(status);
    else outcome.exit_code = 1;
    return outcome;
}

struct ValidatePythonRuntimeForm {
    std::optional<std::string> python_executable;
    static constexpr auto record_decl() {
        using records::field;
        using R = ValidatePythonRuntimeForm;
        return records::record<R>("ValidatePythonRuntimeRequest", field("python_executable", &R::python_executable));
    }
};

struct CreatePythonVenvForm {
    std::string venv_path;
    std::optional<std::string> base_python;
    static constexpr auto record_decl() {
        using records::field;
        using R = CreatePythonVenvForm;
        return records::record<R>("CreatePythonVenvRequest", field("venv_path", &R::venv_path),
                                  field("base_python", &R::base_python));
    }
};

Result<Json> validate_python_runtime(Context&, const Args& args) {
    auto request = KORVU_TRY(args.required<ValidatePythonRuntimeForm>("request"));
    PythonRuntimeCheck check;
    std::string last_failure;
    for (const auto& candidate : analytics::python_interpreter_candidates(request.python_executable)) {
        auto run = run_with_time_limit(candidate, {"--version"}, kVersionTimeLimit);
        if (!run) {
            last_failure = run.error().message();
            continue;
        }
        if (run->exit_code != 0) {
            last_failure = analytics::utf8_lossy(run->stderr_bytes);
            continue;
        }
        // Old interpreters print their version on standard error.
        std::string version(trim_unicode_ws(analytics::utf8_lossy(run->stdout_bytes)));
        if (version.empty()) version = std::string(trim_unicode_ws(analytics::utf8_lossy(run->stderr_bytes)));
        check.ok = true;
        check.executable = candidate;
        check.version = std::move(version);
        return records::encode(check);
    }
    check.message = std::move(last_failure);
    return records::encode(check);
}

Result<Json> create_python_venv(Context&, const Args& args) {
    auto request = KORVU_TRY(args.required<CreatePythonVenvForm>("request"));
    const std::string path(trim_unicode_ws(request.venv_path));
    if (path.empty()) return fail("venv_path is required");
    PythonVenvResult result;
    std::string last_failure;
    for (const auto& candidate : analytics::python_interpreter_candidates(request.base_python)) {
        auto run = run_with_time_limit(candidate, {"-m", "venv", path}, kVenvTimeLimit);
        if (!run) {
            last_failure = run.error().message();
            continue;
        }
        if (run->exit_code != 0) {
            std::string err = analytics::utf8_lossy(run->stderr_bytes);
            last_failure = trim_unicode_ws(err).empty() ? std::string("python -m venv failed") : std::move(err);
            continue;
        }
        result.ok = true;
        result.message = "Created virtual environment at " + path;
        result.python_executable = (std::filesystem::path(path) / "bin" / "python").string();
        return records::encode(result);
    }
    result.message = std::move(last_failure);
    return records::encode(result);
}

}  // namespace

void register_pyruntime_commands(CommandTable& table) {
    table.add_async("validate_python_runtime", validate_python_runtime);
    table.add_async("create_python_venv", create_python_venv);
}

}  // namespace korvu
