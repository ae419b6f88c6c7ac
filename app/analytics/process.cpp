#include "app/analytics/process.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace korvu::analytics {

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string system_error_text(int code) { return std::strerror(code); }

// The groups of the children running now. A child dies with the app by its
// death signal, but what it started does not: when the app is told to end
// (SIGTERM, SIGINT, SIGHUP), the groups are killed before it goes.
std::array<std::atomic<pid_t>, 256> g_running_groups{};

extern "C" void kill_running_groups_and_end(int sig) {
    for (auto& g : g_running_groups)
        if (const pid_t p = g.load(); p > 0) ::kill(-p, SIGKILL);
    // The handler was reset on entry: the signal, raised again, ends the app
    // as it would have without us once this returns.
    ::raise(sig);
}

// Installed on the first run, only over the default action: an app that
// handles these signals itself keeps its own way to end.
void watch_end_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction act {};
            act.sa_handler = kill_running_groups_and_end;
            sigemptyset(&act.sa_mask);
            act.sa_flags = SA_RESETHAND;
            ::sigaction(sig, &act, nullptr);
        }
    });
}

// Holds a slot of the table for the life of one child.
class RunningGroup {
public:
    explicit RunningGroup(pid_t pid) {
        for (auto& g : g_running_groups) {
            pid_t empty = 0;
            if (g.compare_exchange_strong(empty, pid)) {
                slot_ = &g;
                return;
            }
        }
    }
    ~RunningGroup() { release(); }
    RunningGroup(const RunningGroup&) = delete;
    RunningGroup& operator=(const RunningGroup&) = delete;
    //! Before the child is reaped, so that its group id cannot be reused while listed.
    void release() {
        if (slot_) slot_->store(0);
        slot_ = nullptr;
    }

private:
    std::atomic<pid_t>* slot_ = nullptr;
};

// The processes below `root` now, by their parent links in /proc: at most
// `cap` of them; with `outside_group`, only those that left root's group.
std::vector<pid_t> descendants_of(pid_t root, std::size_t cap, bool outside_group = false) {
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, pid_t> group_of;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            if (!std::getline(in, line)) continue;
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            long ppid = 0, pgrp = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
            const auto self = static_cast<pid_t>(std::atol(e->d_name));
            children.emplace(static_cast<pid_t>(ppid), self);
            group_of[self] = static_cast<pid_t>(pgrp);
        }
        ::closedir(dir);
    }
    std::vector<pid_t> out;
    std::vector<pid_t> pending{root};
    for (std::size_t seen = 0; !pending.empty() && seen < cap;) {
        const pid_t p = pending.back();
        pending.pop_back();
        for (auto [it, end] = children.equal_range(p); it != end && seen < cap; ++it, ++seen) {
            if (!outside_group || group_of[it->second] != root) out.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return out;
}

// Kills every process below the child that left its group (a new session or
// group of its own) and, unless `outside_only`, the group itself. They are
// stopped first, a few rounds, so that none forks past the walk; the child
// itself must not have been reaped yet, or its descendants have lost their
// link to it.
void kill_tree(pid_t pid, bool outside_only = false) {
    constexpr std::size_t kCap = 4096;
    std::set<pid_t> stopped;
    for (int round = 0; round < 3; ++round) {
        bool more = false;
        for (pid_t d : descendants_of(pid, kCap, outside_only))
            if (stopped.insert(d).second) {
                ::kill(d, SIGSTOP);
                more = true;
            }
        if (!more) break;
    }
    for (pid_t d : descendants_of(pid, kCap, outside_only)) stopped.insert(d);
    for (pid_t d : stopped) ::kill(d, SIGKILL);
    if (!outside_only) ::kill(-pid, SIGKILL);
}

std::atomic<bool> g_cgroups_allowed{true};

// This process's own folder in the cgroup v2 tree: the unified hierarchy's
// mount point joined with the path /proc/self/cgroup names. None on a system
// without one, or where the two cannot be lined up.
std::optional<std::string> own_cgroup_folder() {
    std::string mount;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; mount.empty() && std::getline(mounts, line);) {
        // "id parent dev root mount-point options [tags] - fstype source options"
        const auto dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
        std::istringstream head(line.substr(0, dash));
        std::string id, parent, dev, root, point;
        // Only the whole tree: a bound sub-tree does not match the path below.
        if (head >> id >> parent >> dev >> root >> point && root == "/" && point.find('\\') == std::string::npos)
            mount = point;
    }
    if (mount.empty()) return std::nullopt;
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        if (line.rfind("0::/", 0) != 0) continue;
        const std::string path = line.substr(3);
        if (path.find(' ') != std::string::npos) return std::nullopt;  // "(deleted)" and the like
        return path == "/" ? mount : mount + path;
    }
    return std::nullopt;
}

