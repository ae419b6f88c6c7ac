// A remote run through a scripted backend: submission, progress polls, the
// end of the job, and cancels whose stop the service took, refused or could
// not be sent.
#include <deque>
#include <string>
#include <vector>

#include "app/memory/pipelines/runs.hpp"
#include "app/pipelines/run_lifecycle.hpp"
#include "app/run_targets/backend.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Answers from public fields that a test may change at any time, since they are read only when the
// lifecycle calls in. Submission and stop repeat their answer on each call; states are used up.
class ScriptedBackend : public RunTargetBackend {
public:
    Result<std::string> job_id = std::string("jr_1");
    // One entry per poll, taken from the front.
    std::deque<RemoteRunState> states;
    // Success by default; a test puts an error here to have the stop refused.
    Result<void> stop_result{};
    int stops = 0;

    Result<std::string> submit(const RunTargetRow&, const RemoteJobRequest&) override { return job_id; }
    Result<RemoteRunState> state(const RunTargetRow&, std::string_view) override {
        // A poll beyond the script is an error, so a test notices when the service is asked once
        // too often.
        if (states.empty()) return fail("no state scripted");
        // Copied before pop_front, which destroys the element that front() refers to.
        auto s = states.front();
        states.pop_front();
        return s;
    }
    Result<void> stop(const RunTargetRow&, std::string_view) override {
        ++stops;
        return stop_result;
    }
};

class RemoteRuns : public testing::KbTest {
protected:
    void SetUp() override {
        KbTest::SetUp();
        // The registry and the fixture share one object, so what a test sets on backend after this
        // call still reaches the lifecycle.
        set_run_target_backend("aws_glue", backend);
        exec("INSERT INTO run_targets (run_target_id, kind, name) VALUES ('rt_glue', 'aws_glue', 'Glue')");
        exec(R"(INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES ('p', 'n', '{"version":2,"target_dataset_id":"t","nodes":[{"id":"a","sql":"SELECT 1"}],"edges":[]}'))");
    }
    void TearDown() override { set_run_target_backend("aws_glue", nullptr); }

    // ASSERT cannot be used in a function that returns a value, so a failed start is recorded by
    // EXPECT and gives an empty run id.
    std::string start() {
        auto sub = start_pipeline_run(*kb, "p", "rt_glue", nullptr);
        EXPECT_TRUE(sub) << sub.error().message();
        if (!sub) return "";
        EXPECT_EQ(sub->status, "running");
        EXPECT_EQ(sub->external_job_id, "jr_1");
        return sub->run_id;
    }
    std::string status(const std::string& run_id) {
        return text("SELECT status FROM pipeline_runs WHERE run_id = '" + run_id + "'");
    }
    std::string last_log(const std::string& run_id) {
        return text("SELECT level || ' ' || message FROM pipeline_run_logs WHERE run_id = '" + run_id +
                    "' ORDER BY seq DESC LIMIT 1");
    }
    std::int64_t leases() { return count("SELECT COUNT(*) FROM pipeline_run_leases"); }

    // gtest builds a new fixture for each test, so scripted states and the stop count start
    // afresh.
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
};

TEST_F(RemoteRuns, PollsReportProgressThenFinaliseAndPublish) {
    const auto run = start();
    EXPECT_EQ(last_log(run), "info Glue StartJobRun ok (job_run_id=jr_1)");
    EXPECT_EQ(leases(), 1);
    // Can be set after the start, because submission uses up no state.
    backend->states = {{RemoteRunState::Kind::running, ""}, {RemoteRunState::Kind::succeeded, ""}};
    auto first = poll_pipeline_run_state(*kb, run, nullptr);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->status, "running");
    EXPECT_EQ(last_log(run), "info Glue job still running");
    auto second = poll_pipeline_run_state(*kb, run, nullptr);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, "succeeded");
    // The publish step logs after the job's end, so its warning is the last line. Skipping it does
    // not change the succeeded status.
    EXPECT_EQ(last_log(run), "warn Post-run publish skipped: lakehouse publishing is not available yet");
    EXPECT_EQ(leases(), 0);
    // A terminal run is answered unchanged, without asking the service.
    auto third = poll_pipeline_run_state(*kb, run, nullptr);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, "succeeded");
}

