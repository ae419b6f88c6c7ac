/*
 * Takes query jobs through their whole life: queueing, running, cancelling, timing out, retrying,
 * listing and dropping old results. Jobs enter in one of two ways. Enqueued jobs run in the
 * background and are polled until they reach a final status, while jobs placed in the map by hand
 * run when the test calls the run function itself, which lets it act between the steps. Outcomes
 * are read from the job records and from the checkpoints and audit rows in the knowledge base. A
 * fake engine answers in most tests, and a real local-files engine shows that two running queries
 * can be cancelled independently.
 */
#include <gtest/gtest.h>

#include "app/execution/active_engine.hpp"
#include "app/execution/query_jobs.hpp"
#include "app/execution/query_forms.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/execution/execution.hpp"
#include "query_engine/local_files.hpp"
#include "tests/execution/fixtures.hpp"

namespace korvu {
namespace {

using testing::eventually;
using testing::FakeEngine;

class QueryJobs : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = KnowledgeBase::open(dir_.path() / "knowledge.db");
        ASSERT_TRUE(opened) << opened.error().message();
        // The test and the app share one knowledge base: the app writes checkpoints and audit
        // rows, and the test reads them back through kb_ even after it has taken the app's pointer
        // away.
        kb_ = *opened;
        *app_->kb->lock() = kb_;
        // The engine is prepared but not installed, so that a test can first set hold, error or a
        // limit, or run with no engine at all. Its answer has three rows, which the row cap test
        // relies on.
        engine_->schema = testing::one_table_schema("t", {"a"});
        engine_->answer.columns = {"a"};
        engine_->answer.rows = {{Json(1)}, {Json(2)}, {Json(3)}};
        engine_->answer.row_count = 3;
    }

    // Polls the record until the status is final. Each poll overwrites job, so the caller gets the
    // last copy read, and on a time-out that copy still shows the status the job was stuck in. The
    // id must belong to a known job, since the lookup is dereferenced without a check.
    QueryExecutionJob wait_final(const std::string& id) {
        QueryExecutionJob job;
        EXPECT_TRUE(eventually([&] {
            job = *get_query_execution_job(*app_, id);
            return job.status == "completed" || job.status == "failed" || job.status == "canceled";
        })) << job.status;
        return job;
    }

    // Returns the names in the order the knowledge base lists them, which the callers compare as a
    // whole.
    std::vector<std::string> checkpoint_names(const std::string& id) {
        std::vector<std::string> names;
        auto rows = list_query_job_checkpoints(*kb_, id, 100);
        EXPECT_TRUE(rows);
        for (const auto& row : *rows) names.push_back(row.checkpoint_name);
        return names;
    }

    // A job put into the map without starting its run, so that each step can
    // be driven by hand.
    QueryExecutionJob queued_by_hand(const std::string& id, std::uint64_t epoch) {
        // The map receives its own copy, so the returned job does not follow later changes; tests
        // read the record again to see them. This route also writes no "submitted" checkpoint,
        // which is why the stale job's list below lacks one.
        QueryExecutionJob job;
        job.job_id = id;
        job.sql = "SELECT 1";
        job.status = "queued";
        job.created_at_ms = now_unix_ms();
        job.session_epoch = epoch;
        (*app_->query_jobs->lock())[id] = std::make_shared<QueryExecutionJob>(job);
        return job;
    }

    // Members are destroyed in reverse order, so the directory outlives the knowledge base opened
    // inside it.
    testing::TempDir dir_;
    std::shared_ptr<KnowledgeBase> kb_;
    std::shared_ptr<AppState> app_ = AppState::create();
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
};

TEST_F(QueryJobs, CompletedJobCarriesItsResultAuditAndCheckpoints) {
    set_active_engine(*app_, engine_);
    // The epoch is read after the installation, which raises it. The line breaks and the tab in
    // the SQL are there for the audit check at the end, where the preview has each run of white
    // space reduced to one blank.
    auto job = enqueue_query_execution_job(app_, "SELECT\n  a\n\tFROM t", app_->session->snapshot().epoch);
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(job->status, "queued");
    EXPECT_TRUE(job->job_id.starts_with("qjob_"));
    auto done = wait_final(job->job_id);
    EXPECT_EQ(done.status, "completed");
    EXPECT_EQ((*done.result)["row_count"], 3);
    EXPECT_FALSE(done.result_truncated);
    EXPECT_TRUE(done.execution_ms && done.queue_wait_ms && done.total_duration_ms);
    EXPECT_EQ(checkpoint_names(done.job_id), (std::vector<std::string>{"finished", "status_transition", "submitted"}));
    auto audit = list_query_job_audit(*kb_, 10).value();
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].status, "completed");
    EXPECT_EQ(audit[0].sql_preview, "SELECT a FROM t");
}

