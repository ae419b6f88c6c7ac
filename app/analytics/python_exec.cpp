#include "app/analytics/python_exec.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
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
#include "app/util/text.hpp"
#include "app/util/time.hpp"

namespace korvu::analytics {

namespace fs = std::filesystem;

namespace {

Json bindings_json(const PythonDataBindings& b) {
    Json out = Json::object();
    out["columns"] = b.columns;
    Json rows = Json::array();
    for (const auto& r : b.rows) rows.push_back(Json(r));
    out["rows"] = std::move(rows);
    return out;
}

Json payload_json(const PythonRunRequest& request) {
    Json payload = Json::object();
    payload["bindings"] = request.bindings ? bindings_json(*request.bindings) : Json(nullptr);
    payload["dataset_refs"] = request.dataset_refs ? Json(*request.dataset_refs) : Json::array();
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
    if (::mkdtemp(pattern.data()) == nullptr) return fail(std::strerror(errno));
    return fs::path(pattern);
}

// Appends the process's own output to the text the harness captured.
void merge_stream(std::string& captured, std::string_view process_bytes) {
    std::string process_text = utf8_lossy(process_bytes);
    if (trim_unicode_ws(process_text).empty()) return;
    if (trim_unicode_ws(captured).empty()) captured = std::move(process_text);
    else captured = captured + "\n" + process_text;
}

}  // namespace

std::vector<std::string> python_interpreter_candidates(const std::optional<std::string>& configured) {
    std::vector<std::string> out;
    if (configured) {
        auto trimmed = trim_unicode_ws(*configured);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    for (const char* name : {"python3", "python"})
        if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
    return out;
}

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

    auto workspace = make_workspace();
    if (!workspace) return fail(fmt::format("Failed to create temp workspace: {}", workspace.error().message()));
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

    const std::vector<std::string> args = {runner_path.string(), code_path.string(), payload_path.string(),
                                           output_path.string(),
                                           std::to_string(python_time_limit_ms(request.timeout_ms))};
    std::optional<ProcessOutput> ran;
    std::string last_failure;
    for (const auto& candidate : python_interpreter_candidates(request.python_executable)) {
        auto outcome = run_process(candidate, args);
        if (outcome) {
            ran = std::move(*outcome);
            break;
        }
        last_failure = fmt::format("{}: {}", candidate, outcome.error().message());
    }
    if (!ran) return fail(fmt::format("Failed to start Python runtime (tried python3/python). {}", last_failure));

    std::error_code ec;
    if (ran->exit_code != 0 && !fs::exists(output_path, ec))
        return fail(fmt::format("Python runner failed: {}", utf8_lossy(ran->stderr_bytes)));

    std::ifstream in(output_path, std::ios::binary);
    if (!in) return fail(fmt::format("Failed to read Python output: {}", std::strerror(errno)));
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    if (utf8_lossy(text) != text) return fail("Failed to read Python output: stream did not contain valid UTF-8");
    auto response = read_python_exec_response(text);
    if (!response) return fail(fmt::format("Failed to parse Python output JSON: {}", response.error().message()));

    merge_stream(response->stdout_text, ran->stdout_bytes);
    merge_stream(response->stderr_text, ran->stderr_bytes);

    fs::remove_all(*workspace, ec);  // a leftover folder is harmless
    return std::move(*response);
}

}  // namespace korvu::analytics
