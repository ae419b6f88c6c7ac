// Runs through the commands: a remote run on a scripted service (submission
// and its event, polls, cancels the service took or refused), a local run on
// DuckDB over a CSV, and lists that answer while a local run executes.
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/execution/active_engine.hpp"
#include "query_engine/local_files.hpp"
#include "tests/commands/handlers_pipelines/fixture.hpp"
#include "tests/commands/handlers_pipelines/scripted_backend.hpp"

namespace korvu::pipeline_commands {
namespace {

// Adds a short way to store a one-node spec, a Glue target and a local engine. The scripted
// backend is installed for the kind aws_glue, so a run submitted to rt_glue gets its job id,
// states and stop result from what the test has set on backend, while a run on rt_local_stub
// executes on the engine from with_engine.
class PipelineRunsThroughCommands : public PipelineCommands {
protected:
    // The SQL goes through Json's dump, which quotes and escapes it. The target is pasted in as it
    // stands and must not contain quotes or backslashes. Specs with the same target share a lease,
    // so a test that wants independent runs has to pass different ones.
    void spec(const std::string& id, const std::string& sql, const std::string& target = "sales") {
        value("upsert_pipeline_spec",
              {{"pipelineId", id},
               {"name", "Pipeline " + id},
               {"specJson", R"({"version":2,"target_dataset_id":")" + target + R"(","nodes":[{"id":"a","sql":)" +
                                Json(sql).dump() + R"(}],"edges":[]})"}});
    }
    // An upsert, so it can be called again to bring the row back under the same id after a delete.
    void glue_target() {
        value("upsert_run_target", {{"runTargetId", "rt_glue"}, {"kind", "aws_glue"}, {"name", "Glue"},
                                    {"configJson", R"({"region":"eu-west-1","job_name":"j"})"}});
    }
    std::string status(const std::string& run_id) {
        return text("SELECT status FROM pipeline_runs WHERE run_id = '" + run_id + "'");
    }
    // Counts the leases of all runs, not of one run or pipeline.
    std::int64_t leases() { return count("SELECT COUNT(*) FROM pipeline_run_leases"); }
    void with_engine() {
        std::ofstream csv(data.path() / "events.csv");
        csv << "id,amount\n1,2\n2,4\n";
        // Closed before the engine is created, so that both rows are in the file when the tables
        // are loaded.
        csv.close();
        auto e = LocalFilesEngine::create(data.path().string());
        ASSERT_TRUE(e) << e.error().message();
        // Makes events.csv available as the table events, which the local run's SQL names. The
        // engine becomes the active one only after that.
        ASSERT_TRUE((*e)->load_tables());
        set_active_engine(*core_->app, *e);
    }

    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    // Must stay below backend, which its initialiser reads: members are initialised in the order
    // they are declared.
    BackendInstall install{"aws_glue", backend};
    testing::TempDir data;
};

TEST_F(PipelineRunsThroughCommands, RemoteRunIsAnnouncedPolledToItsEndAndThenNotCancelled) {
    open_kb();
    spec("p", "SELECT 1 AS x");
    glue_target();
    auto sub = value("submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", "rt_glue"}});
    EXPECT_EQ(keys_of(sub), (std::vector<std::string>{"run_id", "status", "pipeline_id", "external_job_id"}));
    EXPECT_EQ(sub["status"], "running");
    EXPECT_EQ(sub["external_job_id"], "jr_1");
    const std::string run = sub["run_id"];
    auto seen = events();
    ASSERT_EQ(seen.size(), 1u);
    // The event goes out at submission whatever the name suggests: for a remote run it carries the
    // status running, and its end, seen later by a poll, sends no second one.
    EXPECT_EQ(seen[0].first, "pipeline:run_completed");
    EXPECT_EQ(keys_of(seen[0].second), (std::vector<std::string>{"run_id", "pipeline_id", "status"}));
    EXPECT_EQ(seen[0].second["run_id"], run);
    EXPECT_EQ(seen[0].second["status"], "running");

