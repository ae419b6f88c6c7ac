// The dispatcher: the active workspace is looked up before any arm runs, then
// the name is matched exactly against the accepted tools.
#include <array>
#include <map>

#include <fmt/format.h>

#include "app/agent_tools/tool_frame.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/state/app_state.hpp"

namespace korvu::tools {
namespace {

// The registry's tools and document retrieval, which the registry does not list.
constexpr std::array<std::string_view, 62> kAcceptedTools = {
    "generate_sql", "validate_sql_plan", "execute_query", "sample.representative", "sql.rewrite",
    "sql.explain_plan", "cost.estimate", "decompose_analysis", "execute_decomposed_analysis", "context.assemble",
    "context.retrieve_documents", "entity.resolve", "metric.compute", "metric.validate", "unstructured.ingest",
    "unstructured.parse", "unstructured.chunk", "unstructured.index", "unstructured.retrieve", "audit.emit",
    "chart.render", "chart.recommend", "dashboard.draft", "dashboard.auto", "narrate.caption", "citation.bind",
    "layout.snapshot", "publish.embed_bundle", "llm.select_adapter", "llm.set_accuracy_mode",
    "llm.workspace_settings", "catalog.list_datasets", "snapshot.list", "snapshot.diff", "time_travel",
    "lineage.trace", "lineage.column.list", "lineage.column.diff", "lineage.column_diff", "dataset.diff",
    "freshness.probe", "join.suggest", "schema.evolve_preview", "lake.provision", "dq.run_checks",
    "dq.propose_rule", "dq_gate.validate", "pipeline.validate", "pipeline.dry_run", "pipeline.propose_patch",
    "wrangle.validate_schema", "wrangle.suggest_casts", "wrangle.propose_patch", "transform.apply_template",
    "mapping.validate", "profile.column", "pii.classify", "pii.propose_masking", "policy.define", "policy.compile",
    "policy.simulate_impact", "policy.check",
};

// The table is built on the first call and then shared. Initialisation of a local static runs once
// even with concurrent callers, and nothing changes the map afterwards, so lookups need no lock.
const std::map<std::string, ToolArm, std::less<>>& arms() {
    static const auto table = [] {
        std::map<std::string, ToolArm, std::less<>> t;
        // emplace keeps an existing entry, so if two families register the same name, the one
        // called earlier below wins and the later arm is dropped silently.
        auto add = [&t](std::string name, ToolArm arm) { t.emplace(std::move(name), std::move(arm)); };
        add_sql_tools(add);
        add_governance_tools(add);
        add_dashboard_tools(add);
        add_sql_plan_tools(add);
        add_outcome_tools(add);
        add_catalog_tools(add);
        add_pipeline_tools(add);
        add_llm_settings_tools(add);
        add_decomposition_tools(add);
        add_context_tools(add);
        add_lineage_tools(add);
        add_join_tools(add);
        add_semantic_tools(add);
        add_document_tools(add);
        return t;
    }();
    return table;
}

// Compares exactly, including case, so "Policy.Check" is not accepted where "policy.check" is.
bool accepted(std::string_view name) {
    for (auto n : kAcceptedTools)
        if (n == name) return true;
    return false;
}

}  // namespace

Result<ToolOutput> dispatch_registry_tool(const ToolCall& call) {
    if (!call.kb) return fail(kb_missing_text());
    // The id is not handed to the arm; the lookup serves as a gate. Because it precedes the name
    // check, a store error is reported even for a name that does not exist.
    auto workspace = get_active_workspace_id(*call.kb);
    if (!workspace) return fail(error_to_string(workspace.error().message()));
    // The accepted list decides which names exist. An arm registered under a name missing from
    // that list stays unreachable, so a new tool needs both an entry there and a registration.
    if (!accepted(call.tool_name)) return fail(fmt::format("Unknown agent tool: {}", call.tool_name));
    auto arm = arms().find(call.tool_name);
    // An accepted name without an arm gets its own message, which keeps an unavailable tool
    // distinct from a mistyped one.
    if (arm == arms().end())
        return fail(fmt::format("{} is not available yet in this build", call.tool_name));
    return arm->second(call);
}

// The director's names are matched first because kAcceptedTools does not hold them. Child runs use
// dispatch_registry_tool directly and so bypass these two branches, which keeps a child from
// spawning children of its own.
Result<ToolOutput> dispatch_tool(const ToolCall& call) {
    if (call.tool_name == "director.spawn_subagents") return spawn_subagents(call);
    if (call.tool_name == "director.synthesize") return synthesize_subagents(call);
    return dispatch_registry_tool(call);
}

void install_agent_tool_runner() {
    // Assignment replaces a runner set earlier. The lambda captures nothing, so the stored hook
    // depends on no other object's lifetime.
    agent_engine_hooks().run_tool = [](const AgentToolCall& call) { return dispatch_tool(call); };
}

}  // namespace korvu::tools