TEST_F(RemoteRuns, FailedJobCarriesItsMessage) {
    const auto run = start();
    backend->states = {{RemoteRunState::Kind::failed, "quota exceeded"}};
    // The poll itself succeeds; the job's failure is found in the run's status.
    ASSERT_TRUE(poll_pipeline_run_state(*kb, run, nullptr));
    EXPECT_EQ(status(run), "failed");
    EXPECT_EQ(text("SELECT detail_json FROM pipeline_run_logs WHERE message = 'Glue job failed: quota exceeded'"),
              R"({"error":"quota exceeded"})");
    EXPECT_EQ(leases(), 0);
}

TEST_F(RemoteRuns, SubmissionWithoutJobIdFailsTheRun) {
    // An empty string is still a successful Result: the service took the job but named none.
    // Nothing could be polled or stopped without an id, so the run must fail and free its lease.
    backend->job_id = std::string();
    auto sub = start_pipeline_run(*kb, "p", "rt_glue", nullptr);
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error().message(), "Glue returned no job id");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_runs WHERE status = 'failed'"), 1);
    EXPECT_EQ(leases(), 0);
}

TEST_F(RemoteRuns, CancelTakenByTheServiceEndsTheRun) {
    const auto run = start();
    auto r = cancel_pipeline_run_on_target(*kb, run);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
    // Exactly one stop reaches the service for one cancel.
    EXPECT_EQ(backend->stops, 1);
    EXPECT_EQ(status(run), "cancelled");
    EXPECT_EQ(last_log(run), "warn Run cancelled by user");
    EXPECT_EQ(leases(), 0);
}

// The fault: a cancel answered true and freed the lease while the job could
// still write the target.
TEST_F(RemoteRuns, CancelWithoutAStopKeepsTheRunAndItsLease) {
    backend->stop_result = fail("HTTP 500 from the service");
    const auto run = start();
    auto r = cancel_pipeline_run_on_target(*kb, run);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Remote stop failed: HTTP 500 from the service; the run is still running and keeps its lease — cancel "
              "again or poll it to its end");
    EXPECT_EQ(status(run), "running");
    EXPECT_EQ(leases(), 1);
    // The refused stop must also be in the run's log, not only in the error given to the caller.
    EXPECT_EQ(last_log(run).rfind("error Remote stop failed: ", 0), 0u);
}

// With its target row gone there is no service left to ask; a refusal here
// would keep the run and its lease for ever.
TEST_F(RemoteRuns, CancelOfARunWhoseTargetIsGoneEndsIt) {
    const auto run = start();
    // The backend stays registered, so the zero stops below come from the missing row and not from
    // a missing backend.
    exec("DELETE FROM run_targets WHERE run_target_id = 'rt_glue'");
    auto r = cancel_pipeline_run_on_target(*kb, run);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(backend->stops, 0);
    EXPECT_EQ(status(run), "cancelled");
    EXPECT_EQ(leases(), 0);
    EXPECT_EQ(last_log(run), "warn Run cancelled by user");
    // The cancel line checked above is the newest, so this notice was logged before it and tells
    // why no stop was sent.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_logs WHERE message = "
                    "'Run target rt_glue no longer exists: the remote job was not asked to stop'"),
              1);
}

TEST_F(RemoteRuns, KindWithoutBackendIsNotAvailable) {
    // Passing null takes out the backend that SetUp installed. The target row is still there, so
    // the error is about its kind.
    set_run_target_backend("aws_glue", nullptr);
    auto sub = start_pipeline_run(*kb, "p", "rt_glue", nullptr);
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error().message(), "aws_glue run targets are not available yet");
}

}  // namespace
}  // namespace korvu
