#pragma once
// The Python runner: one piece of user code in a child Python 3, in a private
// temporary workspace, next to the data handed to it. The harness stops the
// user's code at the time limit and writes the result file that is read back
// here; the core holds the limit too, so code that defeats the harness (or
// ignores SIGTERM) is killed with its whole process group all the same.
// Untrusted code runs only under bubblewrap: a read-only system, no network,
// no home folder, and the workspace as the one place it can write.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "query_engine/engine.hpp"

namespace korvu::analytics {

struct PythonDataBindings {
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;
};

struct PythonRunRequest {
    std::string code;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<PythonDataBindings> bindings;
    std::optional<std::vector<std::string>> dataset_refs;
    std::optional<std::map<std::string, PythonDataBindings>> table_bindings;
    std::optional<std::string> python_executable;
    std::optional<SchemaInfo> schema_catalog;
    //! Untrusted code: run only inside the sandbox, never without it.
    bool sandboxed = false;
};

struct PythonExecTable {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;
    std::uint64_t row_count = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = PythonExecTable;
        return records::record<R>("PythonExecTable", field("name", &R::name), field("columns", &R::columns),
                                  field("rows", &R::rows), field("row_count", &R::row_count));
    }
};

//! Answer of `execute_python_code`, and the form of the runner's result file.
struct PythonExecResponse {
    std::string stdout_text;
    std::string stderr_text;
    std::vector<std::string> artifacts;
    std::vector<PythonExecTable> tables;
    bool timed_out = false;
    bool truncated = false;
    std::vector<std::string> warnings;

    static constexpr auto record_decl() {
        using records::field;
        using R = PythonExecResponse;
        return records::record<R>("PythonExecResponse", field("stdout", &R::stdout_text),
                                  field("stderr", &R::stderr_text), field("artifacts", &R::artifacts),
                                  field("tables", &R::tables), field("timed_out", &R::timed_out),
                                  field("truncated", &R::truncated), field("warnings", &R::warnings));
    }
};

inline constexpr std::uint64_t kPythonDefaultTimeoutMs = 15000;
inline constexpr std::uint64_t kPythonMinTimeoutMs = 1000;
inline constexpr std::uint64_t kPythonMaxTimeoutMs = 120000;
//! What the core gives the run past the limit: interpreter start-up. The
//! harness's own deadline lies a further slack later, so that the core, which
//! still sees the whole process tree, is the one that stops a run that is
//! over time; a harness that stopped its worker first would orphan what the
//! worker started before the core could find it.
inline constexpr std::uint64_t kPythonHarnessSlackMs = 1000;

inline constexpr std::string_view kSandboxUnavailable =
    "Untrusted Python needs the bubblewrap sandbox, which could not start here: ";

//! The configured path trimmed (when not blank), then "python3", then
//! "python", each once.
std::vector<std::string> python_interpreter_candidates(const std::optional<std::string>& configured);

//! The time limit handed to the harness: 15,000 ms by default, else clamped
//! to 1,000..120,000 ms.
std::uint64_t python_time_limit_ms(std::optional<std::uint64_t> requested);

//! The harness script written out as runner.py.
std::string_view python_runner_script();

//! None when the bubblewrap sandbox starts here, else why it does not. Tried
//! once per process, then remembered.
std::optional<std::string> python_sandbox_unavailable();

//! The answer when the time limit ended the run.
PythonExecResponse python_timed_out_response();

//! Runs the code; errors of the user's code come back inside the response.
//! The workspace is removed on every ending.
Result<PythonExecResponse> run_python_code(const PythonRunRequest& request);

//! Reads a result file: one object with all seven keys, then only blanks.
Result<PythonExecResponse> read_python_exec_response(std::string_view text);

}  // namespace korvu::analytics
