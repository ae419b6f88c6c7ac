// Python runtime commands: which interpreter works, and a virtual environment
// made with the standard venv module. Each candidate runs as a child process
// without a shell and under a time limit, so a hung interpreter cannot hold
// the command for ever (venv runs ensurepip in a further child, which the
// time-out stops with it: the whole process group goes).
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "app/analytics/process.hpp"
#include "app/analytics/python_env.hpp"
#include "app/analytics/python_exec.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/records/answer_forms.hpp"
#include "app/records/analysis_requests.hpp"
#include "app/records/record.hpp"
#include "common/text.hpp"
#include "common/json.hpp"

namespace korvu {

namespace {

constexpr std::chrono::seconds kVersionTimeLimit{20};
// Creating an environment bootstraps pip, which takes a while on a slow disk.
constexpr std::chrono::seconds kVenvTimeLimit{300};

Result<analytics::ProcessOutput> run_with_time_limit(const std::string& program, const std::vector<std::string>& args,
                                                     std::chrono::seconds limit) {
    analytics::ProcessOptions options;
    options.time_limit = limit;
    auto run = KORVU_TRY(analytics::run_process(program, args, options));
    if (run.timed_out) return fail(fmt::format("{} did not finish within {} seconds", program, limit.count()));
    return run;
}



Result<Json> validate_python_runtime(Context&, const Args& args) {
    auto request = KORVU_TRY(args.required<ValidatePythonRuntimeForm>("request"));
    KORVU_TRY_VOID(analytics::check_interpreter_argument("python_executable", request.python_executable));
    PythonRuntimeCheck check;
    std::string last_failure;
    for (const auto& candidate : analytics::python_interpreter_candidates(request.python_executable)) {
        auto run = run_with_time_limit(candidate, {"--version"}, kVersionTimeLimit);
        if (!run) {
            last_failure = run.error().message();
            continue;
        }
        if (run->exit_code != 0) {
            last_failure = replace_invalid_utf8(run->stderr_bytes);
            continue;
        }
        // Old interpreters print their version on standard error.
        std::string version(trim_unicode_ws(replace_invalid_utf8(run->stdout_bytes)));
        if (version.empty()) version = std::string(trim_unicode_ws(replace_invalid_utf8(run->stderr_bytes)));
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
    KORVU_TRY_VOID(analytics::check_absolute_path_argument("venv_path", path));
    KORVU_TRY_VOID(analytics::check_interpreter_argument("base_python", request.base_python));
    PythonVenvResult result;
    std::string last_failure;
    for (const auto& candidate : analytics::python_interpreter_candidates(request.base_python)) {
        auto run = run_with_time_limit(candidate, {"-m", "venv", path}, kVenvTimeLimit);
        if (!run) {
            last_failure = run.error().message();
            continue;
        }
        if (run->exit_code != 0) {
            std::string err = replace_invalid_utf8(run->stderr_bytes);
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
