/*
 * Turns a pipeline spec into a script and runs it to its end in one blocking call. The steps go in
 * order: compile, create the folder, write the file, then try the Python candidates until one
 * starts. A failure at the first three steps logs its reason and returns "failed" before any
 * process exists. The knowledge base is touched only through the run log, so writing the run's
 * status is left to the caller, which gets it as a word.
 */
#include "app/pipelines/local_pyspark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/analytics/process.hpp"
#include "app/analytics/python_exec.hpp"
#include "app/memory/pipelines/run_logs.hpp"
#include "app/pipelines/script_compile.hpp"
#include "query_engine/temp_file.hpp"

namespace korvu {

namespace {

// The append's result is dropped on purpose: a log line that cannot be stored must not change how
// the run ends.
void log(const KnowledgeBase& kb, std::string_view run_id, std::string_view level, std::string_view message,
         std::string_view detail = "{}") {
    (void)append_pipeline_run_log(kb, run_id, level, message, detail);
}

// A fresh private folder per run (mkdtemp, 0700): in a shared temporary
// folder nobody can have made or linked it beforehand. An id that could name
// another folder is refused.
Result<std::string> make_run_dir(std::string_view run_id) {
    // A slash would move the folder elsewhere, as "../x" does, and a NUL would cut the C string
    // that mkdtemp reads before its XXXXXX suffix.
    if (run_id.empty() || run_id.find('/') != std::string_view::npos || run_id.find('\0') != std::string_view::npos) {
        return fail(fmt::format("run id \"{}\" cannot name a folder", run_id));
    }
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real path
    // afterwards.
    std::string templ = fmt::format("{}/korvudb_pyspark_{}_XXXXXX", qe::temp_dir(), run_id);
    if (!::mkdtemp(templ.data())) return fail(std::string(std::strerror(errno)));
    return templ;
}

Result<void> write_new_file(const std::string& path, std::string_view text) {
    // O_EXCL fails if the name already exists and O_NOFOLLOW refuses a link, so the script is
    // written only to a file created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::string(std::strerror(errno)));
    // write may take fewer bytes than asked; the loop drops what was taken and goes on with the
    // rest. Empty text leaves an empty file.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so the write's own error is kept first.
            const int e = errno;
            ::close(fd);
            return fail(std::string(std::strerror(e)));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return fail(std::string(std::strerror(errno)));
    return {};
}

// The folder and its script go when the run ends, whatever its outcome.
struct DirGuard {
    std::string dir;
    ~DirGuard() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

std::string run_local_pyspark(const KnowledgeBase& kb, std::string_view run_id, const Json& spec,
                              const Json& schedule, const LocalPysparkOptions& options) {
    log(kb, run_id, "info", "Local execution starting (PySpark via system Python)");
    const CompiledPipelineScript compiled = compile_pyspark_script(spec, schedule, "local_stub");
    if (!compiled.errors.empty()) {
        for (const auto& e : compiled.errors) log(kb, run_id, "error", e);
        return "failed";
    }
    for (const auto& w : compiled.warnings) log(kb, run_id, "warn", w);

    auto dir = make_run_dir(run_id);
    if (!dir) {
        log(kb, run_id, "error", fmt::format("Could not create PySpark tempdir: {}", dir.error().message()));
        return "failed";
    }
    // Set before the script is written, so a failed write removes the folder too.
    DirGuard guard{*dir};
    const std::string script_path = *dir + "/pipeline.py";
    if (auto written = write_new_file(script_path, compiled.script); !written) {
        log(kb, run_id, "error", fmt::format("Could not write PySpark script: {}", written.error().message()));
        return "failed";
    }
    log(kb, run_id, "info", fmt::format("Compiled PySpark script written to {}", script_path));

    // Appends of one run are serialised by the log, so the two streams' lines
    // keep their arrival order.
    RunLogLineForwarder out(&kb, std::string(run_id), false);
    RunLogLineForwarder err(&kb, std::string(run_id), true);

    const auto candidates = analytics::python_interpreter_candidates(std::nullopt);
    std::string last_error = "no spawn attempts";
    for (const auto& candidate : candidates) {
        analytics::ProcessOptions process;
        // Spark's Python workers use the same interpreter as the driver, and Spark binds to the
        // loopback address.
        process.environment = {{"PYSPARK_PYTHON", candidate}, {"SPARK_LOCAL_IP", "127.0.0.1"}};
        process.on_output = [&](int stream, std::string_view bytes) { (stream == 0 ? out : err).feed(bytes); };
        process.stop_requested = options.stop_requested;
        auto ran = analytics::run_process(candidate, {script_path}, process);
        // An error here moves on to the next candidate. Once a program has run, its outcome is
        // final, so a failing pipeline is not repeated under another interpreter.
        if (!ran) {
            last_error = fmt::format("{}: {}", candidate, ran.error().message());
            continue;
        }
        out.finish();
        err.finish();
        // A stopped program does not count as succeeded even when it exits with 0.
        if (ran->exit_code == 0 && !ran->stopped) return "succeeded";
        if (ran->stopped) return "failed";
        const Json detail = {{"exit_code", ran->exit_code}, {"interpreter", candidate}, {"script_path", script_path}};
        log(kb, run_id, "error",
            "PySpark pipeline exited with non-zero status. Common causes: PySpark not installed (`pip install "
            "pyspark`), Java 8+ not on PATH, or a runtime error in a step. See log lines above for the Spark "
            "traceback.",
            to_json_text(detail));
        return "failed";
    }
    // Reached only when no candidate gave a result. The text lists all of them but explains just
    // the last error; with an empty list it reads "no spawn attempts".
    log(kb, run_id, "error",
        fmt::format("No Python interpreter found. Install Python 3 (and `pip install pyspark`) to run this pipeline "
                    "locally. Tried: {} ({})",
                    fmt::join(candidates, ", "), last_error));
    return "failed";
}

}  // namespace korvu
