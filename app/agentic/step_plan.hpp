#pragma once
// The first steps of a run, laid down from the run's route before any tool
// runs, and the display titles of tools.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/llm/routing.hpp"
#include "common/json.hpp"

namespace korvu {

struct PlannedStep {
    std::string title;
    std::string tool_name;
    std::string input_json;  //!< compact JSON object
    std::int64_t step_index = 0;
    bool approval_required = false;
};

//! Director lane when the route has sub-goals, else its planned tools, else
//! the decomposition lane, else generate / validate / execute SQL. Never empty.
std::vector<PlannedStep> plan_run_steps(std::string_view goal, std::string_view schema_json, const AnalysisRoute& route,
                                        bool require_human_approval);

std::string tool_step_title(std::string_view tool_name);

//! Whether a planned or injected step of `tool_name` waits for a person: only
//! when the run requires approval, and then for every tool the registry marks
//! as approval by default and for the tools that emit or publish.
bool tool_step_needs_approval(std::string_view tool_name, bool require_human_approval);

//! The input of a step that re-planning injects: the run's goal and the
//! call's schema text for the tools that take them.
Json injected_step_input(std::string_view tool_name, std::string_view goal, std::string_view schema_json);

}  // namespace korvu
