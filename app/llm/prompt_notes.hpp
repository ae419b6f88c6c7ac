#pragma once
// Texts that shape every SQL-writing prompt: which dialect the active engine
// speaks, what the chosen analysis mode binds the model to, and the template
// query used when every model answer failed validation.
#include <optional>
#include <string>
#include <string_view>

#include "app/llm/routing.hpp"
#include "app/schema_pruning/schema_pruning.hpp"

namespace korvu {

struct SchemaValue;
class KnowledgeBase;

//! The product whose SQL the embedded engines run; the model writes its dialect.
inline constexpr std::string_view kEmbeddedSqlProduct = "DuckDB";

//! The "### Active engine: ... ###" section for the schema's `engine_kind`,
//! beginning and ending with a line feed; empty without a string kind.
std::string engine_prompt_notes(std::string_view schema_json);
std::string engine_prompt_notes(const SchemaValue& schema);
//! The engine as a prompt names it: the product that runs the SQL for the
//! kinds the embedded engine serves (their stored kind, "local_datafusion",
//! is no engine the model knows), the kind itself otherwise.
std::string prompt_engine_name(std::string_view engine_kind);
//! Schema text as a prompt shows it, compact: `engine_kind` as
//! prompt_engine_name gives it, and each column's engine type in the
//! engine's own words (`raw_data_type`) as its `data_type`, the descriptive
//! form only where there are none; the raw and normalised type keys are
//! left out. Text that is not a JSON object is shown as it is.
std::string prompt_schema_text(std::string_view schema_json);
//! The same for a schema already read.
std::string prompt_schema_text(const SchemaValue& schema);
//! The question inside a goal the page wrote for planning: the paragraphs
//! of directives it appends (mode, catalog grounding, outcome tools) and a
//! leading catalog-target tag left out, since their words are about the
//! page, not the data. A goal of directives only is kept whole.
std::string goal_question(std::string_view goal);
//! What chooses the tables of every prompt about one question, so that the
//! planner, the decomposition, the descriptive answer and SQL generation see
//! the same ones: the goal's question, and as hints the semantic layer kept
//! for the schema (synonyms; the tables of its joins and entities pinned,
//! with their join keys). Without a knowledge base or a readable layer, no
//! hints.
SchemaPruneRequest prompt_prune_request(const SchemaValue& schema, std::string_view goal, const KnowledgeBase* kb);
//! The schema cut by the schema pruner to `prompt_prune_request`, as a
//! prompt shows it; text that is not a JSON object is shown as it is.
std::string pruned_prompt_schema(const SchemaValue& schema, std::string_view goal, const KnowledgeBase* kb = nullptr);
//! The mode's contract paragraph; empty for Default.
std::string mode_contract_text(AnalysisMode mode, bool temporal_intent);
//! A template query over the schema's first named table (row limit 200), or
//! none when no table has a name.
std::optional<std::string> fallback_ml_sql(std::string_view schema_json, AnalysisMode mode, bool temporal_intent);
std::optional<std::string> fallback_ml_sql(const SchemaValue& schema, AnalysisMode mode, bool temporal_intent);

}  // namespace korvu
