#pragma once
// The SQL generation and evaluation commands with their neighbours handed in,
// so that the schema evidence builder can be chosen where the table is built.
#include "app/llm/sql_generation.hpp"

namespace korvu {

class CommandTable;

void register_sql_generation_commands_with(CommandTable& table, const llm::SqlGenerationSeams& seams);
//! The seams of the app: the real schema evidence builder.
llm::SqlGenerationSeams schema_evidence_seams();
//! The evaluation commands; `run_eval_case` runs the reasoning loop with these seams.
void register_eval_commands_with(CommandTable& table, const llm::SqlGenerationSeams& seams);

}  // namespace korvu
