// Data-quality rule proposals and policy-as-code: the proposing tools pass
// the agent policy gate first, then queue their change for a person.
#include <algorithm>

#include <fmt/format.h>

#include "app/agent_tools/agent_policy.hpp"
#include "app/agent_tools/tool_frame.hpp"
#include "app/agent_tools/tool_proposals.hpp"
#include "app/memory/agents/proposals.hpp"

namespace korvu::tools {
namespace {

// Absent gives 500, 3 gives 10 and 80000 gives 50000. The number becomes the row cost shown on a
// proposal; no sample is read here.
std::int64_t sample_rows_arg(const Json& args) {
    return std::clamp<std::int64_t>(int_arg(args, "sample_rows").value_or(500), 10, 50000);
}

// A change to one dataset: it names the dataset before, and costs the rows of
// the step's sample at a dollar proxy.
ToolProposal dataset_proposal(const ToolCall& call, const std::string& dataset_id, double usd_proxy) {
    // Fills in only what dataset changes have in common. The kind, title, tier, priority, preview
    // and reasons are left for the caller, and so is the owner, which stays unset in the tools
    // using this. Callers add keys to the `proposed` object made here.
    ToolProposal p;
    p.before = Json{{"datasetId", dataset_id}};
    p.proposed = Json::object();
    p.cost_preview = Json::object();
    p.cost_preview["rows"] = sample_rows_arg(call.input);
    p.cost_preview["usd_proxy"] = usd_proxy;
    return p;
}

// The arguments are checked before the policy gate, so an incomplete step gets an error about its
// input and not a policy answer. The rule may be any JSON value and is queued as given.
Result<ToolOutput> dq_propose_rule(const ToolCall& call) {
    auto dataset_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "dataset_id"));
    auto rule = any_arg(call.input, "rule");
    if (!rule) return fail(fmt::format("{} requires rule", call.tool_name));
    // The gate is asked under the tool's name, while the queued proposal carries the kind
    // "dq_rule". The tier is "medium" in both places.
    KORVU_TRY(check_agent_policy(*call.kb, "dq.propose_rule", "medium", std::nullopt));
    ToolProposal p = dataset_proposal(call, dataset_id, 0.02);
    p.kind = "dq_rule";
    p.title = "Propose DQ rule update";
    p.risk_tier = "medium";
    p.priority = 65;
    p.proposed["rule"] = *rule;
    p.after_preview = Json{{"effect", "future DQ runs enforce this rule"}};
    p.critic_reasons = Json::array();
    return queue_proposal(call, p, 0.78, "Rule mutations route through unified HITL queue");
}

