// Dashboard drafts: a deterministic scaffold, and its queued proposal for a
// person to approve. The tools themselves create no dashboard.
#include <fmt/format.h>

#include "app/agent_tools/agent_policy.hpp"
#include "app/agent_tools/tool_frame.hpp"
#include "app/agent_tools/tool_proposals.hpp"
#include "app/memory/analytics/analytics.hpp"
#include "app/outcome/outcome_apply.hpp"
#include "app/outcome/outcome_tools.hpp"
#include "common/text.hpp"

namespace korvu::tools {
namespace {

// Tolerates any document: a value that is not an object, a missing "widgets" key and a "widgets"
// that is not an array all count as 0. Callers can therefore use it in a summary without checking
// the shape first.
std::int64_t widget_count(const Json& doc) {
    auto it = doc.find("widgets");
    return it != doc.end() && it->is_array() ? static_cast<std::int64_t>(it->size()) : 0;
}

// Drafts and returns the document without queueing it, so no policy gate is needed. A missing goal
// becomes a fixed text and not the goal of the run.
Result<ToolOutput> dashboard_draft(const ToolCall& call) {
    const std::string schema = text_arg(call.input, "schema_json").value_or(call.schema_json);
    const std::string goal = text_arg(call.input, "goal").value_or("Dashboard draft");
    auto doc = outcome::draft_dashboard_document(schema, goal);
    if (!doc) return fail(doc.error().message());
    return tool_output(*doc, call.tool_name, Json{{"widget_count", widget_count(*doc)}}, 0.68,
                       "Deterministic single-widget scaffold from first catalog table");
}

// The gate is asked before any drafting, so a refused step does no work. The kind and risk tier
// given to it are the same ones set on the proposal below; change them together, or the gate would
// judge something other than what is queued.
Result<ToolOutput> dashboard_auto(const ToolCall& call) {
    KORVU_TRY(check_agent_policy(*call.kb, "dashboard_spec", "medium", std::nullopt));
    const std::string schema = text_arg(call.input, "schema_json").value_or(call.schema_json);
    const std::string goal = text_arg(call.input, "goal").value_or("Auto dashboard");
    auto doc = outcome::draft_dashboard_document(schema, goal);
    if (!doc) return fail(doc.error().message());
    auto checked = outcome::check_dashboard_spec(to_json_text(*doc));
    if (!checked) return fail(fmt::format("dashboard.auto draft invalid: {}", checked.error().message()));
    // Exceptions are switched off for this parse, so bad text yields a discarded value that the
    // next line turns into a failure.
    Json validated = Json::parse(*checked, nullptr, false);
    if (validated.is_discarded()) return fail("dashboard spec check returned text that is not JSON");

    ToolProposal p;
    p.kind = "dashboard_spec";
    // The goal is free text of any length; cutting it to 80 characters keeps the title short, and
    // the full text still went into the draft.
    p.title = fmt::format("Auto-dashboard: {}", take_chars(goal, 80));
    p.risk_tier = "medium";
    p.priority = 82;
    p.owner = "agent.dashboard.auto";
    p.before = Json{{"source", "dashboard.auto"}, {"hint", "before_enqueue"}};
    // What is queued is the text the spec check returned, not the raw draft, so the person
    // approves the checked form. The widget count below is taken from that same value.
    p.proposed = validated;
    p.after_preview = Json::object();
    p.after_preview["widgetCount"] = widget_count(validated);
    p.after_preview["source"] = "dashboard.auto";
    p.critic_reasons = Json::array();
    p.cost_preview = Json::object();
    p.cost_preview["layoutSnapshotsOnApprove"] = 1;
    p.cost_preview["dashboardRowsOnApprove"] = 1;
    p.cost_preview["notes"] = "Approve in Agent Controls to persist dashboard + layout snapshot";
    return queue_proposal(call, p, 0.74, "Auto-dashboard routes through unified HITL queue");
}

// Stored text that parses is returned as structured JSON, so {"a":1} becomes an object. Text that
// does not parse is kept whole as a JSON string, so one unreadable column does not fail the
// snapshot.
Json parsed_or_text(const std::string& text) {
    Json v = parse_outside_json_or_discarded(text);
    return v.is_discarded() ? Json(text) : v;
}

// An unknown identifier is not an error: the answer is found = false with no other keys. Only a
// missing argument or a failed lookup fails the step, so callers must test "found" before reading
// the rest.
Result<ToolOutput> layout_snapshot(const ToolCall& call) {
    auto id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "snapshot_id"));
    auto row = lookup_layout_snapshot(*call.kb, id);
    if (!row) return fail(error_to_string(row.error().message()));
    Json out = Json::object();
    out["found"] = row->has_value();
    if (*row) {
        const auto& r = **row;
        out["snapshotId"] = r.snapshot_id;
        out["specHash"] = r.spec_hash;
        out["recipe"] = parsed_or_text(r.recipe_json);
        out["configuration"] = parsed_or_text(r.configuration);
        out["proposalId"] = r.proposal_id ? Json(*r.proposal_id) : Json(nullptr);
        out["dashboardId"] = r.dashboard_id ? Json(*r.dashboard_id) : Json(nullptr);
        out["createdAt"] = r.created_at;
    }
    return tool_output(out, call.tool_name, Json{{"found", out["found"]}}, 0.9,
                       "Loaded immutable layout snapshot from workspace store");
}

// Publishing happens only once a person approves the queued bundle.
Result<ToolOutput> publish_embed_bundle(const ToolCall& call) {
    // The same kind and tier appear on the proposal below and have to stay in step with this
    // question to the gate.
    KORVU_TRY(check_agent_policy(*call.kb, "publish_embed", "high", std::nullopt));
    ToolProposal p;
    p.kind = "publish_embed";
    p.title = "Publish embed bundle";
    p.risk_tier = "high";
    p.priority = 75;
    p.owner = "agent.publish.embed_bundle";
    p.before = Json{{"hint", "before_publish"}};
    // The bundle is queued as the step gave it, with no check of its shape; an absent one becomes
    // an empty object.
    p.proposed = any_arg(call.input, "bundle").value_or(Json::object());
    p.after_preview = Json{{"effect", "signed_embed_after_approval"}};
    p.critic_reasons = Json::array();
    p.cost_preview = Json::object();
    p.cost_preview["channels"] = Json::array({"embed"});
    p.cost_preview["usd_proxy"] = 0.05;
    return queue_proposal(call, p, 0.7, "Publish/embed requests route through unified HITL queue");
}

}  // namespace

// Names and handlers are paired here, and call.tool_name is what the handlers report back in their
// answers.
void add_dashboard_tools(std::function<void(std::string, ToolArm)> add) {
    add("dashboard.draft", dashboard_draft);
    add("dashboard.auto", dashboard_auto);
    add("layout.snapshot", layout_snapshot);
    add("publish.embed_bundle", publish_embed_bundle);
}

}  // namespace korvu::tools
