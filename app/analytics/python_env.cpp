/*
 * Installs Python packages with pip and checks Python or SQL text for syntax errors without
 * running it. Python work goes through child processes: an install first probes the interpreter
 * candidates for their version and then runs pip with the chosen one, while a syntax check hands a
 * temporary file to a short script that answers in JSON. SQL is parsed inside the app by a DuckDB
 * session that is opened on first use and shared by later checks under a lock. Arguments are
 * checked before anything is started.
 */
#include "app/analytics/python_env.hpp"

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include <duckdb.h>
#include <fmt/format.h>

#include "app/analytics/process.hpp"
#include "app/analytics/python_exec.hpp"
#include "app/records/json_text.hpp"
#include "app/util/redaction.hpp"
#include "common/text.hpp"
#include "app/util/time.hpp"
#include "common/json.hpp"
#include "query_engine/duckdb/session.hpp"

namespace korvu::analytics {

namespace fs = std::filesystem;

namespace {

// Applies to each candidate separately, so a list of candidates that hang adds up.
constexpr std::chrono::seconds kVersionProbeLimit{20};

// Cuts at a character boundary at or below max_bytes and appends an ellipsis, which comes on top
// of the limit. "aé" is 3 bytes; with a limit of 2 the cut falls inside "é" and moves back to 1,
// giving "a…".
std::string truncate_chars(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // keep whole characters
    return std::string(text.substr(0, cut)) + "…";
}

// Prints one JSON line: ok, or the syntax error's message and position.
constexpr std::string_view kSyntaxScript =
    "import json, sys, pathlib\n"
    "p = pathlib.Path(sys.argv[1])\n"
    "src = p.read_text(encoding='utf-8')\n"
    "try:\n"
    "    compile(src, str(p), 'exec')\n"
    "    print(json.dumps({'ok': True}))\n"
    "except SyntaxError as e:\n"
    "    print(json.dumps({'ok': False, 'message': e.msg, 'line': e.lineno, 'column': e.offset}))\n";

// Parses without binding: any statement kind, one or more statements.
std::optional<std::string> sql_parse_error(std::string_view sql) {
    // Guards the first opening and is held to the end of the call, so the SQL checks run one at a
    // time.
    static std::mutex mu;
    static std::shared_ptr<duck::Session> session;
    std::lock_guard lk(mu);
    if (!session) {
        auto s = duck::Session::open();
        if (!s) return s.error().message();
        if (auto l = (*s)->lock(); !l) return l.error().message();
        // Stored only after opening and locking both succeeded. After a failure the pointer stays
        // null and the next call tries again.
        session = std::move(*s);
    }
    // The connection belongs to the session, so its own mutex is held as well while the connection
    // is used.
    std::lock_guard session_lock(session->mutex());
    duckdb_extracted_statements extracted = nullptr;
    // The C interface needs a terminated string, which a string_view does not promise.
    std::string text(sql);
    idx_t count = duckdb_extract_statements(session->connection(), text.c_str(), &extracted);
    std::optional<std::string> error;
    if (count == 0) {
        // The message belongs to the extracted handle, so it is copied before the handle is
        // destroyed. The handle must be destroyed also when no statement came out.
        const char* e = duckdb_extract_statements_error(extracted);
        // Blank text and comments alone are no error; a parse failure is.
        if (e && *e) error = std::string(e);
    }
    duckdb_destroy_extracted(&extracted);
    return error;
}

}  // namespace

Result<void> check_absolute_path_argument(std::string_view argument, std::string_view path) {
    // Only the check sees the trimmed text and nothing is handed back: " /tmp" passes, but the
    // caller still holds it with its blank. Blank text is an error here, unlike for an
    // interpreter.
    auto trimmed = trim_unicode_ws(path);
    if (trimmed.empty() || trimmed.front() != '/')
        return fail(fmt::format("{} must be an absolute path: {}", argument, trimmed));
    return {};
}

Result<void> check_interpreter_argument(std::string_view argument, const std::optional<std::string>& value) {
    if (!value) return {};
    auto trimmed = trim_unicode_ws(*value);
    // A bare name is a program on PATH; anything with a slash is a path and
    // would otherwise resolve against the app's own working folder.
    if (trimmed.empty() || trimmed.find('/') == std::string_view::npos || trimmed.front() == '/') return {};
    // "python3" and "/usr/bin/python3" pass above; "venv/bin/python" and "./python" end here.
    return fail(fmt::format("{} must be a program name or an absolute path: {}", argument, trimmed));
}

bool is_python3_version(std::string_view version_text) {
    // The dot belongs to the test: "Python 3.12.1" passes with or without a line end, "Python
    // 2.7.18" does not.
    return trim_unicode_ws(version_text).starts_with("Python 3.");
}

Result<PythonPackageInstallResult> install_python_packages(const std::optional<std::string>& python_executable,
                                                           const std::vector<std::string>& packages) {
    KORVU_TRY_VOID(check_interpreter_argument("python_executable", python_executable));
    std::vector<std::string> cleaned;
    for (const auto& p : packages) {
        auto t = trim_unicode_ws(p);
        if (t.empty()) continue;
        // Tested after trimming, so leading blanks cannot hide the dash. One such entry refuses
        // the whole list before any process is started.
        if (t.front() == '-')
            return fail(fmt::format("Package entries must not start with \"-\": {}", t));
        cleaned.emplace_back(t);
    }
    if (cleaned.empty()) return fail("No packages provided.");

    // The refusal in the loop relies on a configured interpreter being the first entry of this
    // list.
    const auto candidates = python_interpreter_candidates(python_executable);
    const bool configured = python_executable && !trim_unicode_ws(*python_executable).empty();
    std::optional<std::string> interpreter;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& candidate = candidates[i];
        ProcessOptions probe_options;
        probe_options.time_limit = kVersionProbeLimit;
        auto probe = run_process(candidate, {"--version"}, probe_options);
        if (!probe) continue;  // not there: the next candidate is tried
        // Old interpreters print their version on standard error.
        std::string version(trim_unicode_ws(replace_invalid_utf8(probe->stdout_bytes)));
        if (version.empty()) version = std::string(trim_unicode_ws(replace_invalid_utf8(probe->stderr_bytes)));
        // A probe that ran out of time does not count, even if it had already printed a fitting
        // version.
        if (!probe->timed_out && is_python3_version(version)) {
            interpreter = candidate;
            break;
        }
        // The user named this program: installing into another interpreter
        // instead would report success for the wrong one.
        if (configured && i == 0)
            return fail(fmt::format("{} is not a Python 3 interpreter (\"--version\" answered \"{}\").", candidate,
                                    redact_secrets(truncate_chars(version, 200))));
    }
    if (!interpreter) return fail("No valid Python executable found for package installation.");

