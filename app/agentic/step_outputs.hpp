#pragma once
// Between the step executor and the tools: the fixed, tool-dependent scoring
// written into every step output, and the readers that hand an earlier step's
// SQL or decomposition plan to a later tool of the same run.
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/agents/rows.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! Writes `semantic_scores`, `confidence` and `confidence_calibrated` into
//! `output`; existing members keep their place. A null output becomes {}.
void summarize_agent_run(std::string_view tool_name, bool success, Json& output);

//! The `sql` string of the step's output, when the output is JSON holding one.
std::optional<std::string> output_sql_field(const AgentStepRow& step);

//! The first fenced SQL block of a model's answer, trimmed; none when the
//! answer has no fence with a body.
std::optional<std::string> first_sql_block(std::string_view answer);

//! The newest step output's `sql`, searched from the highest step index down;
//! "Could not resolve SQL from prior agent steps" when none has one.
Result<std::string> latest_step_sql(const KnowledgeBase& kb, std::string_view run_id);

//! The newest non-blank `plan_json` (a string as stored, an object as compact
//! text); none when no step has one or the steps cannot be read.
std::optional<std::string> resolve_decomposition_plan_for_run(const KnowledgeBase& kb, std::string_view run_id);

}  // namespace korvu