bool write_text(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A cgroup v2 sub-group that one child joins before it runs anything, so
// that all it starts stays inside, orphaned or in a session of its own.
class ChildCgroup {
public:
    //! None when the app may not make one here.
    static std::unique_ptr<ChildCgroup> make() {
        if (!g_cgroups_allowed) return nullptr;
        static const std::optional<std::string> base = own_cgroup_folder();
        if (!base) return nullptr;
        static std::once_flag swept;
        std::call_once(swept, [] { remove_left_behind(*base); });
        static std::atomic<unsigned> serial{0};
        std::string dir = fmt::format("{}/korvudb-child-{}-{}", *base, ::getpid(), serial++);
        if (::mkdir(dir.c_str(), 0700) != 0) return nullptr;
        const int fd = ::open((dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            ::rmdir(dir.c_str());
            return nullptr;
        }
        return std::unique_ptr<ChildCgroup>(new ChildCgroup(std::move(dir), fd));
    }
    ChildCgroup(const ChildCgroup&) = delete;
    ChildCgroup& operator=(const ChildCgroup&) = delete;
    ~ChildCgroup() {
        kill_all();
        ::close(procs_fd_);
        // It empties once the killed members are gone.
        for (int i = 0; i < 100 && ::rmdir(dir_.c_str()) != 0 && errno == EBUSY; ++i) ::usleep(10'000);
    }

    //! What the child writes "0" to, between fork and exec, to join.
    int procs_fd() const { return procs_fd_; }

    bool holds(pid_t pid) const {
        std::ifstream in(dir_ + "/cgroup.procs");
        for (long member = 0; in >> member;)
            if (member == pid) return true;
        return false;
    }

    void kill_all() const {
        // cgroup.kill (Linux 5.14) takes the members and whatever they fork
        // meanwhile at once; before it, they are frozen and killed one by one.
        if (write_text(dir_ + "/cgroup.kill", "1")) return;
        write_text(dir_ + "/cgroup.freeze", "1");
        for (int round = 0; round < 10; ++round) {
            std::ifstream in(dir_ + "/cgroup.procs");
            bool any = false;
            for (long member = 0; in >> member; any = true) ::kill(static_cast<pid_t>(member), SIGKILL);
            if (!any) break;
        }
    }

private:
    ChildCgroup(std::string dir, int fd) : dir_(std::move(dir)), procs_fd_(fd) {}

    // Sub-groups of an app that was killed before it could remove them; an
    // emptied one goes, one still in use refuses to.
    static void remove_left_behind(const std::string& base) {
        DIR* dir = ::opendir(base.c_str());
        if (!dir) return;
        while (dirent* e = ::readdir(dir)) {
            long owner = 0;
            if (std::sscanf(e->d_name, "korvudb-child-%ld-", &owner) != 1 || owner <= 0) continue;
            if (::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) ::rmdir((base + "/" + e->d_name).c_str());
        }
        ::closedir(dir);
    }

    std::string dir_;
    int procs_fd_;
};

bool executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// After fork only async-signal-safe calls: the argument and environment
// arrays are built before, and errors travel back as an errno on `report`.
[[noreturn]] void exec_child(const char* path, char* const* argv, char* const* envp, int out_fd, int err_fd,
                             int report, pid_t parent, int cgroup_fd) {
    ::setpgid(0, 0);
    // Joined before anything runs; where it fails, the child runs without.
    if (cgroup_fd >= 0) (void)!::write(cgroup_fd, "0", 1);
    // Dies with the starting thread; if the app is already gone, stop here.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // Signals the app ignores or blocks must not be inherited as such.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
    // A descriptor already in its place keeps it, without close-on-exec.
    auto place = [](int fd, int target) {
        return fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target);
    };
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || place(null_fd, STDIN_FILENO) < 0 || place(out_fd, STDOUT_FILENO) < 0 ||
        place(err_fd, STDERR_FILENO) < 0) {
        int e = errno;
        (void)!::write(report, &e, sizeof e);
        ::_exit(127);
    }
    ::execve(path, argv, envp);
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int until(Clock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000)) + 1;
}

}  // namespace

void allow_child_cgroups(bool allowed) { g_cgroups_allowed = allowed; }

