/*
 * Runs one piece of Python code in a child process and turns the result file it leaves into a
 * response. run_python_code writes the code, its data and the harness script into a fresh
 * workspace, tries interpreters in order until one starts, then reads output.json and adds what
 * the process itself printed. For a sandboxed request each candidate is first asked, under bwrap,
 * which folders it needs, and the command line is built from that answer. The workspace guard must
 * outlive the reading of the result. The one piece of state kept between runs is the remembered
 * sandbox check, held under a mutex.
 */
#include "app/analytics/python_exec.hpp"

#include <stdlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "app/analytics/process.hpp"
#include "app/records/engine_forms.hpp"
#include "app/records/json_text.hpp"
#include "app/records/record.hpp"
#include "common/text.hpp"
#include "app/util/time.hpp"
#include "common/json.hpp"

namespace korvu::analytics {

namespace fs = std::filesystem;

namespace {

// Columns and rows stay apart, and cells match columns by position only; row lengths are not
// checked. Columns a and b with one row 1, 2 give {"columns":["a","b"],"rows":[[1,2]]}.
Json bindings_json(const PythonDataBindings& b) {
    Json out = Json::object();
    out["columns"] = b.columns;
    Json rows = Json::array();
    for (const auto& r : b.rows) rows.push_back(Json(r));
    out["rows"] = std::move(rows);
    return out;
}

// All four keys are written whatever the request holds, so the reader need not test for a missing
// one. Absent values become null, except dataset_refs, which becomes an empty array.
Json payload_json(const PythonRunRequest& request) {
    Json payload = Json::object();
    payload["bindings"] = request.bindings ? bindings_json(*request.bindings) : Json(nullptr);
    payload["dataset_refs"] = request.dataset_refs ? Json(*request.dataset_refs) : Json::array();
    // An empty map still gives an empty object here; null is kept for a request that has no table
    // bindings at all.
    if (request.table_bindings) {
        Json tables = Json::object();
        for (const auto& [name, b] : *request.table_bindings) tables[name] = bindings_json(b);
        payload["table_bindings"] = std::move(tables);
    } else {
        payload["table_bindings"] = nullptr;
    }
    payload["schema_catalog"] = request.schema_catalog ? records::encode(*request.schema_catalog) : Json(nullptr);
    return payload;
}

Result<void> write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::strerror(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a write error such as a full disk may show only now; the
    // stream is therefore tested again afterwards.
    out.close();
    if (!out) return fail(std::strerror(errno ? errno : EIO));
    return {};
}

// A private folder (mode 0700) named after the clock with a random suffix,
// so runs that start in the same millisecond never share one.
Result<fs::path> make_workspace() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return fail(ec.message());
    fs::create_directories(tmp, ec);
    if (ec) return fail(ec.message());
    std::string pattern = (tmp / fmt::format("korvudb_python_{}_XXXXXX", unix_millis_now())).string();
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
    // and after the call it holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) return fail(std::strerror(errno));
    return fs::path(pattern);
}

// Appends the process's own output to the text the harness captured.
void merge_stream(std::string& captured, std::string_view process_bytes) {
    std::string process_text = replace_invalid_utf8(process_bytes);
    if (trim_unicode_ws(process_text).empty()) return;
    // Blank captured text is replaced outright, which avoids a leading empty line; otherwise the
    // two are joined, "a" and "b" giving "a\nb".
    if (trim_unicode_ws(captured).empty()) captured = std::move(process_text);
    else captured = captured + "\n" + process_text;
}


// Removes the workspace however the run ends: answer, error or exception.
class WorkspaceGuard {
public:
    explicit WorkspaceGuard(fs::path dir) : dir_(std::move(dir)) {}
    // Not copyable, since a second guard on the same folder would delete it while the first still
    // needs it.
    WorkspaceGuard(const WorkspaceGuard&) = delete;
    WorkspaceGuard& operator=(const WorkspaceGuard&) = delete;
    ~WorkspaceGuard() {
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        std::error_code ec;
        fs::remove_all(dir_, ec);  // never follows a link out of the folder
    }

private:
    fs::path dir_;
};

// The result file is read without following a link: the code could have
// put one there in place of the file.
Result<std::string> read_result_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so what is tested is exactly what
    // is read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any byte arrives; that is no failure, so it is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Closing may change errno, so it is saved first for the message.
            int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// ---- the sandbox -----------------------------------------------------------

bool under(const fs::path& path, const fs::path& root) {
    // A comparison of text only: dots are folded, but links are not resolved.
    auto p = path.lexically_normal().string(), r = root.lexically_normal().string();
    // The slash is dropped here and put back for the prefix test, so that /usr covers /usr/lib but
    // not /usrlocal. A root of "/" becomes empty and then covers every absolute path.
    if (!r.empty() && r.back() == '/') r.pop_back();
    return p == r || p.starts_with(r + "/");
}

// The read-only system every sandboxed process sees: /usr, the top-level
// links into it (or the folders themselves on a system without merged /usr),
// and the few files of /etc the loader and the clock read.
std::vector<std::string> sandbox_system_args() {
    // bwrap carries out its file system arguments in the order given, so callers append their own
    // mounts after these.
    std::vector<std::string> args = {"--ro-bind", "/usr", "/usr"};
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        std::error_code ec;
        auto status = fs::symlink_status(top, ec);
        if (ec) continue;
        // With merged /usr, a /bin that links to usr/bin is made again as the same link and
        // resolves inside the /usr bound above. A name that is neither link nor folder adds
        // nothing.
        if (fs::is_symlink(status)) {
            auto target = fs::read_symlink(top, ec);
            if (!ec) args.insert(args.end(), {"--symlink", target.string(), top});
        } else if (fs::is_directory(status)) {
            args.insert(args.end(), {"--ro-bind", top, top});
        }
    }
    for (const char* etc : {"/etc/ld.so.cache", "/etc/localtime", "/etc/alternatives"})
        args.insert(args.end(), {"--ro-bind-try", etc, etc});
    // The tmpfs on /dev/shm must follow --dev, which creates the /dev it sits in. --unshare-all
    // also cuts off the network, and --new-session detaches the child from the controlling
    // terminal.
    args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/dev/shm", "--unshare-all",
                             "--die-with-parent", "--new-session", "--cap-drop", "ALL"});
    return args;
}