    // Each package is an argument of its own and no shell reads it, so an entry such as
    // "pandas>=2" needs no quoting.
    std::vector<std::string> args = {"-m", "pip", "install"};
    args.insert(args.end(), cleaned.begin(), cleaned.end());
    // Default options set no time limit, so the call waits as long as pip takes; a long download
    // or build is not cut off.
    auto ran = run_process(*interpreter, args);
    if (!ran) return fail(fmt::format("Failed to run pip install: {}", ran.error().message()));

    PythonPackageInstallResult out;
    std::string joined;
    for (const auto& p : cleaned) joined += (joined.empty() ? "" : " ") + p;
    // Text for display only. What ran is the argument list above.
    out.command = fmt::format("{} -m pip install {}", *interpreter, joined);
    // Output bytes can be in any encoding, while the record's texts end up in JSON, which needs
    // valid UTF-8.
    out.stdout_text = replace_invalid_utf8(ran->stdout_bytes);
    out.stderr_text = replace_invalid_utf8(ran->stderr_bytes);
    if (ran->exit_code != 0) {
        // pip refused: the packages are not installed, so this is no success.
        auto detail = trim_unicode_ws(out.stderr_text);
        // Standard error is preferred, and standard output stands in when it is blank. Both pass
        // through redact_secrets, as pip's messages can repeat addresses that carry credentials.
        return fail(fmt::format("pip install failed (exit code {}): {}", ran->exit_code,
                                redact_secrets(detail.empty() ? trim_unicode_ws(out.stdout_text) : detail)));
    }
    // An exit code alone proves nothing: any program exits 0.
    const bool pip_reported = out.stdout_text.find("Successfully installed") != std::string::npos ||
                              out.stdout_text.find("Requirement already satisfied") != std::string::npos;
    if (!pip_reported)
        return fail(fmt::format("pip install failed: {} -m pip reported no installation: {}", *interpreter,
                                redact_secrets(truncate_chars(trim_unicode_ws(out.stdout_text), 500))));
    // Reached only after both checks on pip's answer. The failures above return an error instead,
    // so a result that reaches the caller has ok set.
    out.ok = true;
    out.message = "Packages installed successfully.";
    return out;
}