std::optional<std::string> find_program(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) return program;
    const char* path_var = std::getenv("PATH");
    std::string_view dirs = path_var ? path_var : "/bin:/usr/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
    auto path = find_program(program);
    if (!path) return fail(system_error_text(ENOENT));

    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    Fd out_r(p[0]), out_w(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    Fd err_r(p[0]), err_w(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    Fd report_r(p[0]), report_w(p[1]);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Built before the fork: the child may only call what is safe after it.
    std::vector<std::string> env_entries;
    if (!options.environment.empty()) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            const std::string_view name = entry.substr(0, entry.find('='));
            const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                              [&](const auto& kv) { return kv.first == name; });
            if (!replaced) env_entries.emplace_back(entry);
        }
        for (const auto& [name, value] : options.environment) env_entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* const* child_env = options.environment.empty() ? environ : envp.data();

    std::unique_ptr<ChildCgroup> cgroup = options.own_cgroup ? ChildCgroup::make() : nullptr;
    const int cgroup_fd = cgroup ? cgroup->procs_fd() : -1;
    const pid_t parent = ::getpid();
    watch_end_signals();
    const pid_t pid = ::fork();
    if (pid < 0) return fail(system_error_text(errno));
    if (pid == 0) exec_child(path->c_str(), argv.data(), child_env, out_w.fd, err_w.fd, report_w.fd, parent, cgroup_fd);
    // Also from this side, so the group exists before any signal is sent to it.
    ::setpgid(pid, pid);
    out_w.close();
    err_w.close();
    report_w.close();

    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(report_r.fd, &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(system_error_text(exec_error));
    }
    // A child that could not join runs as any other: found by its links.
    if (cgroup && !cgroup->holds(pid)) cgroup.reset();
    auto kill_cgroup = [&] {
        if (cgroup) cgroup->kill_all();
    };
    RunningGroup running(pid);
    if (options.on_start) options.on_start(pid);

    Fd pidfd(open_pidfd(pid));
    ProcessOutput result;
    std::string* sinks[2] = {&result.stdout_bytes, &result.stderr_bytes};
    int pipes[2] = {out_r.fd, err_r.fd};
    int open_count = 2;
    bool exited = false;
    std::optional<int> read_error;
    std::optional<Clock::time_point> deadline, kill_at, drain_until;
    if (options.time_limit) deadline = Clock::now() + *options.time_limit;
    bool term_sent = false, kill_sent = false;
    char buffer[65536];

    for (;;) {
        int timeout = -1;
        if (exited) {
            timeout = until(*drain_until);
        } else {
            if (deadline && !term_sent) timeout = until(*deadline);
            if (kill_at && !kill_sent) timeout = until(*kill_at);
            if (pidfd.fd < 0 && (timeout < 0 || timeout > 50)) timeout = 50;
            if (options.stop_requested && !term_sent && (timeout < 0 || timeout > 100)) timeout = 100;
        }
        pollfd fds[3] = {{pipes[0], POLLIN, 0}, {pipes[1], POLLIN, 0}, {exited ? -1 : pidfd.fd, POLLIN, 0}};
        int ready = ::poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR) {
            read_error = errno;
            ::kill(-pid, SIGKILL);
            kill_cgroup();
            break;
        }
        for (int i = 0; ready > 0 && i < 2; ++i) {
            if (pipes[i] < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(pipes[i], buffer, sizeof buffer);
            if (n > 0) {
                if (options.on_output) {
                    options.on_output(i, std::string_view(buffer, static_cast<std::size_t>(n)));
                } else {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                pipes[i] = -1;  // the Fd closes it
                --open_count;
            }
        }
        if (!exited) {
            // Seen without reaping, so the group id cannot be reused while
            // its leftovers are killed.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                exited = true;
                ::kill(-pid, SIGKILL);
                kill_cgroup();
                // Whatever escaped the group may still hold a pipe open.
                drain_until = Clock::now() + kTerminateGrace;
            }
        }
        const auto now = Clock::now();
        if (exited) {
            if (open_count == 0 || now >= *drain_until) break;
            continue;
        }
        const bool stop_now = !term_sent && options.stop_requested && options.stop_requested();
        if (stop_now || (deadline && !term_sent && now >= *deadline)) {
            (stop_now ? result.stopped : result.timed_out) = true;
            term_sent = true;
            // What left the group would not hear the signal, and once the
            // child ends it is no longer found below it: it goes now.
            kill_tree(pid, /*outside_only=*/true);
            ::kill(-pid, SIGTERM);
            kill_at = now + kTerminateGrace;
        }
        if (kill_at && !kill_sent && now >= *kill_at) {
            kill_sent = true;
            kill_tree(pid);
            kill_cgroup();
        }
    }

    running.release();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(system_error_text(errno));
    }
    if (read_error) return fail(system_error_text(*read_error));
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
    else result.exit_code = 1;
    return result;
}

}  // namespace korvu::analytics
