#pragma once
// Texts that shape every SQL-writing prompt: which dialect the active engine
// speaks, what the chosen analysis mode binds the model to, and the template
// query used when every model answer failed validation.
#include <optional>
#include <string>
#include <string_view>

#include "app/llm/routing.hpp"

namespace korvu {

struct SchemaValue;

//! The product whose SQL the embedded engines run; the model writes its dialect.
inline constexpr std::string_view kEmbeddedSqlProduct = "DuckDB";

//! The "### Active engine: ... ###" section for the schema's `engine_kind`,
//! beginning and ending with a line feed; empty without a string kind.
std::string engine_prompt_notes(std::string_view schema_json);
std::string engine_prompt_notes(const SchemaValue& schema);
//! The mode's contract paragraph; empty for Default.
std::string mode_contract_text(AnalysisMode mode, bool temporal_intent);
//! A template query over the schema's first named table (row limit 200), or
//! none when no table has a name.
std::optional<std::string> fallback_ml_sql(std::string_view schema_json, AnalysisMode mode, bool temporal_intent);
std::optional<std::string> fallback_ml_sql(const SchemaValue& schema, AnalysisMode mode, bool temporal_intent);

}  // namespace korvu
