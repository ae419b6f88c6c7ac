// Python commands: running user code next to samples of the active engine's
// tables, installing packages, and checking Python or SQL syntax.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/analytics/python_env.hpp"
#include "app/analytics/python_exec.hpp"
#include "app/analytics/schema_form.hpp"
#include "query_engine/schema_types.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/records/analysis_requests.hpp"
#include "app/records/record.hpp"
#include "app/state/app_state.hpp"
#include "app/util/query_limits.hpp"
#include "common/text.hpp"
#include "query_engine/engine.hpp"

namespace korvu {

namespace {

using analytics::PythonDataBindings;





constexpr std::uint64_t kDefaultSampleRows = 1000;
constexpr std::uint64_t kMinSampleRows = 50;
constexpr std::uint64_t kMaxSampleRows = 5000;

// Plain-text gate: comments and literals count, spacing matters.
constexpr std::string_view kBlockedTexts[] = {"import os",     "import shutil", "import subprocess",
                                              "import socket", "pathlib.path(", "open("};

std::string double_quoted(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

Result<Json> execute_python_code(Context& ctx, const Args& args) {
    auto request = KORVU_TRY(args.required<ExecutePythonCodeRequest>("request"));

    if (request.session_epoch) {
        const std::uint64_t current = ctx.app->session->lock()->epoch;
        if (*request.session_epoch != current)
            return fail(fmt::format(
                "Stale analytical session (client epoch {}, current {}). Reconnect or refresh the data source.",
                *request.session_epoch, current));
    }
    if (!request.trusted_mode.value_or(false)) {
        // Full lower-casing, as the user's text may hold letters (the Kelvin
        // sign) that lower-case into the ASCII of a blocked text.
        const std::string lowered = unicode_lower(request.code);
        for (auto blocked : kBlockedTexts)
            if (lowered.find(blocked) != std::string::npos)
                return fail(
                    "Trusted mode is disabled. Filesystem/network/process imports are blocked. Enable trusted mode "
                    "to continue.");
    }
    KORVU_TRY_VOID(analytics::check_interpreter_argument("python_executable", request.python_executable));
    const std::uint64_t sample_limit =
        request.table_sample_limit
            ? std::clamp<std::uint64_t>(*request.table_sample_limit, kMinSampleRows, kMaxSampleRows)
            : kDefaultSampleRows;

    analytics::PythonRunRequest run;
    run.code = request.code;
    run.timeout_ms = request.timeout_ms;
    run.sandboxed = !request.trusted_mode.value_or(false);
    std::optional<std::string> input_note;
    if (request.bindings) {
        // The page sends its last result; it gets no further than a query's
        // own answer could, and the first rows are the ones kept.
        const std::uint64_t row_cap = query_limits_from_env().row_cap;
        auto& rows = request.bindings->rows;
        if (rows.size() > row_cap) {
            input_note = fmt::format("Input rows were cut to the first {} of {} rows (the row cap).", row_cap,
                                     rows.size());
            rows.resize(row_cap);
        }
        run.bindings = PythonDataBindings{std::move(request.bindings->columns), std::move(rows)};
    }
    run.dataset_refs = request.dataset_refs;
    run.python_executable = request.python_executable;

    // The engine slot is held only to copy the handle: the schema, the samples
    // and the user's code run without it, so other commands on the active
    // engine go on while the code runs.
    const std::shared_ptr<QueryEngine> engine = ctx.app->engine->snapshot();
    if (engine) {
        if (auto schema = engine->fetch_schema()) {
            if (!schema->engine_kind)
                if (auto kind = engine->engine_kind_name()) schema->engine_kind = std::string(*kind);
            normalize_schema_types(*schema);
            run.schema_catalog = std::move(*schema);
        }
        if (request.dataset_refs) {
            std::map<std::string, PythonDataBindings> samples;
            for (const auto& ref : *request.dataset_refs) {
                auto rows = engine->execute_query(
                    fmt::format("SELECT * FROM {} LIMIT {}", double_quoted(ref), sample_limit));
                if (rows) samples[ref] = PythonDataBindings{std::move(rows->columns), std::move(rows->rows)};
            }
            if (!samples.empty()) run.table_bindings = std::move(samples);
        }
    }
    auto outcome = analytics::run_python_code(run);
    if (!outcome) return fail(std::move(outcome).error());
    if (input_note) outcome->warnings.push_back(*input_note);
    if (sample_limit < kMaxSampleRows)
        outcome->warnings.push_back(fmt::format(
            "Python helper table loaders return sampled rows (up to {} per table) by default.", sample_limit));
    return records::encode(*outcome);
}

}  // namespace

void register_python_commands(CommandTable& table) {
    table.add_async("execute_python_code", execute_python_code);

    table.add_async("install_python_packages", [](Context&, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<InstallPythonPackagesRequest>("request"));
        auto result = KORVU_TRY(analytics::install_python_packages(request.python_executable, request.packages));
        return records::encode(result);
    });

    table.add_async("validate_code_syntax", [](Context&, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<ValidateCodeSyntaxRequest>("request"));
        auto result = KORVU_TRY(analytics::validate_code_syntax(request.code, request.language));
        return records::encode(result);
    });
}

}  // namespace korvu