Result<CodeSyntaxCheck> validate_code_syntax(const std::string& code, const std::string& language) {
    const std::string lang = unicode_lower(trim_unicode_ws(language));
    // Blank code is valid whatever the language says, since this comes before the language is
    // looked at.
    if (trim_unicode_ws(code).empty()) return CodeSyntaxCheck{};

    if (lang == "python") {
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        std::string pattern = (tmp / fmt::format("korvudb_syntax_{}_XXXXXX.py", unix_millis_now())).string();
        // The 3 is the length of ".py", which must follow the six X. The call creates the file and
        // writes its real name into pattern, so pattern is the path from here on.
        int fd = ::mkstemps(pattern.data(), 3);
        if (fd < 0) return fail(fmt::format("Failed to write temp python file: {}", std::strerror(errno)));
        ::close(fd);
        {
            std::ofstream out(pattern, std::ios::binary | std::ios::trunc);
            out.write(code.data(), static_cast<std::streamsize>(code.size()));
            // Closing flushes the buffer, so a write error such as a full disk may show only now.
            // The stream is therefore tested after the close, and the child finds the whole file.
            out.close();
            if (!out) {
                fs::remove(pattern, ec);
                // A stream can fail without setting errno; EIO then stands in, so the message does
                // not report success.
                return fail(fmt::format("Failed to write temp python file: {}", std::strerror(errno ? errno : EIO)));
            }
        }
        std::optional<ProcessOutput> ran;
        std::string last_failure;
        // Only a program that cannot be started leads to the next name. One that ran is final,
        // whatever its exit code.
        for (const char* candidate : {"python3", "python"}) {
            // With "-c" the script's argv[0] is "-c" itself, so the path arrives as argv[1], where
            // the script reads it.
            auto r = run_process(candidate, {"-c", std::string(kSyntaxScript), pattern});
            if (r) {
                ran = std::move(*r);
                break;
            }
            last_failure = fmt::format("{}: {}", candidate, r.error().message());
        }
        // Removed before any of the returns below, so no outcome of the check leaves the file
        // behind.
        fs::remove(pattern, ec);
        if (!ran)
            return fail(fmt::format(
                "Failed to start Python runtime for syntax validation (tried python3/python). {}", last_failure));
        CodeSyntaxCheck out;
        // The script catches syntax errors and still exits with 0, so another code means it failed
        // in some other way. Code that is not valid UTF-8, for example, makes read_text raise, and
        // the traceback becomes the message.
        if (ran->exit_code != 0) {
            std::string err = replace_invalid_utf8(ran->stderr_bytes);
            out.ok = false;
            out.message = trim_unicode_ws(err).empty() ? std::string("Python syntax validation failed") : err;
            return out;
        }
        std::string text(trim_unicode_ws(replace_invalid_utf8(ran->stdout_bytes)));
        // The checker's answer is outside input: read with the depth limit.
        auto parsed = records::parse_json_text(text);
        if (!parsed) return fail(fmt::format("Failed to parse python syntax output: {}", parsed.error()));
        Json value = std::move(*parsed);
        // The type is tested before the value is read, so an answer without a boolean "ok" counts
        // as failed instead of throwing.
        out.ok = value.is_object() && value.contains("ok") && value["ok"].is_boolean() && value["ok"].get<bool>();
        if (value.is_object()) {
            if (value.contains("message") && value["message"].is_string()) out.message = value["message"].get<std::string>();
            // Python may give no position, which arrives as null and leaves the field unset. An
            // answer with "line": 3 and "column": 7 fills in 3 and 7.
            if (value.contains("line") && value["line"].is_number_unsigned()) out.line = value["line"].get<std::uint64_t>();
            if (value.contains("column") && value["column"].is_number_unsigned())
                out.column = value["column"].get<std::uint64_t>();
        }
        return out;
    }
    if (lang == "sql") {
        CodeSyntaxCheck out;
        // The text is parsed but not bound to tables, so "SELECT x FROM missing" passes. Errors
        // carry a message only; line and column stay unset.
        if (auto error = sql_parse_error(code)) {
            out.ok = false;
            out.message = fmt::format("sql parser error: {}", *error);
        }
        return out;
    }
    // Names are compared after trimming and lowercasing: " Python " is accepted above, while "py"
    // ends here.
    return fail(fmt::format("Unsupported language for syntax validation: {}", lang));
}

}  // namespace korvu::analytics
