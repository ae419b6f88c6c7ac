#pragma once
// The active engine and the analytical session that describes it, and one
// query run under the time-out, row cap and byte cap.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app_state.hpp"
#include "common/digest.hpp"
#include "app/util/query_limits.hpp"
#include "query_engine/engine.hpp"
#include "query_engine/schema_types.hpp"

namespace korvu {

inline constexpr std::string_view kEngineNotConfiguredMessage =
    "No engine configured. Please configure a directory first.";

//! Fills every column's raw type (its engine type when none was given) and its
//! normalised type.
//! SHA-256 of the schema's compact JSON form, 64 lower-case hex digits.
std::string schema_signature(const SchemaInfo& schema);

//! The engine's schema, waited for at most `timeout_ms`; past it this read is
//! stopped (other calls on the engine are not) and the time-out message is the error.
Result<SchemaInfo> fetch_schema_bounded(const std::shared_ptr<QueryEngine>& engine, std::uint64_t timeout_ms);
//! The same with the tables' names only (columns may be left out).
Result<SchemaInfo> fetch_table_names_bounded(const std::shared_ptr<QueryEngine>& engine, std::uint64_t timeout_ms);

//! A query the system runs on its own, as the engine's read-only run, with its
//! whole result (the query's own LIMIT bounds it), waited for at most
//! `timeout_ms`; past it this query is stopped and the time-out message is the error.
Result<QueryResult> run_system_query_bounded(const std::shared_ptr<QueryEngine>& engine, std::string_view sql,
                                             std::uint64_t timeout_ms);

//! Describes the engine now in `AppState::engine` in the session and starts a
//! new epoch. The schema is read with the engine part released (installs wait
//! for each other instead); never fails.
void install_active_engine(AppState& app);
//! Stores `engine` as the active engine (the previous one is let go), then
//! installs it.
void set_active_engine(AppState& app, std::shared_ptr<QueryEngine> engine);

//! "Stale analytical session (client epoch {}, current {}). ..."
std::string stale_session_message(std::uint64_t client_epoch, std::uint64_t current_epoch);
QueryExecutionErrorInfo engine_not_configured_error();

//! The capped answer text: {"columns","rows","row_count","truncated","truncation_reason"}.
using CappedQueryResult = CappedResultText;

using QueryOutcome = std::expected<CappedQueryResult, QueryExecutionErrorInfo>;

//! Who wrote a SQL text: a person's runs as written; the system's (a model's,
//! an agent step's, a tool's, a plan's) runs as the engine's read-only run.
enum class SqlAuthor { person, system };

//! Runs `sql` on `engine` with the limits read from the environment now; the
//! engine stops once the row or byte cap is met. When the time-out passes first
//! this query is stopped (a query of another caller on the same engine is not)
//! and its answer is no longer waited for.
QueryOutcome run_query_with_limits(const std::shared_ptr<QueryEngine>& engine, std::string_view sql);
QueryOutcome run_query_with_limits(const std::shared_ptr<QueryEngine>& engine, std::string_view sql,
                                   const QueryLimits& limits);
//! As above; cancelling `token` stops this query from outside as well.
QueryOutcome run_query_with_limits(const std::shared_ptr<QueryEngine>& engine, std::string_view sql,
                                   const QueryLimits& limits, std::shared_ptr<CancelToken> token,
                                   SqlAuthor author = SqlAuthor::person);
//! SQL the system runs without a person writing it, after its read-only check:
//! the same limits, on the engine's read-only run.
QueryOutcome run_system_query_with_limits(const std::shared_ptr<QueryEngine>& engine, std::string_view sql);
//! The one read-only run of SQL no person wrote: refused with the check's
//! text unless it is exactly one read-only query; then capped like any query
//! and, on PostgreSQL and Redshift, inside a READ ONLY transaction that is
//! rolled back.
QueryOutcome run_checked_system_query(const std::shared_ptr<QueryEngine>& engine, std::string_view sql);
QueryOutcome run_checked_system_query(const std::shared_ptr<QueryEngine>& engine, std::string_view sql,
                                      const QueryLimits& limits, std::shared_ptr<CancelToken> token);

}  // namespace korvu