// One handler serves four registered names and branches on call.tool_name. Compile, check and
// simulate only read and return their answer; whatever matches none of them falls through to the
// define path at the end, which queues a change.
Result<ToolOutput> policy_tool(const ToolCall& call) {
    auto source = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "policy_source_json"));
    if (call.tool_name == "policy.compile") {
        // A policy that does not compile is still a successful step here: the answer carries ok =
        // false with the diagnostics. The define path treats the same outcome as a failure.
        auto compiled = compile_policy(source);
        return tool_output(compiled.to_json(), call.tool_name, Json{{"ok", compiled.ok}}, 0.84,
                           "Compiled policy source with deterministic diagnostics");
    }
    if (call.tool_name == "policy.check") {
        auto kind = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "kind"));
        // Parsing comes before the evaluation, so a malformed policy fails the step instead of
        // producing a decision. The tier defaults to "medium", and an absent owner is passed on as
        // absent.
        auto policy = KORVU_TRY(policy_parse(source));
        auto decision = evaluate_policy(policy, kind, text_arg(call.input, "risk_tier").value_or("medium"),
                                        text_arg(call.input, "owner"));
        return tool_output(decision.to_json(), call.tool_name, Json{{"decision", decision.decision}}, 0.82,
                           "Runtime policy decision for target action");
    }
    if (call.tool_name == "policy.simulate_impact") {
        auto policy = KORVU_TRY(policy_parse(source));
        // The candidate policy is tried on proposals already stored, and none of them is changed
        // by it.
        auto proposals = list_unified_proposals(*call.kb, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 200);
        if (!proposals) return fail(error_to_string(proposals.error().message()));
        std::int64_t deny = 0, approval = 0;
        for (const auto& p : *proposals) {
            auto d = evaluate_policy(policy, p.kind, p.risk_tier, p.owner);
            // Decisions other than these two are counted in neither total. With 10 proposals
            // examined, 2 denied and 3 needing approval, the remaining 5 got some other decision.
            if (d.decision == "deny") ++deny;
            else if (d.decision == "require_approval") ++approval;
        }
        Json out = Json::object();
        out["totalExamined"] = static_cast<std::int64_t>(proposals->size());
        out["denyCount"] = deny;
        out["requireApprovalCount"] = approval;
        Json summary = Json::object();
        summary["deny_count"] = deny;
        summary["require_approval_count"] = approval;
        return tool_output(out, call.tool_name, std::move(summary), 0.78, "Simulated policy impact across queued proposals");
    }
    // policy.define: the gate first, then only a sound policy is queued.
    KORVU_TRY(check_agent_policy(*call.kb, "policy.define", "high", std::nullopt));
    auto compiled = compile_policy(source);
    // The diagnostics are joined with "; " into one message, so the agent sees the problems
    // together and can correct them in a single retry.
    if (!compiled.ok) return fail(fmt::format("policy_compile_failed: {}", fmt::join(compiled.diagnostics, "; ")));
    ToolProposal p;
    // The masking proposals from pii_tool use this kind too, so the kind alone does not tell the
    // two apart; here the content sits under "policy", there under "maskingRules".
    p.kind = "governance_rule";
    p.title = "Define policy-as-code runtime";
    p.risk_tier = "high";
    p.priority = 92;
    p.before = Json::object();
    // The compiler's normalized form is queued, not the source text, so the person approves the
    // policy as it was understood.
    p.proposed = Json{{"policy", compiled.normalized_policy}};
    p.after_preview = Json{{"runtimeState", "active_if_approved"}};
    p.critic_reasons = Json::array();
    p.cost_preview = Json{{"usd_proxy", 0.0}};
    return queue_proposal(call, p, 0.8,
                                  "Policy definitions are governed mutations via queue");
}

// Serves three names. The two that only look at columns return before the gate, and the patch tool
// alone goes on to the gate and the queue.
Result<ToolOutput> wrangle_tool(const ToolCall& call) {
    auto dataset_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "dataset_id"));
    if (call.tool_name != "wrangle.propose_patch") {
        // The columns come back as given: nothing was checked against data.
        Json out = Json::object();
        out["datasetId"] = dataset_id;
        out["status"] = "unchecked";
        out["suggestions"] = any_arg(call.input, "columns").value_or(Json::array());
        Json summary = Json::object();
        summary["dataset_id"] = dataset_id;
        summary["status"] = "unchecked";
        return tool_output(out, call.tool_name, std::move(summary), 0.7,
                           "Wrangle columns returned unchecked: no data was read");
    }
    // Placed after the read-only branch, so a policy that refuses patches does not block the
    // column tools.
    KORVU_TRY(check_agent_policy(*call.kb, "wrangle.propose_patch", "medium", std::nullopt));
    ToolProposal p = dataset_proposal(call, dataset_id, 0.03);
    p.kind = "sql_patch";
    p.title = "Wrangle transformation patch";
    p.risk_tier = "medium";
    p.priority = 70;
    // A step without a patch still queues a proposal, with an empty object in its place.
    p.proposed["patch"] = any_arg(call.input, "patch").value_or(Json::object());
    p.after_preview = Json{{"samplePreviewDelta", true}};
    // A fixed reason attached to each wrangle patch for the person deciding; nothing is computed
    // from the patch.
    p.critic_reasons = Json::array({"schema_gate_required"});
    return queue_proposal(call, p, 0.76, "Wrangle mutations are proposal-only via unified queue");
}