TEST_F(QueryJobs, StaleEpochIsRefusedAndMakesNoJob) {
    // Two installations bring the epoch to 2, so a client that still holds 1 is one behind. The
    // refusal comes before a record is made, hence the empty map.
    set_active_engine(*app_, engine_);
    set_active_engine(*app_, engine_);
    auto job = enqueue_query_execution_job(app_, "SELECT 1", 1);
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error().message(),
              "Stale analytical session (client epoch 1, current 2). Reconnect or refresh the data source.");
    EXPECT_TRUE(app_->query_jobs->snapshot().empty());
}

TEST_F(QueryJobs, IdentifiersCountUpWithinTheProcess) {
    // Passing no epoch skips the staleness check. The jobs are accepted without an engine too,
    // because that is found out when they run.
    auto a = enqueue_query_execution_job(app_, "SELECT 1", std::nullopt).value();
    auto b = enqueue_query_execution_job(app_, "SELECT 1", std::nullopt).value();
    // The counter is the part of the id after its last underscore.
    auto seq = [](const std::string& id) { return std::stoull(id.substr(id.rfind('_') + 1)); };
    EXPECT_EQ(seq(b.job_id), seq(a.job_id) + 1);
    wait_final(a.job_id);
    wait_final(b.job_id);
}

TEST_F(QueryJobs, WithoutEngineTheJobFailsNotRetryable) {
    // Enqueueing succeeds here; the missing engine is reported through the job record, not through
    // the call's own error.
    auto job = enqueue_query_execution_job(app_, "SELECT 1", std::nullopt).value();
    auto done = wait_final(job.job_id);
    EXPECT_EQ(done.status, "failed");
    EXPECT_EQ(done.error, "No engine configured. Please configure a directory first.");
    ASSERT_TRUE(done.error_info);
    EXPECT_EQ(done.error_info->code, "engine_not_configured");
    EXPECT_FALSE(done.error_info->retryable);
}

TEST_F(QueryJobs, EngineInstalledWhileQueuedFailsTheJobAsStale) {
    set_active_engine(*app_, engine_);
    // The job keeps the epoch of the first installation. The second one moves the session on
    // before the run starts, so the run has to compare the two when it begins and not rely on a
    // check made at submission.
    queued_by_hand("qjob_stale", app_->session->snapshot().epoch);
    set_active_engine(*app_, engine_);
    // Runs on this thread, so the record is final when the call returns and needs no polling.
    run_query_execution_job(app_, "qjob_stale");
    auto job = *get_query_execution_job(*app_, "qjob_stale");
    EXPECT_EQ(job.status, "failed");
    EXPECT_EQ(job.error_info->code, "stale_session");
    // The epoch check comes before the engine is asked, so no query started.
    EXPECT_EQ(engine_->started.load(), 0);
    EXPECT_EQ(checkpoint_names("qjob_stale"), (std::vector<std::string>{"failed_stale_session", "status_transition"}));
}

TEST_F(QueryJobs, CancelWhileQueuedEndsTheJobBeforeItRuns) {
    set_active_engine(*app_, engine_);
    queued_by_hand("qjob_q", app_->session->snapshot().epoch);
    // Nothing is executing yet, so the cancel sets the final status itself instead of stopping at
    // cancel_requested as it does for a running job.
    auto canceled = cancel_query_execution_job(*app_, "qjob_q");
    ASSERT_TRUE(canceled);
    EXPECT_EQ(canceled->status, "canceled");
    EXPECT_TRUE(canceled->cancel_requested);
    EXPECT_EQ(canceled->error_info->code, "query_canceled");
    // A cancel is not an error: the reason is given in error_info, and the error text stays empty.
    EXPECT_FALSE(canceled->error);
    // The run must notice that the job has already ended and leave both the record and the engine
    // alone.
    run_query_execution_job(app_, "qjob_q");
    EXPECT_EQ(get_query_execution_job(*app_, "qjob_q")->status, "canceled");
    EXPECT_EQ(engine_->started.load(), 0);
    EXPECT_FALSE(cancel_query_execution_job(*app_, "nope"));
}

