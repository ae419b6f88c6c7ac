#pragma once
// The analysis decomposition planner (goal → steps, cached per goal, schema
// and semantic model) and its executor, which asks the model for one
// read-only query per step, guards it and runs it on the active engine.
#include <memory>
#include <string>
#include <string_view>

#include "app/records/llm_forms.hpp"
#include "common/result.hpp"

namespace korvu {
struct AppState;
struct LlmState;
class KnowledgeBase;
}  // namespace korvu

namespace korvu::llm {

//! What the planning stage hands on: the plan and the values the executor
//! reuses for its step prompts.
struct PlannedDecomposition {
    DecompositionPlan plan;
    std::string plan_json;         //!< two-space indentation
    std::string semantic_section;  //!< "\nSemantic model JSON:\n{}\n" or empty
    std::string engine_notes;
    //! The schema cut to the goal, as the planner and every step's prompt show it.
    std::string prompt_schema;
    LlmConfig config;
};

std::string planner_system_prompt(std::string_view engine_notes);
std::string planner_user_message(std::string_view goal, std::string_view schema_json, std::string_view semantic_section);
//! The plan in its indented JSON form.
std::string decomposition_plan_json(const DecompositionPlan& plan);

//! Plans `goal` under `operation`: from the cache when the knowledge base
//! holds the plan, else one model call and a second when the first answer
//! does not read as a plan.
Result<PlannedDecomposition> plan_decomposition(std::string_view goal, std::string_view schema_json, AppState& app,
                                                LlmState& state, std::string_view operation);
//! The planner as the command and agent tool reach it ("decompose_analysis").
Result<std::string> llm_decompose_analysis(std::string_view goal, std::string_view schema_json, AppState& app,
                                           LlmState& state);

std::string query_writer_system_prompt(std::string_view engine_notes);
std::string step_user_message(std::string_view goal, std::string_view schema_json, std::string_view semantic_section,
                              const DecompositionStep& step, std::string_view feedback);

//! Plans the goal, then answers each step with at most three tries.
Result<DecomposedAnalysisResult> execute_decomposition_plan(std::string_view goal, std::string_view schema_json,
                                                            AppState& app, LlmState& state);

}  // namespace korvu::llm
