#pragma once
// JSON object forms of the reasoning-trace rows, which the trace commands
// embed in their answers: keys in column order, absent values null, no key
// left out.
#include "app/memory/rows_reasoning.hpp"
#include "app/util/json.hpp"

namespace korvu {

//! trace_id, request_id, question, schema_signature, final_sql, outcome,
//! iterations, created_at, updated_at.
Json reasoning_trace_json(const ReasoningTraceRow& row);
//! iteration_id, trace_id, iteration, phase, sql, validator_code,
//! validator_hint, critic_verdict, critic_reasons, repair_class,
//! repair_prompt, created_at.
Json reasoning_iteration_json(const ReasoningIterationRow& row);

}  // namespace korvu
