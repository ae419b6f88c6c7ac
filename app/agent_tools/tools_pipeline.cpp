// Pipeline checks and self-healing patch proposals. A pipeline's SQL is
// dry-run only when it is one read-only query; anything else is reported as
// not valid, with the reason.
#include <fmt/format.h>

#include "app/agent_tools/agent_policy.hpp"
#include "app/agent_tools/tool_frame.hpp"
#include "app/agent_tools/tool_proposals.hpp"
#include "app/execution/dry_run.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/response_validation/sql_lints.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu::tools {
namespace {

// Serves both pipeline.validate and pipeline.dry_run. A non-empty sql argument is estimated by the
// engine; without one the arm merely checks that the pipeline's spec exists. pipeline_id is
// required on both paths, though the SQL path just echoes it.
Result<ToolOutput> pipeline_check(const ToolCall& call) {
    auto pipeline_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "pipeline_id"));
    const std::string sql = text_arg(call.input, "sql").value_or("");
    const bool sql_path = !sql.empty();
    bool valid = false;
    // On the path without SQL these stay zero, which there means that nothing was estimated, not
    // that the pipeline is free to run.
    std::int64_t bytes = 0, rows = 0;
    double cost = 0.0;
    Json error = nullptr;
    Json warnings = Json::array();
    if (sql_path) {
        SqlDryRunEstimate estimate;
        // The read-only check must come first: refused SQL then never reaches dry_run_for_engine.
        // A refusal is not a tool error; it comes back as valid=false with the reason in
        // dryRunError.
        if (auto checked = sql::check_read_only_query(sql); !checked) {
            estimate.ok = false;
            estimate.error = fmt::format("Refused to dry-run agent SQL: {}", checked.error().message());
        } else if (call.states.app) {
            estimate = dry_run_for_engine(*call.states.app, sql, call.schema_json);
        } else {
            estimate.ok = false;
            estimate.error = "No engine configured";
        }
        valid = estimate.ok;
        bytes = estimate.estimated_bytes.value_or(0);
        // Without a row estimate one is derived from the bytes by integer division: 10000 bytes
        // give 50 rows, and 199 bytes give 0.
        rows = estimate.estimated_rows.value_or(bytes / 200);
        cost = estimate.cost_usd_proxy.value_or(0.0);
        if (estimate.error) error = *estimate.error;
        // Lints run on the SQL text itself, so warnings appear even when the query was refused or
        // no engine is configured.
        for (auto& w : lint_sql_block(0, sql)) warnings.push_back(std::move(w));
    } else {
        auto spec = get_pipeline_spec(*call.kb, pipeline_id);
        // Needs both a successful read and a spec in the answer; if either is lacking, valid stays
        // false and a warning is added.
        valid = spec && spec->has_value();
        if (!valid) warnings.push_back(fmt::format("Pipeline {} not found in workspace", pipeline_id));
    }
    Json out = Json::object();
    out["pipelineId"] = pipeline_id;
    out["valid"] = valid;
    // Apart from the tool name itself, this flag is what tells the two registered names apart in
    // the reply.
    out["dryRun"] = call.tool_name == "pipeline.dry_run";
    out["estimatedBytes"] = bytes;
    out["estimatedRows"] = rows;
    out["costUsdProxy"] = cost;
    out["dryRunError"] = error;
    out["softWarnings"] = warnings;
    Json summary = Json::object();
    summary["pipeline_id"] = pipeline_id;
    summary["valid"] = valid;
    summary["estimated_bytes"] = bytes;
    summary["cost_usd_proxy"] = cost;
    // The confidence depends on which path ran, not on its verdict, so invalid SQL is also
    // reported with 0.82.
    return tool_output(out, call.tool_name, std::move(summary), sql_path ? 0.82 : 0.65,
                       sql_path ? "Pipeline SQL validated via engine dry-run (M5)"
                                : "Pipeline spec existence check from workspace KB");
}

// Changes no pipeline itself: it builds a proposal and hands it to queue_proposal.
Result<ToolOutput> pipeline_propose_patch(const ToolCall& call) {
    auto pipeline_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "pipeline_id"));
    const std::string failure_class = text_arg(call.input, "failure_class").value_or("schema_mismatch");
    // Runs before the proposal is built, so a refusal returns with nothing queued. The "high"
    // given here is the same tier set in p.risk_tier below; keep the two in step.
    KORVU_TRY(check_agent_policy(*call.kb, "pipeline.propose_patch", "high", std::nullopt));
    ToolProposal p;
    p.kind = "pipeline_node";
    p.title = "Self-healing pipeline patch";
    p.risk_tier = "high";
    p.priority = 95;
    p.before = Json::object();
    p.before["pipelineId"] = pipeline_id;
    p.before["failureClass"] = failure_class;
    p.proposed = Json::object();
    p.proposed["recoverActions"] = Json::array({"retry", "quarantine", "backfill"});
    // The caller's patch is taken over unchecked in any JSON shape; without one the proposal
    // carries an empty object.
    p.proposed["patch"] = any_arg(call.input, "patch").value_or(Json::object());
    p.after_preview = Json{{"status", "recovered_if_approved"}};
    p.critic_reasons = Json::array({"automated_patch_generated"});
    p.cost_preview = Json::object();
    // The preview figures are constants, the same for any pipeline or patch, and not an estimate
    // of this one.
    p.cost_preview["rows"] = 25000;
    p.cost_preview["usd_proxy"] = 0.1;
    p.cost_preview["seconds_estimate"] = 45;
    return queue_proposal(call, p, 0.8, "Self-healing patch proposal queued for explicit approval");
}

}  // namespace

void add_pipeline_tools(std::function<void(std::string, ToolArm)> add) {
    add("pipeline.validate", pipeline_check);
    add("pipeline.dry_run", pipeline_check);
    add("pipeline.propose_patch", pipeline_propose_patch);
}

}  // namespace korvu::tools
