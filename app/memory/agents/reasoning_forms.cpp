// JSON object forms of reasoning-trace rows.
#include "app/memory/sqlite/row_json.hpp"
#include "app/memory/agents/rows.hpp"

namespace korvu {

Json reasoning_trace_json(const ReasoningTraceRow& row) { return rows_json::object(row, false); }

Json reasoning_iteration_json(const ReasoningIterationRow& row) { return rows_json::object(row, false); }

}  // namespace korvu