TEST_F(QueryJobs, CancelWhileRunningInterruptsTheEngine) {
    // A held engine does not answer until it is released or interrupted, which keeps the job
    // running long enough to be cancelled.
    engine_->hold = true;
    set_active_engine(*app_, engine_);
    auto job = enqueue_query_execution_job(app_, "SELECT 1", std::nullopt).value();
    // Without this wait the cancel could find the job still queued and take the other path, which
    // ends it at once.
    ASSERT_TRUE(engine_->wait_started());
    auto requested = cancel_query_execution_job(*app_, job.job_id);
    ASSERT_TRUE(requested);
    // This is an intermediate status. The final one is written once the engine call has come back.
    EXPECT_EQ(requested->status, "cancel_requested");
    auto done = wait_final(job.job_id);
    EXPECT_EQ(done.status, "canceled");
    EXPECT_FALSE(done.result);
    EXPECT_FALSE(done.error);
    EXPECT_EQ(done.error_info->code, "query_canceled");
    // The query did start, so its run time is recorded although there is no result.
    EXPECT_TRUE(done.execution_ms);
    EXPECT_GE(engine_->cancels.load(), 1);
}

TEST_F(QueryJobs, CancelAfterTheEngineAnsweredStillDropsTheResult) {
    set_active_engine(*app_, engine_);
    queued_by_hand("qjob_late", app_->session->snapshot().epoch);
    // The run begins, then a cancel lands before the run ends: simulated by
    // marking the job while the engine is held.
    engine_->hold = true;
    // The run blocks while the engine is held, so it needs a thread of its own.
    std::thread run([&] { run_query_execution_job(app_, "qjob_late"); });
    ASSERT_TRUE(engine_->wait_started());
    // Setting the flag directly, rather than calling cancel, leaves the engine uninterrupted. It
    // answers normally after the release, and the run must look at the flag again before it stores
    // that answer.
    app_->query_jobs->lock()->at("qjob_late")->cancel_requested = true;
    engine_->release();
    run.join();
    auto job = *get_query_execution_job(*app_, "qjob_late");
    EXPECT_EQ(job.status, "canceled");
    EXPECT_FALSE(job.result);
}

TEST_F(QueryJobs, TimeOutFailsTheJobRetryable) {
    // Nobody releases the engine in this test, so the 1 ms limit is what ends the query. The
    // failure counts as retryable, unlike the one for a missing engine.
    engine_->hold = true;
    set_active_engine(*app_, engine_);
    // Set after the installation, whose schema read the time-out also bounds.
    testing::ScopedEnv timeout("KORVUDB_QUERY_TIMEOUT_MS", "1");
    auto job = enqueue_query_execution_job(app_, "SELECT 1", std::nullopt).value();
    auto done = wait_final(job.job_id);
    EXPECT_EQ(done.status, "failed");
    EXPECT_EQ(done.error, "Query timed out after 1ms. Refine the query or increase timeout.");
    EXPECT_TRUE(done.error_info->retryable);
}

TEST_F(QueryJobs, RowCapMarksTheResultTruncated) {
    // The prepared answer has three rows, so a cap of 2 cuts one off. The job still completes, and
    // the cut shows in the flag and the reason.
    testing::ScopedEnv cap("KORVUDB_QUERY_ROW_CAP", "2");
    set_active_engine(*app_, engine_);
    auto done = wait_final(enqueue_query_execution_job(app_, "SELECT a FROM t", std::nullopt).value().job_id);
    EXPECT_EQ(done.status, "completed");
    EXPECT_TRUE(done.result_truncated);
    EXPECT_EQ(done.truncation_reason, "Result truncated to 2 rows (cap 2 rows).");
    EXPECT_EQ((*done.result)["rows"].size(), 2u);
}

