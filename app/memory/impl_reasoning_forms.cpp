// JSON object forms of reasoning-trace rows.
#include "app/memory/rows_json.hpp"
#include "app/memory/rows_reasoning_forms.hpp"

namespace korvu {

Json reasoning_trace_json(const ReasoningTraceRow& row) { return rows_json::object(row, false); }

Json reasoning_iteration_json(const ReasoningIterationRow& row) { return rows_json::object(row, false); }

}  // namespace korvu