// The caller's environment is cleared first and only these five variables are set, so nothing else
// from the parent's environment is passed on. HOME and TMPDIR both point at the workspace because
// that is the folder bound writable.
std::vector<std::string> sandbox_env_args(const fs::path& workspace) {
    return {"--clearenv",
            "--setenv", "PATH", "/usr/local/bin:/usr/bin:/bin",
            "--setenv", "HOME", workspace.string(),
            "--setenv", "TMPDIR", workspace.string(),
            "--setenv", "LANG", "C.UTF-8",
            "--setenv", "PYTHONDONTWRITEBYTECODE", "1"};
}

// Tries the sandbox for real by running "true" with the same system arguments that user code gets,
// since finding bwrap does not show that the kernel lets it create namespaces. Returns the reason
// it cannot be used, or nothing when it works.
std::optional<std::string> compute_sandbox_unavailable() {
    auto bwrap = find_program("bwrap");
    if (!bwrap) return std::string("bwrap was not found on PATH");
    auto truth = find_program("true");
    if (!truth) return std::string("no \"true\" program to try it with");
    std::vector<std::string> args = sandbox_system_args();
    args.insert(args.end(), {"--remount-ro", "/", "--", *truth});
    ProcessOptions options;
    options.time_limit = std::chrono::seconds(20);
    auto ran = run_process(*bwrap, args, options);
    if (!ran) return fmt::format("bwrap could not be started: {}", ran.error().message());
    if (ran->timed_out) return std::string("bwrap did not finish");
    if (ran->exit_code != 0) {
        auto detail = trim_unicode_ws(replace_invalid_utf8(ran->stderr_bytes));
        return fmt::format("bwrap failed (exit code {}){}{}", ran->exit_code, detail.empty() ? "" : ": ",
                           detail);
    }
    return std::nullopt;
}

// Where an interpreter lives, as it says itself.
struct InterpreterLayout {
    std::string executable;
    std::vector<fs::path> roots;  //!< folders outside /usr to show read-only
};

// Prints one array of five: major version, executable, executable with links resolved, prefix and
// base prefix. probe_interpreter reads them by index, so the order here and there must change
// together.
constexpr std::string_view kLayoutProbe =
    "import json, os, sys\n"
    "print(json.dumps([sys.version_info[0], sys.executable, os.path.realpath(sys.executable), sys.prefix, "
    "sys.base_prefix]))\n";

