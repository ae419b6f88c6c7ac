// Pipeline runs in the store: leases with the stale-holder takeover, the run
// row written with its lease, guarded status writes and the DQ report rows.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/memory/pipelines/runs.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using PipelineRuns = testing::KbTest;

// Builds a run in status queued, which counts as live. A run started with it therefore holds its
// lease until a test moves it to an ended status.
NewPipelineRun queued(const std::string& run_id, const std::string& pipeline_id = "p1") {
    return NewPipelineRun{run_id, pipeline_id, "execute", "queued", "{}", std::nullopt, "rt_local_stub"};
}

TEST_F(PipelineRuns, LeaseHolderDecidesWhetherTheKeyIsTaken) {
    struct Case {
        const char* holder_status;  // nullptr: the holder has no run row
        bool taken_over;
    };
    // A holder with an ended status or without a run row loses the key. Anything else keeps it,
    // also "RUNNING" in capitals, since only the exact ended words release a lease.
    const Case cases[] = {{"queued", false},    {"running", false},   {"succeeded", true}, {"failed", true},
                          {"blocked", true},    {"cancelled", true},  {"dry_run_ok", true}, {"completed", true},
                          {"stub_completed", true}, {"RUNNING", false}, {nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder_status ? c.holder_status : "<no row>");
        exec("DELETE FROM pipeline_run_leases; DELETE FROM pipeline_runs");
        // The lease is written with raw SQL, which allows the case of a holder that has no run row
        // at all.
        exec("INSERT INTO pipeline_run_leases (lease_key, run_id, pipeline_id) VALUES ('k', 'old', 'p0')");
        if (c.holder_status)
            exec(std::string("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json) "
                             "VALUES ('old', 'p0', 'execute', '") + c.holder_status + "', '{}')");
        auto r = acquire_pipeline_run_lease(*kb, "k", "new", "p1");
        if (c.taken_over) {
            ASSERT_TRUE(r) << r.error().message();
            // A takeover has to replace both the run and the pipeline in the lease; a half-updated
            // row would read "new/p0".
            EXPECT_EQ(text("SELECT run_id || '/' || pipeline_id FROM pipeline_run_leases WHERE lease_key = 'k'"),
                      "new/p1");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), "ConcurrentPipelineConflict: active run holds lease for k");
            // A refused attempt leaves the holder's lease as it was.
            EXPECT_EQ(text("SELECT run_id FROM pipeline_run_leases WHERE lease_key = 'k'"), "old");
        }
    }
}

