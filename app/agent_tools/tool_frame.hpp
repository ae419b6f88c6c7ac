#pragma once
// What every agent tool shares: the call, the result, the lenient reading of
// a step's arguments and the request identifier of queued proposals.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/agentic/run_engine.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::tools {

using ToolCall = AgentToolCall;
using ToolOutput = AgentToolOutput;
using ToolArm = std::function<Result<ToolOutput>(const ToolCall&)>;

//! The value of `key` when `args` is an object holding a JSON string there.
std::optional<std::string> text_arg(const Json& args, std::string_view key);
//! The value of `key` when it is a JSON integer within the signed 64-bit range
//! (5.0, "5" and larger integers count as absent).
std::optional<std::int64_t> int_arg(const Json& args, std::string_view key);
//! The value of `key` when present, of any JSON type (null included).
std::optional<Json> any_arg(const Json& args, std::string_view key);
//! The text argument, or "{tool} requires {key}".
Result<std::string> tool_arg_required_error(const Json& args, std::string_view tool, std::string_view key);
//! The `goal` argument when it is text, else the run's goal.
std::string goal_or_run_goal(const ToolCall& call);

//! A text `request_id` as given; else "{run}:{tool}:{nonce}", the nonce being
//! a text `nonce` or "auto".
std::string tool_request_id(const Json& args, std::string_view run_id, std::string_view tool_name);

//! The output object as compact text and the envelope {tool, summary,
//! confidence, rationale}.
ToolOutput tool_output(const Json& output, std::string_view tool, Json summary, double confidence,
                       std::string_view rationale);

//! A proposal queued for a person as the tool's answer: {"proposal",
//! "queued": true} plus `extra` members, summary {queued, kind}.
ToolOutput queued_proposal_output(const ToolCall& call, Json proposal, std::string_view kind, double confidence,
                                  std::string_view rationale, const Json& extra = Json::object());

//! An engine, store or model error as shown to the run (secrets removed).
std::string error_to_string(std::string_view message);

//! Runs one accepted tool of the registry (every name but the director's);
//! "Unknown agent tool: {name}" for any other name.
Result<ToolOutput> dispatch_registry_tool(const ToolCall& call);
//! The door the step executor goes through: the director's two tools, then
//! the registry's.
Result<ToolOutput> dispatch_tool(const ToolCall& call);
//! Makes `dispatch_tool` the agent engine's tool runner.
void install_agent_tool_runner();

// The families register their arms by name.
void add_sql_tools(std::function<void(std::string, ToolArm)> add);
void add_governance_tools(std::function<void(std::string, ToolArm)> add);
void add_dashboard_tools(std::function<void(std::string, ToolArm)> add);
void add_sql_plan_tools(std::function<void(std::string, ToolArm)> add);
void add_outcome_tools(std::function<void(std::string, ToolArm)> add);
void add_catalog_tools(std::function<void(std::string, ToolArm)> add);
void add_pipeline_tools(std::function<void(std::string, ToolArm)> add);
void add_llm_settings_tools(std::function<void(std::string, ToolArm)> add);
void add_decomposition_tools(std::function<void(std::string, ToolArm)> add);
void add_context_tools(std::function<void(std::string, ToolArm)> add);
void add_lineage_tools(std::function<void(std::string, ToolArm)> add);
void add_join_tools(std::function<void(std::string, ToolArm)> add);
void add_semantic_tools(std::function<void(std::string, ToolArm)> add);
void add_document_tools(std::function<void(std::string, ToolArm)> add);
Json outline_document_sections(std::string_view text, std::uint64_t limit);
Json match_schema_entities(std::string_view schema_json, std::string_view phrase);

// The director's tools.
Result<ToolOutput> spawn_subagents(const ToolCall& call);
Result<ToolOutput> synthesize_subagents(const ToolCall& call);

}  // namespace korvu::tools