// Asks the candidate where it lives. It runs inside a sandbox that sees the
// whole system read-only, without network, since the candidate is whatever
// the request named.
Result<InterpreterLayout> probe_interpreter(const std::string& bwrap, const std::string& candidate) {
    std::vector<std::string> args = {"--ro-bind",     "/",         "/",           "--proc",       "/proc",
                                     "--dev",         "/dev",      "--unshare-all", "--die-with-parent",
                                     "--new-session", "--cap-drop", "ALL",        "--",           candidate,
                                     "-c",            std::string(kLayoutProbe)};
    ProcessOptions options;
    options.time_limit = std::chrono::seconds(20);
    auto ran = KORVU_TRY(run_process(bwrap, args, options));
    if (ran.timed_out || ran.exit_code != 0) {
        auto detail = trim_unicode_ws(replace_invalid_utf8(ran.stderr_bytes));
        return fail(detail.empty() ? fmt::format("exit code {}", ran.exit_code) : std::string(detail));
    }
    auto parsed = records::parse_json_text(trim_unicode_ws(replace_invalid_utf8(ran.stdout_bytes)));
    // The tests run left to right, so the first element is looked at only once the answer is known
    // to be an array of five.
    if (!parsed || !parsed->is_array() || parsed->size() != 5 || (*parsed)[0] != 3)
        return fail("not a Python 3 interpreter");
    // The four paths must be absolute: rfind with position 0 can match only at the start, so an
    // empty or relative path is refused.
    for (std::size_t i = 1; i < 5; ++i)
        if (!(*parsed)[i].is_string() || (*parsed)[i].get<std::string>().rfind('/', 0) != 0)
            return fail("not a Python 3 interpreter");
    InterpreterLayout layout;
    // The unresolved path is kept for running. In a virtual environment it is usually a link, and
    // Python finds the environment through the link's own place.
    layout.executable = (*parsed)[1].get<std::string>();
    const char* home = std::getenv("HOME");
    // Adds a folder unless /usr or an earlier root already shows it. With a home of /home/u, both
    // /home/u and /home are refused, while /home/u/py passes because the home does not lie under
    // it.
    auto add_root = [&](const fs::path& p) -> Result<void> {
        if (under(p, "/usr")) return {};
        // Never the whole system, and never the home folder or what holds it.
        if (p.lexically_normal() == "/" || (home && *home && under(home, p)))
            return fail(fmt::format("it lives in {}, which the sandbox does not show", p.string()));
        for (const auto& r : layout.roots)
            if (under(p, r)) return {};
        layout.roots.push_back(p.lexically_normal());
        return {};
    };
    // The interpreter's own tree: the folder above its bin/.
    for (std::size_t i : {std::size_t{1}, std::size_t{2}})
        KORVU_TRY_VOID(add_root(fs::path((*parsed)[i].get<std::string>()).parent_path().parent_path()));
    // In a virtual environment the prefix is the environment and the base prefix the installation
    // it was made from, which holds the standard library, so both must be visible. In a plain
    // installation they are equal and the second adds nothing.
    KORVU_TRY_VOID(add_root((*parsed)[3].get<std::string>()));
    KORVU_TRY_VOID(add_root((*parsed)[4].get<std::string>()));
    return layout;
}

// Order matters: the workspace is bound after the roots, so a root that contains it cannot cover
// it with a read-only view, and the remount then closes the top mount while leaving the workspace
// bind writable. The list ends with the interpreter, so whatever the caller appends becomes its
// arguments.
std::vector<std::string> sandboxed_command(const InterpreterLayout& layout, const fs::path& workspace) {
    std::vector<std::string> args = sandbox_system_args();
    for (const auto& root : layout.roots) args.insert(args.end(), {"--ro-bind", root.string(), root.string()});
    args.insert(args.end(), {"--bind", workspace.string(), workspace.string(), "--chdir", workspace.string(),
                             "--remount-ro", "/"});
    auto env = sandbox_env_args(workspace);
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), {"--", layout.executable});
    return args;
}

}  // namespace

