#pragma once
// Queries run as background jobs: enqueueing, the run of one job, cancelling,
// and the audit rows and checkpoints that record each status change.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.hpp"
#include "app/util/query_limits.hpp"

namespace korvu {

//! Finished jobs beyond this many (newest first) give their results up; the
//! job records and their audit rows stay.
inline constexpr std::size_t kRetainedJobResults = 200;

//! Told once, with the job's id and final status, when a job ends (completed,
//! failed or canceled), as soon as its answer can be read; it must not block.
using JobFinished = std::function<void(const std::string& job_id, const std::string& status)>;

//! Makes a queued job, records it and starts its run; the stale-epoch refusal
//! is the only error. A `read_only` job (SQL a model wrote) must pass the
//! read-only query check and then runs as the engine's read-only run; a job
//! it refuses fails with the check's reason. Otherwise the SQL runs as written.
Result<QueryExecutionJob> enqueue_query_execution_job(const std::shared_ptr<AppState>& app, const std::string& sql,
                                                      std::optional<std::uint64_t> client_epoch,
                                                      bool read_only = false, JobFinished on_finished = {});
//! The background run of one job (started by enqueueing; public for tests).
void run_query_execution_job(const std::shared_ptr<AppState>& app, const std::string& job_id);
//! Ends a job whose run threw: failed with the classified error (canceled when a
//! cancel was asked for); a job already final stays as it is.
void fail_job_after_exception(AppState& app, const std::string& job_id, std::string_view what) noexcept;

std::optional<QueryExecutionJob> get_query_execution_job(AppState& app, const std::string& job_id);
//! Newest first, at most `limit`.
std::vector<QueryExecutionJob> list_query_execution_jobs(AppState& app, std::size_t limit);
//! Sets the cancel request; a queued job is canceled at once, a running one is
//! interrupted. No value for an unknown job.
std::optional<QueryExecutionJob> cancel_query_execution_job(AppState& app, const std::string& job_id);
//! A new job for the SQL of `job_id` (read-only when that one was), marked
//! "retry_of:<job_id>" until it completes.
Result<QueryExecutionJob> retry_query_execution_job(const std::shared_ptr<AppState>& app, const std::string& job_id,
                                                    std::optional<std::uint64_t> client_epoch);

//! Best-effort writes: without a knowledge base, or when a write fails, the
//! row is simply missing.
void write_job_audit(AppState& app, const QueryExecutionJob& job);
void write_job_checkpoint(AppState& app, const QueryExecutionJob& job, std::string_view name);

QueryExecutionErrorInfo query_canceled_error();
QueryExecutionErrorInfo stale_session_job_error();

}  // namespace korvu
