#include "app/execution/query_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/execution/active_engine.hpp"
#include "app/execution/call_threads.hpp"
#include "app/execution/query_forms.hpp"
#include "app/memory/execution/execution.hpp"

namespace korvu {

namespace {

std::atomic<std::uint64_t> g_job_sequence{0};

// The cancel token of each running job: a cancel stops that job's query and
// never another job's on the same engine.
std::mutex g_running_mu;
std::map<std::string, std::shared_ptr<CancelToken>> g_running;

// Who waits to hear that a job ended; each is told once and then dropped.
std::mutex g_watchers_mu;
std::map<std::string, JobFinished> g_watchers;

std::int64_t span(std::int64_t from, std::int64_t to) { return std::max<std::int64_t>(0, to - from); }

bool is_final(const std::string& status) {
    return status == "completed" || status == "failed" || status == "canceled";
}

// Tells the job's watcher, if any, once the job is final. A watcher that
// throws costs nobody the job's end.
void tell_finished(const QueryExecutionJob& job) noexcept {
    if (!is_final(job.status)) return;
    try {
        JobFinished watcher;
        {
            std::lock_guard l(g_watchers_mu);
            auto it = g_watchers.find(job.job_id);
            if (it == g_watchers.end()) return;
            watcher = std::move(it->second);
            g_watchers.erase(it);
        }
        if (watcher) watcher(job.job_id, job.status);
    } catch (...) {
    }
}

// A job's new state, recorded for everyone who follows it: its watcher first
// (once the job is final), then the audit row and the named checkpoint.
void record_transition(AppState& app, const QueryExecutionJob& job, std::string_view checkpoint) {
    tell_finished(job);
    write_job_audit(app, job);
    write_job_checkpoint(app, job, checkpoint);
}

// Unix milliseconds, never below zero.
std::int64_t clock_ms() { return std::max<std::int64_t>(0, now_unix_ms()); }

// Closes the job's clock now: the finish time, and the spans that end there.
void stamp_finished(QueryExecutionJob& job) {
    const std::int64_t now = clock_ms();
    job.finished_at_ms = now;
    if (job.started_at_ms) job.execution_ms = span(*job.started_at_ms, now);
    job.total_duration_ms = span(job.created_at_ms, now);
}

void mark_failed(QueryExecutionJob& job, const QueryExecutionErrorInfo& info) {
    job.status = "failed";
    job.error = info.message;
    job.error_info = info;
}

void mark_canceled(QueryExecutionJob& job) {
    job.status = "canceled";
    job.error.reset();
    job.error_info = query_canceled_error();
}

// Keeps the results of the newest finished jobs only. Caller holds the map.
void evict_old_results(std::map<std::string, std::shared_ptr<QueryExecutionJob>>& jobs) {
    std::vector<QueryExecutionJob*> finished;
    for (auto& [id, job] : jobs)
        if (is_final(job->status) && job->result) finished.push_back(job.get());
    if (finished.size() <= kRetainedJobResults) return;
    std::sort(finished.begin(), finished.end(), [](const auto* a, const auto* b) {
        return a->finished_at_ms.value_or(0) > b->finished_at_ms.value_or(0);
    });
    for (std::size_t i = kRetainedJobResults; i < finished.size(); ++i) finished[i]->result.reset();
}

// Changes the job under the map's lock and answers a copy; no value when the
// job is gone.
template <class F>
std::optional<QueryExecutionJob> update_job(AppState& app, const std::string& job_id, F change) {
    auto jobs = app.query_jobs->lock();
    auto it = jobs->find(job_id);
    if (it == jobs->end()) return std::nullopt;
    change(*it->second);
    QueryExecutionJob copy = *it->second;
    if (is_final(copy.status)) evict_old_results(*jobs);
    return copy;
}

}  // namespace

void fail_job_after_exception(AppState& app, const std::string& job_id, std::string_view what) noexcept {
    try {
        {
            std::lock_guard l(g_running_mu);
            g_running.erase(job_id);
        }
        const auto info = classify_query_error(fmt::format("Internal error while running the query: {}", what));
        auto failed = update_job(app, job_id, [&](QueryExecutionJob& job) {
            if (is_final(job.status)) return;
            if (job.cancel_requested) mark_canceled(job);
            else mark_failed(job, info);
            job.result.reset();
            stamp_finished(job);
        });
        if (!failed) return;
        record_transition(app, *failed, "finished");
    } catch (...) {
        // Nothing more can be recorded; the process keeps running.
    }
}

QueryExecutionErrorInfo query_canceled_error() {
    return {"query_canceled", "cancellation", "Query canceled by user request.", false};
}

QueryExecutionErrorInfo stale_session_job_error() {
    return {"stale_session", "session",
            "Analytical session changed while the query was queued; reconnect and resubmit.", true};
}

void write_job_audit(AppState& app, const QueryExecutionJob& job) {
    if (auto kb = app.kb->snapshot()) (void)insert_query_job_audit(*kb, job);
}

void write_job_checkpoint(AppState& app, const QueryExecutionJob& job, std::string_view name) {
    if (auto kb = app.kb->snapshot()) (void)record_query_job_checkpoint(*kb, job, name);
}

Result<QueryExecutionJob> enqueue_query_execution_job(const std::shared_ptr<AppState>& app, const std::string& sql,
                                                      std::optional<std::uint64_t> client_epoch, bool read_only,
                                                      JobFinished on_finished) {
    std::uint64_t epoch = 0;
    {
        auto session = app->session->lock();
        epoch = session->epoch;
    }
    if (client_epoch && *client_epoch != epoch) return fail(stale_session_message(*client_epoch, epoch));

    QueryExecutionJob job;
    job.created_at_ms = clock_ms();
    const std::uint64_t seq = ++g_job_sequence;
    job.job_id = fmt::format("qjob_{}_{}", clock_ms(), seq);
    job.sql = sql;
    job.status = "queued";
    job.session_epoch = epoch;
    job.read_only = read_only;
    {
        auto jobs = app->query_jobs->lock();
        (*jobs)[job.job_id] = std::make_shared<QueryExecutionJob>(job);
    }
    if (on_finished) {
        std::lock_guard l(g_watchers_mu);
        g_watchers[job.job_id] = std::move(on_finished);
    }
    record_transition(*app, job, "submitted");
    run_on_call_thread([app, id = job.job_id] {
        try {
            run_query_execution_job(app, id);
        } catch (const std::exception& e) {
            fail_job_after_exception(*app, id, e.what());
        } catch (...) {
            fail_job_after_exception(*app, id, "unknown error");
        }
    });
    return job;
}

void run_query_execution_job(const std::shared_ptr<AppState>& app, const std::string& job_id) {
    auto begun = update_job(*app, job_id, [](QueryExecutionJob& job) {
        if (job.cancel_requested) {
            job.status = "canceled";
            stamp_finished(job);  // never started: no execution span
        } else {
            const auto now = clock_ms();
            job.status = "running";
            job.started_at_ms = now;
            job.queue_wait_ms = span(job.created_at_ms, now);
        }
    });
    if (!begun) return;
    record_transition(*app, *begun, "status_transition");
    if (begun->status == "canceled") return;

    std::uint64_t epoch = 0;
    {
        auto session = app->session->lock();
        epoch = session->epoch;
    }
    if (epoch != begun->session_epoch) {
        auto failed = update_job(*app, job_id, [](QueryExecutionJob& job) {
            mark_failed(job, stale_session_job_error());
            job.result.reset();
            stamp_finished(job);
        });
        if (!failed) return;
        record_transition(*app, *failed, "failed_stale_session");
        return;
    }

    std::shared_ptr<QueryEngine> engine = app->engine->snapshot();
    QueryOutcome outcome = std::unexpected(engine_not_configured_error());
    if (engine) {
        auto token = std::make_shared<CancelToken>();
        {
            std::lock_guard l(g_running_mu);
            g_running[job_id] = token;
        }
        // A cancel that came between the start and the registration above
        // found no token to mark; look once more now.
        bool cancel_early = false;
        {
            auto jobs = app->query_jobs->lock();
            auto it = jobs->find(job_id);
            cancel_early = it != jobs->end() && it->second->cancel_requested;
        }
        // A read-only job carries SQL no person wrote: it gets the same
        // syntax-tree and server-function check as every other such road,
        // here where it runs, whatever the page checked before.
        if (!cancel_early)
            outcome = begun->read_only ? run_checked_system_query(engine, begun->sql, query_limits_from_env(), token)
                                       : run_query_with_limits(engine, begun->sql, query_limits_from_env(), token);
        std::lock_guard l(g_running_mu);
        g_running.erase(job_id);
    }

    auto ended = update_job(*app, job_id, [&](QueryExecutionJob& job) {
        if (job.cancel_requested) {
            mark_canceled(job);
            job.result.reset();
        } else if (outcome) {
            job.status = "completed";
            job.result = capped_result_json(*outcome);
            job.result_truncated = outcome->truncated;
            job.truncation_reason = outcome->truncation_reason;
            job.error.reset();
            job.error_info.reset();
        } else {
            mark_failed(job, outcome.error());
        }
        stamp_finished(job);
    });
    if (!ended) return;
    record_transition(*app, *ended, "finished");
}

std::optional<QueryExecutionJob> get_query_execution_job(AppState& app, const std::string& job_id) {
    auto jobs = app.query_jobs->lock();
    auto it = jobs->find(job_id);
    if (it == jobs->end()) return std::nullopt;
    return *it->second;
}

std::vector<QueryExecutionJob> list_query_execution_jobs(AppState& app, std::size_t limit) {
    std::vector<QueryExecutionJob> out;
    {
        auto jobs = app.query_jobs->lock();
        out.reserve(jobs->size());
        for (const auto& [id, job] : *jobs) out.push_back(*job);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.created_at_ms > b.created_at_ms; });
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::optional<QueryExecutionJob> cancel_query_execution_job(AppState& app, const std::string& job_id) {
    bool interrupt = false;
    auto copy = update_job(app, job_id, [&](QueryExecutionJob& job) {
        job.cancel_requested = true;
        if (job.status == "queued") {
            mark_canceled(job);
            stamp_finished(job);  // never started: no execution span
        } else if (job.status == "running") {
            job.status = "cancel_requested";
            interrupt = true;
        }
    });
    if (!copy) return std::nullopt;
    if (interrupt) {
        // Stop this job's query rather than let it run to its end (or start at
        // all, when it still waits for the engine); the run then finds the
        // cancel request and ends as canceled.
        std::shared_ptr<CancelToken> token;
        {
            std::lock_guard l(g_running_mu);
            if (auto it = g_running.find(job_id); it != g_running.end()) token = it->second;
        }
        if (token) token->cancel();
    }
    record_transition(app, *copy, "cancel_requested");
    return copy;
}

Result<QueryExecutionJob> retry_query_execution_job(const std::shared_ptr<AppState>& app, const std::string& job_id,
                                                    std::optional<std::uint64_t> client_epoch) {
    auto original = get_query_execution_job(*app, job_id);
    if (!original)
        return fail("Original job not found in active session; only in-session retries are supported right now.");
    auto job = KORVU_TRY(enqueue_query_execution_job(app, original->sql, client_epoch, original->read_only));
    const std::string marker = fmt::format("retry_of:{}", job_id);
    {
        auto jobs = app->query_jobs->lock();
        auto it = jobs->find(job.job_id);
        // The run may already have completed it; a completed job keeps the
        // truncation reason of its own result.
        if (it != jobs->end() && it->second->status != "completed") it->second->truncation_reason = marker;
    }
    return job;
}

}  // namespace korvu
