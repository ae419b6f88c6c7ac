// SQL generation, validation and execution. Model-written SQL reaches the
// engine only when it is exactly one read-only query, and then through the
// bounded call (time-out, row and byte caps).
#include <algorithm>

#include <fmt/format.h>

#include "app/agent_tools/tool_frame.hpp"
#include "app/agentic/step_outputs.hpp"
#include "app/execution/active_engine.hpp"
#include "app/llm/sql_generation.hpp"
#include "app/llm/tool_text.hpp"
#include "app/response_validation/sql_guard.hpp"
#include "app/state/llm_state.hpp"
#include "common/text.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu::tools {
namespace {

// Shared by the two cases in run_checked_query that have no engine to use: no application state,
// and a state without an active engine.
constexpr std::string_view kNoDataSource = "No engine configured. Please configure a data source first.";

// Builds one user message from the goal, adds schema and plan, and takes the first SQL block of
// the model's answer. The SQL is only returned here; running it is left to the query tools.
Result<ToolOutput> generate_sql(const ToolCall& call) {
    if (!call.states.app || !call.states.llm) return fail("generate_sql needs the application and LLM states");
    const std::string goal = goal_or_run_goal(call);
    std::optional<std::string> plan;
    // A plan of only whitespace counts as not given, and the plan stored for the run is looked up
    // instead. Both may be missing, in which case the request goes out without one.
    if (auto given = text_arg(call.input, "decomposition_plan"); given && !trim_unicode_ws(*given).empty()) plan = *given;
    else plan = resolve_decomposition_plan_for_run(*call.kb, call.run_id);

    llm::SqlGenerationRequest request;
    request.messages.push_back(ChatMessage{"user", goal});
    request.schema = share_schema(call.schema_json);
    request.decomposition_plan = plan;
    request.analysis_mode = text_arg(call.input, "analysis_mode");
    auto answer = llm::llm_generate_sql(*call.states.app, *call.states.llm, request);
    if (!answer) return fail(answer.error().message());
    // An answer in prose without an SQL block is a tool failure, since later steps would have no
    // statement to work on.
    auto sql = first_sql_block(*answer);
    if (!sql) return fail("No SQL block found in generate_sql response");

    const bool attached = plan.has_value();
    Json out = Json::object();
    out["response_text"] = *answer;
    out["sql"] = *sql;
    out["plan_attached"] = attached;
    Json summary = Json::object();
    summary["resolved_sql"] = *sql;
    // Measures the whole answer in bytes, including any text around the SQL block.
    summary["response_length"] = static_cast<std::uint64_t>(answer->size());
    summary["plan_attached"] = attached;
    return tool_output(out, call.tool_name, std::move(summary), 0.6,
                       attached ? "Generated SQL from goal, schema, and prior decomposition plan"
                                : "Generated SQL from goal and schema context (no prior plan)");
}

// Works on the latest SQL of the run's steps and not on the tool input. A refused statement ends
// as a tool error carrying the hint, which is why the answer below can set valid to true without a
// test.
Result<ToolOutput> validate_sql_plan(const ToolCall& call) {
    auto sql = latest_step_sql(*call.kb, call.run_id);
    if (!sql) return fail(error_to_string(sql.error().message()));
    const SqlPlanValidation check = guard_destructive_sql(*sql, call.schema_json);
    if (!check.valid) return fail(check.user_hint.value_or("SQL validation failed"));
    Json out = Json::object();
    out["valid"] = true;
    out["retryable"] = check.retryable;
    out["sql"] = *sql;
    Json summary = Json::object();
    summary["resolved_sql"] = *sql;
    summary["valid"] = true;
    summary["retryable"] = check.retryable;
    return tool_output(out, call.tool_name, std::move(summary), 0.8, "SQL guardrails and syntax checks passed");
}

// The one path both query tools take: the guard, then the active engine under
// the run limits. A refused statement never reaches the engine.
Result<ToolOutput> run_checked_query(const ToolCall& call, const std::string& sql) {
    // The check comes before the engine is looked up, so a refused statement gets the refusal as
    // its error even when no engine is configured.
    if (auto checked = sql::check_read_only_query(sql); !checked)
        return fail(fmt::format("Refused to run agent SQL: {}", checked.error().message()));
    if (!call.states.app) return fail(std::string(kNoDataSource));
    // The shared pointer held here keeps the engine alive until the query returns, even if another
    // engine becomes the active one meanwhile.
    std::shared_ptr<QueryEngine> engine = call.states.app->engine->snapshot();
    if (!engine) return fail(std::string(kNoDataSource));
    auto outcome = run_checked_system_query(engine, sql);
    if (!outcome) return fail(error_to_string(outcome.error().code + ": " + outcome.error().message));

    // Parsed without exceptions, and only to build the summary and to make sure the answer is an
    // object; the text itself is what gets returned.
    Json result = Json::parse(outcome->json, nullptr, false);
    if (result.is_discarded() || !result.is_object())
        return fail("Failed to serialize query result: the engine's answer is not a JSON object");
    Json summary = Json::object();
    summary["resolved_sql"] = sql;
    // An answer without these keys still gives a usable summary: zero rows and an empty column
    // list.
    summary["row_count"] = result.value("row_count", Json(0));
    summary["columns"] = result.value("columns", Json::array());
    Json preview = Json::array();
    // At most five rows go into the preview: a result of 3 rows shows 3, one of 120 rows shows the
    // first 5.
    if (auto rows = result.find("rows"); rows != result.end() && rows->is_array())
        for (std::size_t i = 0; i < std::min<std::size_t>(5, rows->size()); ++i) preview.push_back((*rows)[i]);
    summary["preview_rows"] = std::move(preview);
    Json envelope = Json::object();
    // The envelope is put together by hand because the output is already text and does not pass
    // through tool_output; its keys are tool, summary, confidence and rationale.
    envelope["tool"] = call.tool_name;
    envelope["summary"] = std::move(summary);
    envelope["confidence"] = 0.75;
    envelope["rationale"] = "SQL executed against active query engine";
    // The engine's capped answer goes out as it came: re-serialising a large
    // result would only cost time.
    return ToolOutput{std::move(outcome->json), std::move(envelope)};
}

// Takes the statement from the run's steps, not from the input, and goes through the guard itself,
// so it does not depend on validate_sql_plan having run before it.
Result<ToolOutput> execute_query(const ToolCall& call) {
    auto sql = latest_step_sql(*call.kb, call.run_id);
    if (!sql) return fail(error_to_string(sql.error().message()));
    return run_checked_query(call, *sql);
}

// Unlike execute_query, the statement comes from the tool input, and a missing one is an error.
Result<ToolOutput> sample_representative(const ToolCall& call) {
    auto sql = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "sql"));
    // Without max_rows the limit is 500; 0 or a negative number becomes 1, and 50000 becomes
    // 10000. The lower bound also makes the later cast to unsigned lossless.
    const std::int64_t max_rows = std::clamp<std::int64_t>(int_arg(call.input, "max_rows").value_or(500), 1, 10000);
    // The limit is applied first, so the read-only check sees the very text that the engine will
    // run.
    return run_checked_query(call, ensure_sql_limit(sql, static_cast<std::uint64_t>(max_rows)));
}

}  // namespace

// Each name is tied to one function with the same call signature; validate_sql_plan and
// execute_query share the SQL of the run, while sample.representative brings its own.
void add_sql_tools(std::function<void(std::string, ToolArm)> add) {
    add("generate_sql", generate_sql);
    add("validate_sql_plan", validate_sql_plan);
    add("execute_query", execute_query);
    add("sample.representative", sample_representative);
}

}  // namespace korvu::tools
