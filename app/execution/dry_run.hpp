#pragma once
// What the active engine can tell about a SQL text before it runs.
#include <string_view>

#include "app/state/app_state.hpp"
#include "app/util/planning_hints.hpp"

namespace korvu {

//! The word naming the embedded engine in dry-run reports.
inline constexpr std::string_view kEmbeddedDryRunEngine = "datafusion";

//! Exactly one statement, and a read-only query ("SQL syntax error: {}",
//! "SQL parser produced no statements", "Only a single SQL statement is
//! allowed", "Only read-only SELECT/CTE queries are allowed").
Result<void> check_single_read_only_statement(std::string_view sql);

//! By the active engine's kind: the embedded engines check the statement;
//! others answer a fixed report. Never fails.
SqlDryRunEstimate dry_run_for_engine(AppState& app, std::string_view sql);

}  // namespace korvu
