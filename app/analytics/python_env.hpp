#pragma once
// The user's Python environment outside a run: installing packages with pip
// and checking the syntax of Python or SQL text.
#include <optional>
#include <string>
#include <vector>

#include "app/util/json.hpp"
#include "app/util/result.hpp"

namespace korvu::analytics {

struct PythonPackageInstallResult {
    bool ok = false;
    std::string command;
    std::string stdout_text;
    std::string stderr_text;
    std::string message;
    Json to_json() const;
};

struct CodeSyntaxCheck {
    bool ok = true;
    std::optional<std::string> message;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> column;
    Json to_json() const;
};

//! Installs the packages with "<python> -m pip install ...". Entries are
//! trimmed and blank ones dropped; an entry that starts with "-" is refused,
//! since pip would read it as an option (an index URL, a requirements file).
//! A non-zero exit of pip is answered as an error carrying pip's output.
Result<PythonPackageInstallResult> install_python_packages(const std::optional<std::string>& python_executable,
                                                           const std::vector<std::string>& packages);

//! Checks `code` as "python" or "sql" (trimmed, any case) without running it.
Result<CodeSyntaxCheck> validate_code_syntax(const std::string& code, const std::string& language);

}  // namespace korvu::analytics