    // One state is used up per poll, so the first poll sees the job running and the second sees it
    // succeeded.
    backend->states = {{RemoteRunState::Kind::running, ""}, {RemoteRunState::Kind::succeeded, ""}};
    auto first = value("poll_pipeline_run", {{"runId", run}});
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"run_id", "pipeline_id", "mode", "status", "summary_json",
                                                        "quarantine_partition", "created_at", "run_target_id",
                                                        "external_job_id", "last_polled_at"}));
    EXPECT_EQ(first["status"], "running");
    EXPECT_EQ(value("poll_pipeline_run", {{"runId", run}})["status"], "succeeded");
    // The poll that saw the job end also released the lease.
    EXPECT_EQ(leases(), 0);
    // A terminal run is answered as stored, with a fresh poll stamp, and is not cancelled.
    auto third = value("poll_pipeline_run", {{"runId", run}});
    EXPECT_EQ(third["status"], "succeeded");
    EXPECT_TRUE(third["last_polled_at"].is_string());
    // False and not an error: there was nothing left to stop. The zero stops below show that the
    // service was not even asked.
    EXPECT_EQ(value("cancel_pipeline_run", {{"runId", run}}), false);
    EXPECT_EQ(backend->stops, 0);
    EXPECT_EQ(events().size(), 1u);  // polls send nothing
}

// The fault: a cancel answered true and freed the lease while the remote job
// it could not stop might still write the target.
TEST_F(PipelineRunsThroughCommands, CancelIsTrueOnlyOnceTheServiceTookTheStop) {
    open_kb();
    spec("p", "SELECT 1 AS x");
    glue_target();
    const std::string run = value("submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", "rt_glue"}})["run_id"];
    // The service refuses the stop, so the remote job may go on writing. The cancel must then be
    // an error, and the run must keep both its status and its lease.
    backend->stop_result = fail("AccessDeniedException: not allowed to stop");
    const std::string refused = error("cancel_pipeline_run", {{"runId", run}});
    EXPECT_TRUE(refused.starts_with("Remote stop failed: AccessDeniedException: not allowed to stop; ")) << refused;
    EXPECT_EQ(status(run), "running");
    EXPECT_EQ(leases(), 1);
    // Nothing else can start on the held lease meanwhile.
    EXPECT_TRUE(error("submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", "rt_glue"}})
                    .starts_with("ConcurrentPipelineConflict: "));

    // An empty result means that the stop was taken. Only now may the cancel mark the run
    // cancelled and give up the lease.
    backend->stop_result = {};
    EXPECT_EQ(value("cancel_pipeline_run", {{"runId", run}}), true);
    EXPECT_EQ(status(run), "cancelled");
    EXPECT_EQ(leases(), 0);
    EXPECT_EQ(value("poll_pipeline_run", {{"runId", run}})["status"], "cancelled");
    // A second cancel and the cancel of an unknown run answer alike, with false and no error text.
    EXPECT_EQ(value("cancel_pipeline_run", {{"runId", run}}), false);
    EXPECT_EQ(value("cancel_pipeline_run", {{"runId", "no such run"}}), false);
}

// The fault: once its target row was deleted a remote run could be neither
// stopped nor polled, so it kept its lease for ever. With nothing left to ask,
// the cancel ends it and says which target was missing.
TEST_F(PipelineRunsThroughCommands, CancelEndsARunWhoseTargetRowIsGone) {
    open_kb();
    spec("p", "SELECT 1 AS x");
    glue_target();
    const std::string run = value("submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", "rt_glue"}})["run_id"];
    value("delete_run_target", {{"runTargetId", "rt_glue"}});
    // The poll fails without changing the run, so deleting the target does not by itself end it or
    // release its lease.
    EXPECT_EQ(error("poll_pipeline_run", {{"runId", run}}), "run target row missing");
    EXPECT_EQ(status(run), "running");

    EXPECT_EQ(value("cancel_pipeline_run", {{"runId", run}}), true);
    // No stop was sent: the run is ended in the knowledge base alone, and the warn line checked
    // below is what records it.
    EXPECT_EQ(backend->stops, 0);
    EXPECT_EQ(status(run), "cancelled");
    EXPECT_EQ(leases(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_logs WHERE run_id = '" + run +
                    "' AND level = 'warn' AND message LIKE '%rt_glue%'"),
              1);
    EXPECT_EQ(value("poll_pipeline_run", {{"runId", run}})["status"], "cancelled");
    // The target's lease is free again for a new target of the same id.
    glue_target();
    // Gives the new job an id of its own, distinct from that of the ended run.
    backend->job_id = std::string("jr_2");
    EXPECT_EQ(value("submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", "rt_glue"}})["status"], "running");
}

