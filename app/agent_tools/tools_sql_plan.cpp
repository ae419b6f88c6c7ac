// SQL rewrite, explain and cost. Explain and the dry run only ever see a
// statement that passed the read-only check, so neither can be turned into
// EXPLAIN ANALYZE of a write or into a statement with options of its own.
#include <limits>

#include <fmt/format.h>

#include "app/agent_tools/tool_frame.hpp"
#include "app/agentic/step_outputs.hpp"
#include "app/execution/active_engine.hpp"
#include "app/execution/dry_run.hpp"
#include "app/llm/sql_generation.hpp"
#include "app/state/llm_state.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu::tools {
namespace {

// Asks the model for a rewrite through the same generator that generate_sql uses, then takes the
// first SQL block of the answer. The result is only returned as text, and nothing here executes
// it.
Result<ToolOutput> sql_rewrite(const ToolCall& call) {
    auto sql = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "sql"));
    // The default keeps the tool usable with the sql argument alone.
    const std::string instruction =
        text_arg(call.input, "instruction").value_or("Improve readability without changing semantics.");
    if (!call.states.app || !call.states.llm) return fail("sql.rewrite needs the application and LLM states");
    llm::SqlGenerationRequest request;
    // The statement travels inside the user message in a fenced block, after the instruction, so
    // the model can tell the request from the SQL it applies to.
    request.messages.push_back(ChatMessage{
        "user", fmt::format("{}\n\nRewrite this SQL (preserve semantics, return one SQL block only):\n```sql\n{}\n```",
                            instruction, sql)});
    // A schema in the input replaces the call's own for this request only.
    request.schema = share_schema(text_arg(call.input, "schema_json").value_or(call.schema_json));
    auto answer = llm::llm_generate_sql(*call.states.app, *call.states.llm, request);
    if (!answer) return fail(answer.error().message());
    auto rewritten = first_sql_block(*answer);
    if (!rewritten) return fail("No SQL in rewrite response");
    Json out = Json::object();
    out["sql"] = *rewritten;
    out["rationale"] = "LLM rewrite under generate_sql guardrails";
    return tool_output(out, call.tool_name, Json{{"resolved_sql", *rewritten}}, 0.58,
                       "sql.rewrite via constrained SQL generator");
}

// Best effort: apart from a missing sql argument, each problem is reported in plan_text with
// supported set to false and the tool still succeeds, so a run does not stop because a plan could
// not be had.
Result<ToolOutput> sql_explain_plan(const ToolCall& call) {
    auto sql = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "sql"));
    std::string plan_text;
    bool supported = false;
    // Without application state the pointer is null, which the branch below treats the same as
    // having no active engine.
    std::shared_ptr<QueryEngine> engine = call.states.app ? call.states.app->engine->snapshot() : nullptr;
    if (auto checked = sql::check_read_only_query(sql); !checked) {
        plan_text = fmt::format("Refused to explain agent SQL: {}", checked.error().message());
    } else if (!engine) {
        plan_text = "No engine configured";
    } else {
        // The prefix is added after the check, so the bare statement is what was checked; "SELECT
        // 1" reaches the engine as "EXPLAIN SELECT 1".
        auto outcome = run_system_query_with_limits(engine, "EXPLAIN " + sql);
        if (!outcome) {
            plan_text = error_to_string(outcome.error().message);
        } else {
            Json result = Json::parse(outcome->json, nullptr, false);
            // When the answer has rows, only they are kept as the plan, without the rest of the
            // result. An answer in another form is passed on as it came and still counts as
            // supported.
            if (result.is_object() && result.contains("rows")) {
                plan_text = to_json_text(result["rows"]);
                supported = true;
            } else {
                plan_text = outcome->json;
                supported = true;
            }
        }
    }
    Json out = Json::object();
    out["plan_text"] = plan_text;
    out["supported"] = supported;
    return tool_output(out, call.tool_name, Json{{"supported", supported}}, 0.5, "Engine-dependent EXPLAIN (best effort)");
}

// Prefers the engine's own dry run and falls back to the length of the text. A refused statement
// or a missing engine also ends in an estimate, with the cause in dry_run_error.
Result<ToolOutput> cost_estimate(const ToolCall& call) {
    // A missing argument becomes empty text and meets the same check as other statements instead
    // of ending the call here.
    const std::string sql = text_arg(call.input, "sql").value_or("");
    SqlDryRunEstimate estimate;
    if (auto checked = sql::check_read_only_query(sql); !checked) {
        estimate.ok = false;
        estimate.error = fmt::format("Refused to dry-run agent SQL: {}", checked.error().message());
        // The engine kind is still named for a refused statement, read from the session and not by
        // calling the engine.
        if (call.states.app) estimate.engine = call.states.app->session->snapshot().engine_kind.value_or("none");
        else estimate.engine = "none";
    } else if (call.states.app) {
        estimate = dry_run_for_engine(*call.states.app, sql, call.schema_json);
    } else {
        estimate.ok = false;
        estimate.engine = "none";
        estimate.error = "No engine configured";
    }
    // The byte figure alone decides the source, not the ok flag: a dry run that succeeds without
    // one is still reported as heuristic with confidence 0.3.
    const bool from_engine = estimate.estimated_bytes.has_value();
    std::int64_t bytes = 0;
    if (from_engine) {
        bytes = *estimate.estimated_bytes;
    } else {
        constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
        const auto len = static_cast<std::int64_t>(sql.size());
        // The division tests for overflow before multiplying. A text of 120 bytes gives 6000, and
        // the clamp below keeps the figure between 1 and one billion.
        const std::int64_t scaled = len > kMax / 50 ? kMax : len * 50;
        bytes = std::clamp<std::int64_t>(scaled, 1, 1'000'000'000);
    }
    // Without a row figure from the engine, rows follow from bytes by whole division: 6000 bytes
    // give 30 rows, and fewer than 200 bytes give 0. This also applies when the bytes came from
    // the engine.
    const std::int64_t rows = estimate.estimated_rows.value_or(bytes / 200);
    // A missing cost is reported as 0.0, so zero can also mean that no figure was available.
    const double cost = estimate.cost_usd_proxy.value_or(0.0);
    const double confidence = from_engine ? 0.8 : 0.3;
    Json out = Json::object();
    out["engine"] = estimate.engine;
    out["estimated_bytes"] = bytes;
    out["estimated_rows"] = rows;
    out["cost_usd_proxy"] = cost;
    out["confidence"] = confidence;
    out["dry_run_ok"] = estimate.ok;
    out["dry_run_error"] = estimate.error ? Json(*estimate.error) : Json(nullptr);
    Json summary = Json::object();
    summary["engine"] = estimate.engine;
    summary["estimated_bytes"] = bytes;
    summary["cost_usd_proxy"] = cost;
    summary["source"] = from_engine ? "engine_dryrun" : "heuristic";
    return tool_output(out, call.tool_name, std::move(summary), confidence,
                       "Cost estimate from engine dry-run (M5) or SQL-length heuristic");
}

}  // namespace

// Of the three, only the explain and cost tools can reach the engine; the rewrite talks to the
// model alone.
void add_sql_plan_tools(std::function<void(std::string, ToolArm)> add) {
    add("sql.rewrite", sql_rewrite);
    add("sql.explain_plan", sql_explain_plan);
    add("cost.estimate", cost_estimate);
}

}  // namespace korvu::tools