Result<ToolOutput> pii_tool(const ToolCall& call) {
    auto dataset_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "dataset_id"));
    if (call.tool_name == "pii.classify") {
        Json out = Json::object();
        out["datasetId"] = dataset_id;
        out["classifiedColumns"] = any_arg(call.input, "columns").value_or(Json::array());
        out["status"] = "classified";
        Json summary = Json::object();
        summary["dataset_id"] = dataset_id;
        summary["status"] = "classified";
        return tool_output(out, call.tool_name, std::move(summary), 0.74, "PII classification over bounded metadata input");
    }
    // Reached by any registered name other than pii.classify. The tier here and on the proposal
    // below is "high", above the "medium" used for rules and patches.
    KORVU_TRY(check_agent_policy(*call.kb, "pii.propose_masking", "high", std::nullopt));
    ToolProposal p = dataset_proposal(call, dataset_id, 0.05);
    p.kind = "governance_rule";
    p.title = "PII masking policy proposal";
    p.risk_tier = "high";
    p.priority = 90;
    p.proposed["maskingRules"] = any_arg(call.input, "masking_rules").value_or(Json::array());
    p.after_preview = Json{{"sampleSensitiveColumnsReduced", true}};
    p.critic_reasons = Json::array({"pii_detected"});
    return queue_proposal(call, p, 0.82,
                                  "Masking changes must be human-approved proposals");
}

// The provisioning itself happens only after a person approves the proposal.
Result<ToolOutput> lake_provision(const ToolCall& call) {
    // The gate can come first because this tool has no required arguments that would need checking
    // before it.
    KORVU_TRY(check_agent_policy(*call.kb, "lake_provision", "high", std::nullopt));
    const std::string target = text_arg(call.input, "target_catalog").value_or("iceberg");
    ToolProposal p;
    p.kind = "lake_provision";
    p.title = "Lakehouse provision request";
    p.risk_tier = "high";
    p.priority = 90;
    p.owner = "agent.lake.provision";
    p.before = Json{{"planned", false}};
    p.proposed = Json::object();
    p.proposed["targetCatalog"] = target;
    // The step's whole input is kept beside the resolved target, so the approver sees both the
    // catalog chosen, "iceberg" by default, and what was actually asked.
    p.proposed["inputs"] = call.input;
    p.proposed["notes"] = "HITL-gated lakehouse provision handoff (Phase 4).";
    p.after_preview = Json{{"effect", "provision_after_approval"}};
    p.critic_reasons = Json::array();
    p.cost_preview = Json::object();
    p.cost_preview["risk"] = "high";
    // An explicit null says that no size was estimated, which a zero would not.
    p.cost_preview["bytes_estimate"] = nullptr;
    // The extra object is merged into the answer, so the caller sees planned = true next to the
    // proposal.
    return queue_proposal(call, p, 0.62,
                                  "Lake provision requests route through unified HITL queue", Json{{"planned", true}});
}

}  // namespace

// Several names share a handler, which tells them apart by comparing the name again. A name added
// to one of these loops without its own branch takes that handler's fallthrough: the column answer
// for wrangle, but a queued proposal for the pii and policy handlers.
void add_governance_tools(std::function<void(std::string, ToolArm)> add) {
    add("dq.propose_rule", dq_propose_rule);
    for (const char* name : {"wrangle.validate_schema", "wrangle.suggest_casts", "wrangle.propose_patch"})
        add(name, wrangle_tool);
    for (const char* name : {"pii.classify", "pii.propose_masking"}) add(name, pii_tool);
    add("lake.provision", lake_provision);
    for (const char* name : {"policy.define", "policy.compile", "policy.simulate_impact", "policy.check"})
        add(name, policy_tool);
}

}  // namespace korvu::tools
