#pragma once
// The Director: one model call that routes an analytical goal to a lane and a
// sequence of agent tools, read leniently into an `AnalysisRoute`. It never
// retries; callers decide what a failure means.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/llm/routing.hpp"
#include "common/result.hpp"

namespace korvu {
struct LlmState;
class KnowledgeBase;
}  // namespace korvu

namespace korvu::llm {

//! What the prompt says of one registry tool.
struct DirectorTool {
    std::string name;
    std::string risk_tier;
    std::string description;
};

//! The agent tool registry's entries, in registry order, as the prompt names them.
std::vector<DirectorTool> registry_director_tools();

//! One line per tool, "  - `name` [tier]: description", joined by line feeds.
std::string director_tool_list(std::span<const DirectorTool> tools);
//! The Director's system prompt for this schema and tool list.
std::string director_system_prompt(std::string_view schema_json, std::string_view tool_list);
//! The answer read into a route, or "Director plan returned no planned_tools".
Result<AnalysisRoute> read_director_answer(std::string_view answer);

//! Asks the model once ("agent_director_plan", JSON mode, 2,048 tokens).
Result<AnalysisRoute> director_plan(std::string_view goal, std::string_view schema_json,
                                    std::span<const DirectorTool> tools, const KnowledgeBase* kb, LlmState& state);

//! The analysis route of a question: the Director's, else the heuristic
//! classification; then the user's mode wins.
AnalysisRoute plan_analysis_route(std::string_view question, std::string_view schema_json,
                                  std::optional<std::string_view> mode_text, std::span<const DirectorTool> tools,
                                  const KnowledgeBase* kb, LlmState& state);

}  // namespace korvu::llm
