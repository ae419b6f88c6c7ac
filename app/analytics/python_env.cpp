#include "app/analytics/python_env.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include <duckdb.h>
#include <fmt/format.h>

#include "app/analytics/process.hpp"
#include "app/analytics/python_exec.hpp"
#include "app/util/redaction.hpp"
#include "app/util/text.hpp"
#include "app/util/time.hpp"
#include "query_engine/duckdb/session.hpp"

namespace korvu::analytics {

namespace fs = std::filesystem;

namespace {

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
    static std::mutex mu;
    static std::shared_ptr<duck::Session> session;
    std::lock_guard lk(mu);
    if (!session) {
        auto s = duck::Session::open();
        if (!s) return s.error().message();
        if (auto l = (*s)->lock(); !l) return l.error().message();
        session = std::move(*s);
    }
    std::lock_guard session_lock(session->mutex());
    duckdb_extracted_statements extracted = nullptr;
    std::string text(sql);
    idx_t count = duckdb_extract_statements(session->connection(), text.c_str(), &extracted);
    std::optional<std::string> error;
    if (count == 0) {
        const char* e = duckdb_extract_statements_error(extracted);
        // Blank text and comments alone are no error; a parse failure is.
        if (e && *e) error = std::string(e);
    }
    duckdb_destroy_extracted(&extracted);
    return error;
}

}  // namespace

Result<PythonPackageInstallResult> install_python_packages(const std::optional<std::string>& python_executable,
                                                           const std::vector<std::string>& packages) {
    std::vector<std::string> cleaned;
    for (const auto& p : packages) {
        auto t = trim_unicode_ws(p);
        if (t.empty()) continue;
        if (t.front() == '-')
            return fail(fmt::format("Package entries must not start with \"-\": {}", t));
        cleaned.emplace_back(t);
    }
    if (cleaned.empty()) return fail("No packages provided.");

    std::optional<std::string> interpreter;
    for (const auto& candidate : python_interpreter_candidates(python_executable)) {
        if (run_process(candidate, {"--version"})) {
            interpreter = candidate;
            break;
        }
    }
    if (!interpreter) return fail("No valid Python executable found for package installation.");

    std::vector<std::string> args = {"-m", "pip", "install"};
    args.insert(args.end(), cleaned.begin(), cleaned.end());
    auto ran = run_process(*interpreter, args);
    if (!ran) return fail(fmt::format("Failed to run pip install: {}", ran.error().message()));

    PythonPackageInstallResult out;
    out.ok = ran->exit_code == 0;
    std::string joined;
    for (const auto& p : cleaned) joined += (joined.empty() ? "" : " ") + p;
    out.command = fmt::format("{} -m pip install {}", *interpreter, joined);
    out.stdout_text = utf8_lossy(ran->stdout_bytes);
    out.stderr_text = utf8_lossy(ran->stderr_bytes);
    if (!out.ok) {
        // pip refused: the packages are not installed, so this is no success.
        auto detail = trim_unicode_ws(out.stderr_text);
        return fail(fmt::format("pip install failed (exit code {}): {}", ran->exit_code,
                                redact_secrets(detail.empty() ? trim_unicode_ws(out.stdout_text) : detail)));
    }
    out.message = "Packages installed successfully.";
    return out;
}

Result<CodeSyntaxCheck> validate_code_syntax(const std::string& code, const std::string& language) {
    const std::string lang = unicode_lower(trim_unicode_ws(language));
    if (trim_unicode_ws(code).empty()) return CodeSyntaxCheck{};

    if (lang == "python") {
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        std::string pattern = (tmp / fmt::format("korvudb_syntax_{}_XXXXXX.py", unix_millis_now())).string();
        int fd = ::mkstemps(pattern.data(), 3);
        if (fd < 0) return fail(fmt::format("Failed to write temp python file: {}", std::strerror(errno)));
        ::close(fd);
        {
            std::ofstream out(pattern, std::ios::binary | std::ios::trunc);
            out.write(code.data(), static_cast<std::streamsize>(code.size()));
            out.close();
            if (!out) {
                fs::remove(pattern, ec);
                return fail(fmt::format("Failed to write temp python file: {}", std::strerror(errno ? errno : EIO)));
            }
        }
        std::optional<ProcessOutput> ran;
        std::string last_failure;
        for (const char* candidate : {"python3", "python"}) {
            auto r = run_process(candidate, {"-c", std::string(kSyntaxScript), pattern});
            if (r) {
                ran = std::move(*r);
                break;
            }
            last_failure = fmt::format("{}: {}", candidate, r.error().message());
        }
        fs::remove(pattern, ec);
        if (!ran)
            return fail(fmt::format(
                "Failed to start Python runtime for syntax validation (tried python3/python). {}", last_failure));
        CodeSyntaxCheck out;
        if (ran->exit_code != 0) {
            std::string err = utf8_lossy(ran->stderr_bytes);
            out.ok = false;
            out.message = trim_unicode_ws(err).empty() ? std::string("Python syntax validation failed") : err;
            return out;
        }
        std::string text(trim_unicode_ws(utf8_lossy(ran->stdout_bytes)));
        Json value;
        try {
            value = Json::parse(text);
        } catch (const std::exception& e) {
            return fail(fmt::format("Failed to parse python syntax output: {}", e.what()));
        }
        out.ok = value.is_object() && value.contains("ok") && value["ok"].is_boolean() && value["ok"].get<bool>();
        if (value.is_object()) {
            if (value.contains("message") && value["message"].is_string()) out.message = value["message"].get<std::string>();
            if (value.contains("line") && value["line"].is_number_unsigned()) out.line = value["line"].get<std::uint64_t>();
            if (value.contains("column") && value["column"].is_number_unsigned())
                out.column = value["column"].get<std::uint64_t>();
        }
        return out;
    }
    if (lang == "sql") {
        CodeSyntaxCheck out;
        if (auto error = sql_parse_error(code)) {
            out.ok = false;
            out.message = fmt::format("sql parser error: {}", *error);
        }
        return out;
    }
    return fail(fmt::format("Unsupported language for syntax validation: {}", lang));
}

}  // namespace korvu::analytics