// The configured interpreter comes first and the usual names stay as fallbacks: " python " gives
// python, then python3.
std::vector<std::string> python_interpreter_candidates(const std::optional<std::string>& configured) {
    std::vector<std::string> out;
    if (configured) {
        auto trimmed = trim_unicode_ws(*configured);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    // Duplicates are found by text alone, so a configured /usr/bin/python3 is still followed by
    // python3.
    for (const char* name : {"python3", "python"})
        if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
    return out;
}

std::optional<std::string> python_sandbox_unavailable() {
    static std::mutex mu;
    // The outer optional tells whether the check has run, the inner one holds the reason, empty
    // when the sandbox works. A failure is remembered too, so installing bwrap later takes effect
    // only in a new process.
    static std::optional<std::optional<std::string>> cached;
    // Held during the check itself, so callers that arrive together wait for one trial instead of
    // each starting their own.
    std::lock_guard lock(mu);
    if (!cached) cached = compute_sandbox_unavailable();
    return *cached;
}

PythonExecResponse python_timed_out_response() {
    PythonExecResponse out;
    out.stderr_text = "Execution timed out.";
    out.timed_out = true;
    out.warnings = {"Execution timed out before completion."};
    return out;
}

// No value gives 15000; 500 is raised to 1000 and 200000 lowered to 120000, without an error.
std::uint64_t python_time_limit_ms(std::optional<std::uint64_t> requested) {
    if (!requested) return kPythonDefaultTimeoutMs;
    return std::clamp(*requested, kPythonMinTimeoutMs, kPythonMaxTimeoutMs);
}

Result<PythonExecResponse> read_python_exec_response(std::string_view text) {
    // Through the decoding layer, so that a missing key or a value of another
    // type fails with its usual text.
    auto doc = records::decode_text<PythonExecResponse>(text);
    if (!doc) return fail(doc.error());
    return std::move(*doc);
}

Result<PythonExecResponse> run_python_code(const PythonRunRequest& request) {
    if (trim_unicode_ws(request.code).empty()) return fail("Python code is empty.");
    // Also the switch for the loop below: when set, each candidate is probed and run through
    // bwrap; when empty, it is started directly.
    std::optional<std::string> bwrap;
    if (request.sandboxed) {
        if (auto why = python_sandbox_unavailable()) return fail(fmt::format("{}{}", kSandboxUnavailable, *why));
        // Looked up again because the remembered check keeps only a reason, not the path.
        bwrap = find_program("bwrap");
        if (!bwrap) return fail(fmt::format("{}bwrap was not found on PATH", kSandboxUnavailable));
    }

    auto workspace = make_workspace();
    if (!workspace) return fail(fmt::format("Failed to create temp workspace: {}", workspace.error().message()));
    // Set up before the first file is written, so each return below removes the folder.
    WorkspaceGuard guard(*workspace);
    const fs::path code_path = *workspace / "user_code.py";
    const fs::path payload_path = *workspace / "payload.json";
    const fs::path runner_path = *workspace / "runner.py";
    const fs::path output_path = *workspace / "output.json";

    if (auto w = write_file(code_path, request.code); !w)
        return fail(fmt::format("Failed to write Python source: {}", w.error().message()));
    if (auto w = write_file(payload_path, to_json_text(payload_json(request))); !w)
        return fail(fmt::format("Failed to write payload: {}", w.error().message()));
    if (auto w = write_file(runner_path, python_runner_script()); !w)
        return fail(fmt::format("Failed to write runner script: {}", w.error().message()));

    const std::uint64_t limit_ms = python_time_limit_ms(request.timeout_ms);
    // With the default limit of 15000 the harness is given 17000, while the process options below
    // stop the run at 16000.
    const std::vector<std::string> runner_args = {runner_path.string(), code_path.string(), payload_path.string(),
                                                  output_path.string(),
                                                  std::to_string(limit_ms + 2 * kPythonHarnessSlackMs)};
    ProcessOptions options;
    options.time_limit = std::chrono::milliseconds(limit_ms + kPythonHarnessSlackMs);
    options.own_cgroup = true;
    std::optional<ProcessOutput> ran;
    std::string last_failure;
    // Only a failure to probe or start moves on to the next candidate. Once a process has run, its
    // outcome counts, even with a non-zero exit code, so the user's code is not run twice. If none
    // starts, only the last failure is reported.
    for (const auto& candidate : python_interpreter_candidates(request.python_executable)) {
        std::string program = candidate;
        std::vector<std::string> args = runner_args;
        if (bwrap) {
            auto layout = probe_interpreter(*bwrap, candidate);
            if (!layout) {
                last_failure = fmt::format("{}: {}", candidate, layout.error().message());
                continue;
            }
            program = *bwrap;
            args = sandboxed_command(*layout, *workspace);
            args.insert(args.end(), runner_args.begin(), runner_args.end());
        }
        auto outcome = run_process(program, args, options);
        if (outcome) {
            ran = std::move(*outcome);
            break;
        }
        last_failure = fmt::format("{}: {}", candidate, outcome.error().message());
    }
    if (!ran) return fail(fmt::format("Failed to start Python runtime (tried python3/python). {}", last_failure));
    // Comes before the result file is looked at, so a run that was stopped cannot answer with a
    // file it had already written.
    if (ran->timed_out) return python_timed_out_response();

    std::error_code ec;
    // A non-zero exit is fatal only when no result was left behind; otherwise the file is still
    // read. Links are not followed, so a dangling link counts as present and is then refused by
    // read_result_file.
    if (ran->exit_code != 0 && !fs::exists(fs::symlink_status(output_path, ec)))
        return fail(fmt::format("Python runner failed: {}", replace_invalid_utf8(ran->stderr_bytes)));

    auto text = read_result_file(output_path);
    if (!text) return fail(fmt::format("Failed to read Python output: {}", text.error().message()));
    // Replacing invalid bytes changes the text only if there are some, so a difference from the
    // original means the file is not valid UTF-8.
    if (replace_invalid_utf8(*text) != *text) return fail("Failed to read Python output: stream did not contain valid UTF-8");
    auto response = read_python_exec_response(*text);
    if (!response) return fail(fmt::format("Failed to parse Python output JSON: {}", response.error().message()));

    merge_stream(response->stdout_text, ran->stdout_bytes);
    merge_stream(response->stderr_text, ran->stderr_bytes);
    return std::move(*response);
}

}  // namespace korvu::analytics
