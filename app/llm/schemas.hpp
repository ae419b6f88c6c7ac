#pragma once
// The JSON Schemas of the operations that expect one JSON record as their
// answer. Providers that can hold an answer to a schema are sent these.
#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace korvu::llm {

//! A fresh schema for "agent_replan_check", "agent_director_plan",
//! "build_semantic_model", "decompose_analysis" and
//! "execute_decomposition_plan" (names compared exactly); nothing otherwise.
std::optional<Json> build_output_json_schema(std::string_view operation);

//! Removes every "additionalProperties" key, at every depth and inside arrays.
//! Walks with its own stack: a schema is ours, but the walk costs nothing extra.
void strip_additional_properties(Json& value);

//! Whether OpenAI's strict mode can take the schema: every object schema is
//! closed ("additionalProperties": false) and requires all of its properties.
//! An open object anywhere (the director plan's `input_overrides`) rules it out.
bool is_strict_compatible_schema(const Json& schema);

}  // namespace korvu::llm
