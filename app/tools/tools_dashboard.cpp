// Dashboard drafts: a deterministic scaffold, and its queued proposal for a
// person to approve. The tools themselves create no dashboard.
#include <fmt/format.h>

#include "app/outcome/outcome_apply.hpp"
#include "app/outcome/outcome_tools.hpp"
#include "app/tools/agent_policy.hpp"
#include "app/tools/tool_frame.hpp"
#include "app/tools/tool_proposals.hpp"
#include "app/util/text.hpp"

namespace korvu::tools {
namespace {

// A document without a widgets array counts as 0 rather than as an error.
std::int64_t widget_count(const Json& doc) {
    auto it = doc.find("widgets");
    return it != doc.end() && it->is_array() ? static_cast<std::int64_t>(it->size()) : 0;
}

Result<ToolOutput> dashboard_draft(const ToolCall& call) {
    // A schema in the tool's input takes precedence over the one the call carries.
    const std::string schema = text_arg(call.input, "schema_json").value_or(call.schema_json);
    const std::string goal = text_arg(call.input, "goal").value_or("Dashboard draft");
    auto doc = outcome::draft_dashboard_document(schema, goal);
    if (!doc) return fail(doc.error().message());
    // The draft goes straight back to the caller: nothing is queued here, and no policy check is
    // made.
    return tool_output(*doc, call.tool_name, Json{{"widget_count", widget_count(*doc)}}, 0.68,
                       "Deterministic single-widget scaffold from first catalog table");
}

Result<ToolOutput> dashboard_auto(const ToolCall& call) {
    // The policy is asked first, so a refused call returns before any drafting. The kind and risk
    // tier given here are repeated in the proposal below and should be changed together.
    KORVU_TRY(check_agent_policy(*call.kb, "dashboard_spec", "medium", std::nullopt));
    const std::string schema = text_arg(call.input, "schema_json").value_or(call.schema_json);
    const std::string goal = text_arg(call.input, "goal").value_or("Auto dashboard");
    auto doc = outcome::draft_dashboard_document(schema, goal);
    if (!doc) return fail(doc.error().message());
    auto checked = outcome::check_dashboard_spec(to_json_text(*doc));
    if (!checked) return fail(checked.error().message());
    // The checker returns text, which is parsed back without exceptions; a discarded result
    // becomes an ordinary error.
    Json validated = Json::parse(*checked, nullptr, false);
    if (validated.is_discarded()) return fail("dashboard spec check returned text that is not JSON");

    ToolProposal p;
    p.kind = "dashboard_spec";
    // Only the title is shortened, to 80 characters of the goal; the queued input keeps the full
    // text.
    p.title = fmt::format("Auto-dashboard: {}", take_chars(goal, 80));
    p.risk_tier = "medium";
    p.priority = 82;
    p.owner = "agent.dashboard.auto";
    p.before = Json{{"source", "dashboard.auto"}, {"hint", "before_enqueue"}};
    // The proposal holds the document as the checker returned it, not the raw draft, and the
    // widget count below is taken from the same document.
    p.proposed = validated;
    p.after_preview = Json::object();
    p.after_preview["widgetCount"] = widget_count(validated);
    p.after_preview["source"] = "dashboard.auto";
    p.critic_reasons = Json::array();
    p.cost_preview = Json::object();
    p.cost_preview["layoutSnapshotsOnApprove"] = 1;
    p.cost_preview["dashboardRowsOnApprove"] = 1;
    p.cost_preview["notes"] = "Approve in Agent Controls to persist dashboard + layout snapshot";
    // Queueing comes last, so a draft that fails a check leaves no proposal behind. An error here
    // ends the call before anything is reported as queued.
    auto proposal = KORVU_TRY(enqueue_tool_proposal(*call.kb, call.run_id, call.tool_name, call.input, p));
    Json out = Json::object();
    out["proposal"] = std::move(proposal);
    out["queued"] = true;
    Json summary = Json::object();
    summary["queued"] = true;
    summary["kind"] = "dashboard_spec";
    return tool_output(out, call.tool_name, std::move(summary), 0.74, "Auto-dashboard routes through unified HITL queue");
}

}  // namespace

// These names are how the two tools are registered; the second is also written out as the source
// in the proposal above.
void add_dashboard_tools(std::function<void(std::string, ToolArm)> add) {
    add("dashboard.draft", dashboard_draft);
    add("dashboard.auto", dashboard_auto);
}

}  // namespace korvu::tools