TEST_F(QueryJobs, RetryMakesANewJobMarkedUntilItCompletes) {
    // The error stays set on the engine, so the first job and its retry both fail.
    engine_->error = "Binder Error: no such column";
    set_active_engine(*app_, engine_);
    auto first = wait_final(enqueue_query_execution_job(app_, "SELECT nope", std::nullopt).value().job_id);
    EXPECT_EQ(first.status, "failed");
    auto retried = retry_query_execution_job(app_, first.job_id, std::nullopt);
    ASSERT_TRUE(retried);
    EXPECT_NE(retried->job_id, first.job_id);
    EXPECT_EQ(retried->sql, "SELECT nope");
    auto done = wait_final(retried->job_id);
    EXPECT_EQ(done.status, "failed");
    // A retry that has not completed keeps the id of its original in truncation_reason, so that
    // field does not always speak of truncation.
    EXPECT_EQ(done.truncation_reason, "retry_of:" + first.job_id);
    // Retries look the original up in the job map, where this id does not exist.
    auto missing = retry_query_execution_job(app_, "qjob_0_0", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Original job not found in active session; only in-session retries are supported right now.");
}

TEST_F(QueryJobs, WithoutKnowledgeBaseJobsStillRun) {
    *app_->kb->lock() = nullptr;
    set_active_engine(*app_, engine_);
    auto done = wait_final(enqueue_query_execution_job(app_, "SELECT 1", std::nullopt).value().job_id);
    EXPECT_EQ(done.status, "completed");
    // The fixture's own pointer is still open, so an empty list shows that the run wrote no audit
    // row.
    EXPECT_TRUE(list_query_job_audit(*kb_, 10).value().empty());
}

TEST_F(QueryJobs, OnlyTheNewestFinishedJobsKeepTheirResults) {
    *app_->kb->lock() = nullptr;  // hundreds of audit writes would only slow this down
    set_active_engine(*app_, engine_);
    const std::uint64_t epoch = app_->session->snapshot().epoch;
    // Five jobs more than may keep their results, so that five results have to go.
    const std::size_t n = kRetainedJobResults + 5;
    for (std::size_t i = 0; i < n; ++i) {
        auto id = "qjob_evict_" + std::to_string(i);
        queued_by_hand(id, epoch);
        // Running on this thread finishes the jobs one after another, in the order of i.
        run_query_execution_job(app_, id);
    }
    std::size_t with_result = 0;
    for (const auto& [id, job] : app_->query_jobs->snapshot()) {
        EXPECT_EQ(job->status, "completed");
        if (job->result) ++with_result;
    }
    // Eviction clears the result but keeps the status, so a job can be completed and have no
    // result; readers must allow for that.
    EXPECT_EQ(with_result, kRetainedJobResults);
    EXPECT_EQ(app_->query_jobs->snapshot().size(), n);  // the records themselves stay
}

TEST_F(QueryJobs, ListIsNewestFirstAndLimited) {
    for (int i = 0; i < 3; ++i) {
        auto job = queued_by_hand("qjob_list_" + std::to_string(i), 0);
        // Jobs made in a quick loop could share a millisecond. The fixed times 1000, 1001 and 1002
        // make the order certain, and the limit of 2 then drops the job from 1000.
        app_->query_jobs->lock()->at(job.job_id)->created_at_ms = 1000 + i;
    }
    auto listed = list_query_execution_jobs(*app_, 2);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].job_id, "qjob_list_2");
    EXPECT_EQ(listed[1].job_id, "qjob_list_1");
}