// Runs that write nothing in common must not wait on each other; runs that
// write the same dataset or sink still do.
TEST_F(PipelineRunsThroughCommands, OnlyRunsSharingWhatTheyWriteShareALease) {
    open_kb();
    glue_target();
    // The two specs are JSON members with a trailing comma, spliced in behind the version. The
    // word "sink" is no JSON but a marker, which picks the nodes with a sink_uri and adds no
    // member.
    struct Case {
        const char* name;
        const char* first_spec;
        const char* second_spec;
        bool conflict;
    };
    const char* nodes = R"("nodes":[{"id":"a","sql":"SELECT 1 AS x"}],"edges":[])";
    const char* sink_nodes = R"("nodes":[{"id":"a","sql":"SELECT 1 AS x","sink_uri":"s3://b/out"}],"edges":[])";
    // A layer in common is not enough for a conflict, but a sink in common is, even without a
    // target. The last case differs only in the blanks around orders and still conflicts, so
    // target ids are compared trimmed.
    const Case cases[] = {
        {"no target, no sink", "", "", false},
        {"no target, no sink, one layer", R"("target_layer":"raw",)", R"("target_layer":"raw",)", false},
        {"no target, one sink", "sink", "sink", true},
        {"one target", R"("target_dataset_id":"orders",)", R"("target_dataset_id":" orders ",)", true},
    };
    // Counts on across the cases, so the four of them use q1 to q8 and no pipeline is submitted
    // under a spec from an earlier case.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ids;
        for (const char* extra : {c.first_spec, c.second_spec}) {
            const std::string id = "q" + std::to_string(++n);
            const bool sink = std::string(extra) == "sink";
            value("upsert_pipeline_spec",
                  {{"pipelineId", id},
                   {"name", id},
                   {"specJson", std::string(R"({"version":2,)") + (sink ? "" : extra) + (sink ? sink_nodes : nodes) +
                                    "}"}});
            ids.push_back(id);
        }
        const std::string first =
            value("submit_pipeline_run", {{"pipelineId", ids[0]}, {"runTargetId", "rt_glue"}})["run_id"];
        if (c.conflict) {
            EXPECT_TRUE(error("submit_pipeline_run", {{"pipelineId", ids[1]}, {"runTargetId", "rt_glue"}})
                            .starts_with("ConcurrentPipelineConflict: active run holds lease for "));
        } else {
            EXPECT_EQ(value("submit_pipeline_run", {{"pipelineId", ids[1]}, {"runTargetId", "rt_glue"}})["status"],
                      "running");
        }
        // The first run ends; its lease no longer blocks the second.
        EXPECT_EQ(value("cancel_pipeline_run", {{"runId", first}}), true);
        // Without a conflict the second run has already started above, so only the refused one is
        // submitted again.
        if (c.conflict)
            EXPECT_EQ(value("submit_pipeline_run", {{"pipelineId", ids[1]}, {"runTargetId", "rt_glue"}})["status"],
                      "running");
    }
    // The key joins target, layer and sink with "|". q2 names no target, so its own pipeline id
    // stands in that place and keeps it apart from q1, whose spec is otherwise the same; the layer
    // falls back to curated. The lease is still there because each case cancels only its first
    // run.
    EXPECT_EQ(text("SELECT lease_key FROM pipeline_run_leases WHERE pipeline_id = 'q2'"), "_none:q2|curated|_no_sink");
}

