#pragma once
// What the active engine can tell about a SQL text before it runs.
#include <string_view>

#include "app/state/app_state.hpp"
#include "app/util/dry_run_estimates.hpp"

namespace korvu {

//! The word naming the embedded engine in dry-run reports.
inline constexpr std::string_view kEmbeddedDryRunEngine = "datafusion";

//! By the active engine's kind: the embedded engines check that the text
//! (trailing semicolons removed) is one read-only query against `schema_json`;
//! others answer a fixed report. Never fails.
SqlDryRunEstimate dry_run_for_engine(AppState& app, std::string_view sql, std::string_view schema_json);

//! `dry_run_for_engine`, and when that finds the text acceptable, the lints
//! of the text as given as a "[soft] " remark in `error`.
SqlDryRunEstimate dry_run_with_lints(AppState& app, std::string_view sql, std::string_view schema_json);

}  // namespace korvu