TEST_F(QueryJobs, CancelOfOneRunningQueryLeavesTheOtherAlone) {
    *app_->kb->lock() = nullptr;
    // One small table is enough for the engine to load; the long queries below generate their rows
    // with range and do not read it.
    dir_.write("t.csv", "a\n1\n");
    auto duck = LocalFilesEngine::create(dir_.path().string());
    ASSERT_TRUE(duck);
    ASSERT_TRUE((*duck)->load_tables());
    set_active_engine(*app_, *duck);
    auto status = [&](const std::string& id) { return get_query_execution_job(*app_, id)->status; };

    // The cross join has 200000000 x 200000000 = 4 x 10^16 pairs, far too many to finish during
    // the test, so only a cancel can end the query.
    auto a = enqueue_query_execution_job(
                 app_, "SELECT sum(a.range * b.range) FROM range(200000000) a, range(200000000) b", std::nullopt)
                 .value();
    ASSERT_TRUE(eventually([&] { return status(a.job_id) == "running"; }));
    // Queries run side by side: B runs next to A on a connection of its own.
    auto b = enqueue_query_execution_job(
                 app_, "CREATE TABLE late AS SELECT sum(a.range * b.range) AS x FROM range(200000000) a, range(200000000) b",
                 std::nullopt)
                 .value();
    ASSERT_TRUE(eventually([&] { return status(b.job_id) == "running"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let B reach the engine

    ASSERT_TRUE(cancel_query_execution_job(*app_, b.job_id));
    auto b_done = wait_final(b.job_id);
    EXPECT_EQ(b_done.status, "canceled");
    EXPECT_EQ(b_done.error_info->code, "query_canceled");
    // An interrupt that reached A would fail it at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A is still running after B's cancel, so the interrupt was confined to B's connection.
    EXPECT_EQ(status(a.job_id), "running");

    ASSERT_TRUE(cancel_query_execution_job(*app_, a.job_id));
    auto a_done = wait_final(a.job_id);
    EXPECT_EQ(a_done.status, "canceled");
    EXPECT_EQ(a_done.error_info->code, "query_canceled");

    // B was stopped, not finished later on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // B would have created the table late on completion, so its absence from the catalogue shows
    // that the statement was really stopped and not just reported as canceled.
    auto late = run_query_with_limits(*duck, "SELECT count(*) FROM duckdb_tables() WHERE table_name = 'late'");
    ASSERT_TRUE(late) << late.error().message;
    EXPECT_EQ(capped_result_json(*late)["rows"][0][0], 0);
}

TEST_F(QueryJobs, AThrowingEngineFailsTheJob) {
    auto throwing = std::make_shared<testing::ThrowingEngine>();
    set_active_engine(*app_, throwing);
    // Covers both a standard exception and a thrown value that is not one; the second needs a
    // catch-all handler. The job must reach a final status either way, or clients would poll it
    // for ever.
    for (bool non_standard : {false, true}) {
        throwing->throw_non_standard = non_standard;
        auto done = wait_final(enqueue_query_execution_job(app_, "SELECT 1", std::nullopt).value().job_id);
        EXPECT_EQ(done.status, "failed");
        ASSERT_TRUE(done.error_info);
        EXPECT_EQ(done.error_info->code, "query_execution_failed");
        EXPECT_EQ(done.error, done.error_info->message);
        EXPECT_TRUE(done.finished_at_ms);
    }
}

TEST_F(QueryJobs, ARunThatThrowsEndsItsJob) {
    const std::uint64_t epoch = app_->session->snapshot().epoch;
    struct Case {
        std::string id;
        std::string status;
        bool cancel_requested;
        std::string expected;
    };
    // Covers the three states in which an exception can find the record: running becomes failed, a
    // pending cancel wins over the failure, and a finished job keeps its status.
    const Case cases[] = {
        {"qjob_throw_running", "running", false, "failed"},
        {"qjob_throw_cancel", "cancel_requested", true, "canceled"},
        {"qjob_throw_done", "completed", false, "completed"},
    };
    for (const auto& c : cases) {
        queued_by_hand(c.id, epoch);
        {
            // The inner block releases the lock before fail_job_after_exception looks the job up
            // in the same map.
            auto jobs = app_->query_jobs->lock();
            auto& job = *jobs->at(c.id);
            job.status = c.status;
            job.cancel_requested = c.cancel_requested;
            // Gives the record a start time, as a job that was really running would have, since
            // the failed case expects a run time.
            job.started_at_ms = job.created_at_ms;
        }
        fail_job_after_exception(*app_, c.id, "map::at");
        auto job = *get_query_execution_job(*app_, c.id);
        EXPECT_EQ(job.status, c.expected) << c.id;
        if (c.expected == "failed") {
            EXPECT_EQ(job.error, "Internal error while running the query: map::at");
            EXPECT_EQ(job.error_info->code, "query_execution_failed");
            EXPECT_EQ(job.error_info->category, "engine");
            EXPECT_TRUE(job.finished_at_ms);
            EXPECT_TRUE(job.execution_ms);
        } else if (c.expected == "canceled") {
            EXPECT_EQ(job.error_info->code, "query_canceled");
        } else {
            // The test set the status to completed without a finish time, so a field that is still
            // empty shows that the call did not touch the finished record.
            EXPECT_FALSE(job.finished_at_ms);
        }
    }
    auto names = checkpoint_names("qjob_throw_running");
    // The exception path leaves the same "finished" checkpoint as an ordinary end, so the job's
    // history is closed too.
    EXPECT_NE(std::find(names.begin(), names.end(), "finished"), names.end());
}

}  // namespace
}  // namespace korvu
