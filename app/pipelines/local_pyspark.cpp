#include "app/pipelines/local_pyspark.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/analytics/process.hpp"
#include "app/analytics/python_exec.hpp"
#include "app/memory/pipelines/run_logs.hpp"
#include "app/pipelines/script_compile.hpp"
#include "app/platform/paths.hpp"
#include "query_engine/temp_file.hpp"

namespace korvu {

namespace {

void log(const KnowledgeBase& kb, std::string_view run_id, std::string_view level, std::string_view message,
         std::string_view detail = "{}") {
    (void)append_pipeline_run_log(kb, run_id, level, message, detail);
}

// The folder's name comes from the run id; in a shared temporary folder an id
// that could climb out, or a folder someone else made or linked in its place,
// must not receive the script.
Result<void> make_private_dir(const std::string& dir, std::string_view run_id) {
    if (run_id.empty() || run_id == "." || run_id == ".." || run_id.find('/') != std::string_view::npos ||
        run_id.find('\0') != std::string_view::npos) {
        return fail(fmt::format("run id \"{}\" cannot name a folder", run_id));
    }
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return fail(std::string(std::strerror(errno)));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(std::string(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        return fail(fmt::format("{} is not a private folder of this user", dir));
    }
    return {};
}

// Splits one stream into lines (endings removed) as its bytes arrive.
class LineSink {
public:
    explicit LineSink(std::function<void(std::string_view)> emit) : emit_(std::move(emit)) {}
    void feed(std::string_view bytes) {
        pending_.append(bytes);
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
            emit_line(std::string_view(pending_).substr(start, nl - start));
        }
        pending_.erase(0, start);
    }
    void finish() {
        if (!pending_.empty()) emit_line(pending_);
        pending_.clear();
    }

private:
    void emit_line(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        emit_(analytics::utf8_lossy(line));
    }
    std::function<void(std::string_view)> emit_;
    std::string pending_;
};

}  // namespace

std::string pyspark_stderr_level(std::string_view line) {
    std::string lower(line);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* word : {"error", "exception", "traceback", " failed "})
        if (lower.find(word) != std::string::npos) return "error";
    return lower.starts_with("py4j") ? "error" : "info";
}

std::string pyspark_work_dir(std::string_view run_id) {
    return fmt::format("{}/korvudb_pyspark_{}", qe::temp_dir(), run_id);
}

std::string run_local_pyspark(const KnowledgeBase& kb, std::string_view run_id, const Json& spec,
                              const Json& schedule, const LocalPysparkOptions& options) {
    log(kb, run_id, "info", "Local execution starting (PySpark via system Python)");
    const CompiledPipelineScript compiled = compile_pyspark_script(spec, schedule, "local_stub");
    if (!compiled.errors.empty()) {
        for (const auto& e : compiled.errors) log(kb, run_id, "error", e);
        return "failed";
    }
    for (const auto& w : compiled.warnings) log(kb, run_id, "warn", w);

    const std::string dir = pyspark_work_dir(run_id);
    if (auto made = make_private_dir(dir, run_id); !made) {
        log(kb, run_id, "error", fmt::format("Could not create PySpark tempdir: {}", made.error().message()));
        return "failed";
    }
    const std::string script_path = dir + "/pipeline.py";
    auto written = write_file_replacing(script_path, {}, [&](int fd) -> Result<void> {
        std::string_view rest = compiled.script;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(std::string(std::strerror(errno)));
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    });
    if (!written) {
        log(kb, run_id, "error", fmt::format("Could not write PySpark script: {}", written.error().message()));
        return "failed";
    }
    log(kb, run_id, "info", fmt::format("Compiled PySpark script written to {}", script_path));

    // Both streams append under one lock, so their lines keep arrival order.
    std::mutex log_mu;
    LineSink out([&](std::string_view line) {
        std::lock_guard lk(log_mu);
        log(kb, run_id, "info", line);
    });
    LineSink err([&](std::string_view line) {
        std::lock_guard lk(log_mu);
        log(kb, run_id, pyspark_stderr_level(line), line);
    });

    const auto candidates = analytics::python_interpreter_candidates(std::nullopt);
    std::string last_error = "no spawn attempts";
    for (const auto& candidate : candidates) {
        analytics::ProcessOptions process;
        process.environment = {{"PYSPARK_PYTHON", candidate}, {"SPARK_LOCAL_IP", "127.0.0.1"}};
        process.on_output = [&](int stream, std::string_view bytes) { (stream == 0 ? out : err).feed(bytes); };
        process.stop_requested = options.stop_requested;
        auto ran = analytics::run_process(candidate, {script_path}, process);
        if (!ran) {
            last_error = fmt::format("{}: {}", candidate, ran.error().message());
            continue;
        }
        out.finish();
        err.finish();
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
    log(kb, run_id, "error",
        fmt::format("No Python interpreter found. Install Python 3 (and `pip install pyspark`) to run this pipeline "
                    "locally. Tried: {} ({})",
                    fmt::join(candidates, ", "), last_error));
    return "failed";
}

}  // namespace korvu
