#pragma once
// The user's Python environment outside a run: installing packages with pip
// and checking the syntax of Python or SQL text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.hpp"
#include "common/result.hpp"

namespace korvu::analytics {

//! Answer of `install_python_packages`.
struct PythonPackageInstallResult {
    bool ok = false;
    std::string command;
    std::string stdout_text;
    std::string stderr_text;
    std::string message;

    static constexpr auto record_decl() {
        using records::field;
        using R = PythonPackageInstallResult;
        return records::record<R>("PythonPackageInstallResult", field("ok", &R::ok), field("command", &R::command),
                                  field("stdout", &R::stdout_text), field("stderr", &R::stderr_text),
                                  field("message", &R::message));
    }
};

//! Answer of `validate_code_syntax`.
struct CodeSyntaxCheck {
    bool ok = true;
    std::optional<std::string> message;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> column;

    static constexpr auto record_decl() {
        using records::field;
        using R = CodeSyntaxCheck;
        return records::record<R>("CodeSyntaxCheck", field("ok", &R::ok), field("message", &R::message),
                                  field("line", &R::line), field("column", &R::column));
    }
};

//! Installs the packages with "<python> -m pip install ...". Entries are
//! trimmed and blank ones dropped; an entry that starts with "-" is refused,
//! since pip would read it as an option (an index URL, a requirements file).
//! The interpreter is the first candidate that answers "--version" as
//! Python 3; a configured one that runs but answers otherwise is refused.
//! Success is pip's own: exit code 0 and its report of what it installed or
//! found installed; anything else is answered as an error carrying pip's output.
Result<PythonPackageInstallResult> install_python_packages(const std::optional<std::string>& python_executable,
                                                           const std::vector<std::string>& packages);

//! A path argument from the page: relative paths are errors.
Result<void> check_absolute_path_argument(std::string_view argument, std::string_view path);

//! An interpreter argument from the page: blank (not given), a program name
//! looked up on PATH, or an absolute path; a relative path is an error.
Result<void> check_interpreter_argument(std::string_view argument, const std::optional<std::string>& value);

//! Whether `version_text` (what "--version" printed) names a Python 3.
bool is_python3_version(std::string_view version_text);

//! Checks `code` as "python" or "sql" (trimmed, any case) without running it.
Result<CodeSyntaxCheck> validate_code_syntax(const std::string& code, const std::string& language);

}  // namespace korvu::analytics