TEST_F(PipelineRuns, FreeKeyIsTakenAndReleaseOfMissingKeySucceeds) {
    ASSERT_TRUE(acquire_pipeline_run_lease(*kb, "_none|curated|_no_sink", "r1", "p1"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_leases"), 1);
    // Releasing is safe to repeat: the key that was never held gives success as well, so a caller
    // need not know whether the lease still exists.
    EXPECT_TRUE(release_pipeline_run_lease(*kb, "_none|curated|_no_sink"));
    EXPECT_TRUE(release_pipeline_run_lease(*kb, "never-held"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_leases"), 0);
}

// Sixteen starts race on one key: the lease and the run row are one write, so
// none of them can see the winner's lease before its row and take it over.
TEST_F(PipelineRuns, ParallelStartsOnOneKeyYieldOneRun) {
    constexpr int kStarts = 16;
    std::atomic<int> won{0};
    // One slot per thread, sized before the threads start. Each thread writes only its own slot,
    // so no lock is needed, and the vector has to keep its size while they run.
    std::vector<std::string> errors(kStarts);
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarts; ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value because the loop variable changes while the threads
            // run. Run and pipeline ids differ per thread, so only the shared key can cause a
            // conflict.
            auto r = insert_pipeline_run_under_lease(*kb, "shared", queued("r" + std::to_string(i), "p" + std::to_string(i)));
            if (r)
                ++won;
            else
                errors[i] = r.error().message();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_runs"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_leases"), 1);
    // One row in each table is not enough: the lease also has to name the run that was stored.
    EXPECT_EQ(text("SELECT run_id FROM pipeline_run_leases"), text("SELECT run_id FROM pipeline_runs"));
    // The winner's slot stays empty. The others must all hold the conflict message, so a different
    // failure, such as a locked database, would show here.
    for (const auto& e : errors)
        if (!e.empty()) EXPECT_EQ(e, "ConcurrentPipelineConflict: active run holds lease for shared");
}

TEST_F(PipelineRuns, RefusedLeaseWritesNoRunRow) {
    ASSERT_TRUE(insert_pipeline_run_under_lease(*kb, "k", queued("r1")));
    // r1 is still queued, so the key is taken, and the refusal must also keep the run row of r2
    // out.
    auto second = insert_pipeline_run_under_lease(*kb, "k", queued("r2"));
    ASSERT_FALSE(second);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_runs WHERE run_id = 'r2'"), 0);
    // A failed row insert (duplicate run id) rolls the lease back too.
    ASSERT_TRUE(set_pipeline_run_status(*kb, "r1", "succeeded"));
    // The key k2 is free, so the lease itself could be granted and the failure comes from the run
    // id, which already exists. A lease left behind on k2 would belong to a start that never
    // happened.
    auto dup = insert_pipeline_run_under_lease(*kb, "k2", queued("r1"));
    ASSERT_FALSE(dup);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_leases WHERE lease_key = 'k2'"), 0);
}

TEST_F(PipelineRuns, LiveStatusWritesLeaveEndedRunsAlone) {
    ASSERT_TRUE(insert_pipeline_run_under_lease(*kb, "k", queued("r1")));
    // The guarded writes return whether they changed the run: true while it is live, false once it
    // has ended. A false is a normal answer and not an error.
    EXPECT_EQ(mark_pipeline_run_running(*kb, "r1", "local:r1"), true);
    ASSERT_TRUE(set_pipeline_run_status(*kb, "r1", "cancelled"));
    // The run was cancelled before its result arrived. The late result must change neither the
    // status nor the summary, which is why the row still shows cancelled and "{}" below.
    EXPECT_EQ(finish_live_pipeline_run(*kb, "r1", "succeeded", "{\"x\":1}", std::nullopt), false);
    EXPECT_EQ(set_live_pipeline_run_status(*kb, "r1", "failed"), false);
    auto row = get_pipeline_run(*kb, "r1");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, "cancelled");
    EXPECT_EQ((*row)->summary_json, "{}");
    // The job id set while the run was live is kept after the cancellation.
    EXPECT_EQ((*row)->external_job_id, "local:r1");
    EXPECT_FALSE((*row)->last_polled_at);
    auto missing = get_pipeline_run(*kb, "nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST_F(PipelineRuns, ReportsReadBackInWrittenOrderWithBlockingIds) {
    // The rules are written in the order b, a, c, so a listing sorted by rule id would fail the
    // checks below.
    ASSERT_TRUE(insert_dq_run_report(*kb, {"r1", "b_rule", false, "{}", true, 3, 0}));
    ASSERT_TRUE(insert_dq_run_report(*kb, {"r1", "a_rule", true, "{}", false, std::nullopt, std::nullopt}));
    ASSERT_TRUE(insert_dq_run_report(*kb, {"r1", "c_rule", false, "{}", true, 1, 1}));
    ASSERT_TRUE(insert_dq_run_report(*kb, {"r2", "x", false, "{}", true, 1, 1}));
    auto rows = dq_run_reports_for_run(*kb, "r1");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].rule_id, "b_rule");
    EXPECT_EQ((*rows)[1].passed, 1);
    // Only b_rule and c_rule are listed: a_rule passed, and the failed report of r2 belongs to
    // another run.
    EXPECT_EQ(blocking_dq_rule_ids(*kb, "r1"), (std::vector<std::string>{"b_rule", "c_rule"}));
    // The reports name no quarantine_uri; COALESCE turns the stored NULL into a text that can be
    // compared.
    EXPECT_EQ(text("SELECT COALESCE(quarantine_uri, 'null') FROM dq_run_reports LIMIT 1"), "null");
    ASSERT_TRUE(delete_dq_run_reports(*kb, "r1"));
    // The report of r2 is the one left, so the delete is limited to the given run.
    EXPECT_EQ(count("SELECT COUNT(*) FROM dq_run_reports"), 1);
}

TEST_F(PipelineRuns, SchedulerCountsReadStatusAndWindow) {
    exec("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json, created_at) VALUES "
         "('a', 'p', 'execute', 'succeeded', '{}', '2024-05-01 12:00:00'),"
         "('b', 'p', 'execute', 'failed', '{}', '2024-05-01 13:00:00'),"
         "('c', 'p', 'execute', 'queued', '{}', '2024-05-01 13:00:00'),"
         "('d', 'q', 'execute', 'running', '{}', '2024-05-01 13:00:00')");
    // The start of the window is inclusive: run a at 12:00:00 counts from 12:00:00 but not from
    // 12:00:01. Without a start time there is no lower bound. The failed run b at 13:00 is not
    // counted, although it lies inside the window.
    EXPECT_EQ(count_succeeded_runs_since(*kb, "p", std::string("2024-05-01 12:00:00")), 1);
    EXPECT_EQ(count_succeeded_runs_since(*kb, "p", std::string("2024-05-01 12:00:01")), 0);
    EXPECT_EQ(count_succeeded_runs_since(*kb, "p", std::nullopt), 1);
    // Pipeline p has a succeeded, a failed and a queued run, and only the queued one is active.
    // The running one belongs to q.
    EXPECT_EQ(count_active_pipeline_runs(*kb, "p"), 1);
    EXPECT_EQ(count_active_pipeline_runs(*kb, "q"), 1);
}

}  // namespace
}  // namespace korvu