TEST_F(PipelineRunsThroughCommands, RefusedStartsAnswerTheirTextAndSendNoEvent) {
    open_kb();
    spec("p", "SELECT 1 AS x");
    glue_target();
    // The pipeline is looked up before the target is checked: the empty target id here would
    // otherwise give the answer of the next line, where blanks count as empty.
    EXPECT_EQ(error("submit_pipeline_run", {{"pipelineId", "nope"}, {"runTargetId", ""}}), "pipeline not found");
    EXPECT_EQ(error("submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", "   "}}), "run_target_id is empty");
    EXPECT_EQ(error("submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", "rt_none"}}),
              "run target not found: rt_none");
    EXPECT_EQ(error("poll_pipeline_run", {{"runId", "nope"}}), "pipeline run not found");
    // This submit gets as far as the service, so unlike the refusals above it leaves a run behind.
    // That run must end as failed and release its lease, or the target would stay blocked.
    backend->job_id = fail("ThrottlingException: slow down");
    EXPECT_EQ(error("submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", "rt_glue"}}),
              "ThrottlingException: slow down");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_runs WHERE status = 'failed'"), 1);
    EXPECT_EQ(leases(), 0);
    EXPECT_TRUE(events().empty());
}

TEST_F(PipelineRunsThroughCommands, LocalRunEndsInTheSubmitAndIsListedWithItsLog) {
    open_kb();
    with_engine();
    spec("loc", "SELECT * FROM events");
    // A local run is finished when the submit returns, so the answer and the single event already
    // carry succeeded, and no poll is needed.
    auto sub = value("submit_pipeline_run", {{"pipelineId", "loc"}, {"runTargetId", "rt_local_stub"}});
    EXPECT_EQ(sub["status"], "succeeded");
    const std::string run = sub["run_id"];
    auto seen = events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, (Json{{"run_id", run}, {"pipeline_id", "loc"}, {"status", "succeeded"}}));
    EXPECT_EQ(keys_of(seen[0].second), (std::vector<std::string>{"run_id", "pipeline_id", "status"}));

    EXPECT_EQ(value("list_pipeline_runs", {{"pipelineId", "loc"}})[0]["run_id"], run);
    EXPECT_EQ(value("list_recent_pipeline_runs")[0]["run_id"], run);
    auto logs = value("list_pipeline_run_logs", {{"runId", run}});
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0]["seq"], 1);
    EXPECT_EQ(logs[0]["message"], "Run queued");
    EXPECT_EQ(value("get_ops_metrics")["total_runs"], 1);
}

// A local run takes as long as its steps; the other commands answer meanwhile
// and its cancel stops it.
TEST_F(PipelineRunsThroughCommands, ListsAnswerWhileALocalRunExecutes) {
    open_kb();
    with_engine();
    // The join has 200000000 * 200000000 = 4 * 10^16 pairs, and no sum of two values from 0
    // upwards is -1, so no match turns up. It is far too much work to finish during the test,
    // which leaves the cancel to end it.
    spec("long", "SELECT COUNT(*) FROM range(200000000) a, range(200000000) b WHERE a.range + b.range = -1");
    // Runs on its own thread because the submit returns only when the run is over. The raw call is
    // used so that the outcome can be checked on the test's thread.
    auto running = std::async(std::launch::async, [&] {
        return call("submit_pipeline_run", {{"pipelineId", "long"}, {"runTargetId", "rt_local_stub"}});
    });
    std::string run;
    // The submit has not answered yet, so the run's id is read from the log. Up to 1000 waits of
    // 10 ms give the step about 10 seconds to start, and waiting for this very line makes sure
    // that the cancel meets a running query and not a queued run.
    for (int i = 0; i < 1000 && run.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto id = text("SELECT run_id FROM pipeline_run_logs WHERE message = 'Step a: executing'");
        if (id != "<no row>") run = id;
    }
    ASSERT_FALSE(run.empty());
    auto recent = value("list_recent_pipeline_runs", {{"limit", 60}});
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0]["status"], "running");
    EXPECT_EQ(value("list_pipeline_specs", {{"limit", 200}}).size(), 1u);
    EXPECT_EQ(value("poll_pipeline_run", {{"runId", run}})["status"], "running");
    EXPECT_EQ(value("cancel_pipeline_run", {{"runId", run}}), true);
    // Returns once the cancel has stopped the query. A cancelled run is still a successful answer
    // to the submit, with the status cancelled in it.
    auto done = running.get();
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(Json::parse(done.text)["status"], "cancelled");
    // A single line shows that the step was not started again after the cancel.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_logs WHERE message = 'Step a: executing'"), 1);
}

}  // namespace
}  // namespace korvu::pipeline_commands
