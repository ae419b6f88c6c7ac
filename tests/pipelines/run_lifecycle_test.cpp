// Local pipeline runs end to end on a temp knowledge base and a DuckDB
// folder: the run's log and trail, the DQ gate's outcomes, a failed
// submission, and a long step that a poll leaves alone and a cancel stops.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/memory/pipelines/runs.hpp"
#include "app/pipelines/run_lifecycle.hpp"
#include "common/json.hpp"
#include "query_engine/local_files.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Drives local pipeline runs by calling the lifecycle functions directly, without the command
// layer. Setup gives each test a fresh knowledge base and an engine over a folder with one events
// file. A test stores a spec and perhaps a rule, then starts, polls or cancels a run, and checks
// the returned status against the run row, its log, its lineage and its lease. Starting a run
// blocks until the run has ended, so the results can be read at once; the cancel test therefore
// starts its run on a second thread.
class LocalRuns : public testing::KbTest {
protected:
    // The base setup comes first because the helpers need its knowledge base. A fatal assertion
    // here makes the test framework skip the test body, so tests can use the engine unchecked.
    void SetUp() override {
        KbTest::SetUp();
        std::ofstream csv(data.path() / "events.csv");
        csv << "id,amount\n";
        // Ids 1 to 50 with amounts 2 to 100, which gives 50 rows for a full select and one row for
        // each aggregate.
        for (int i = 1; i <= 50; ++i) csv << i << "," << i * 2 << "\n";
        // Closing flushes the rows to disk before the engine loads the folder.
        csv.close();
        auto e = LocalFilesEngine::create(data.path().string());
        ASSERT_TRUE(e) << e.error().message();
        ASSERT_TRUE((*e)->load_tables());
        engine = *e;
    }

    // The spec is a bound parameter, so its quotes need no escaping.
    void pipeline(const std::string& id, const std::string& spec) {
        auto c = kb->connection();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute("INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES (?1, ?2, ?3)", id,
                                  "Name " + id, spec));
    }
    // The first parameter serves as both rule id and name.
    void rule(const std::string& id, const std::string& rule_json, const std::string& severity) {
        auto c = kb->connection();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute("INSERT INTO dq_rules (rule_id, name, rule_json, severity) VALUES (?1, ?1, ?2, ?3)",
                                  id, rule_json, severity));
    }
    // Joins level and message so that one comparison covers both, ordered by seq, the order of the
    // log. A failed query is reported and yields an empty list.
    std::vector<std::string> log_lines(const std::string& run_id) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        auto rows = (*c)->query<std::string>(
            "SELECT level || ' ' || message FROM pipeline_run_logs WHERE run_id = ?1 ORDER BY seq", run_id);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<std::string>{};
    }
    // The result can be an error or hold no row. Both are reported, and a default row is returned
    // so that callers can read its fields without a check.
    PipelineRunRow row(const std::string& run_id) {
        auto r = get_pipeline_run(*kb, run_id);
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : PipelineRunRow{};
    }

    // load feeds both total and top, so the graph has two levels with two steps on the second. top
    // has no kind, and it runs like the others.
    static std::string spec3(const std::string& target = "sales") {
        return R"({"version":2,"target_dataset_id":")" + target +
               R"(","nodes":[{"id":"load","kind":"sql","sql":"SELECT * FROM events"},)"
               R"({"id":"total","kind":"sql","sql":"SELECT SUM(amount) AS s FROM events"},)"
               R"({"id":"top","sql":"SELECT MAX(amount) AS m FROM events"}],)"
               R"("edges":[{"from":"load","to":"total"},{"from":"load","to":"top"}]})";
    }

    testing::TempDir data;
    std::shared_ptr<QueryEngine> engine;
};

// A complete successful run, checked against its log, its row, its lineage and its lease.
TEST_F(LocalRuns, ThreeNodeRunLogsLevelByLevelAndLeavesItsTrail) {
    pipeline("p3", spec3());
    // The blanks around the target id are trimmed: the row below holds the bare id.
    auto sub = start_pipeline_run(*kb, "p3", "  rt_local_stub ", engine);
    ASSERT_TRUE(sub) << sub.error().message();
    EXPECT_EQ(sub->status, "succeeded");
    EXPECT_EQ(sub->external_job_id, "local:" + sub->run_id);
    // The whole log is compared, so an added, lost or reordered line fails here. total comes
    // before top, as in the spec, though neither depends on the other. The skipped publish is a
    // warning after the run has already succeeded.
    EXPECT_EQ(log_lines(sub->run_id),
              (std::vector<std::string>{
                  "info Run queued", "info Local execution starting (in-process embedded SQL engine (auto))",
                  "info Step load: executing", "info Step load: ok (50 rows)", "info Step total: executing",
                  "info Step total: ok (1 rows)", "info Step top: executing", "info Step top: ok (1 rows)",
                  "info Run succeeded", "warn Post-run publish skipped: lakehouse publishing is not available yet"}));
    const auto r = row(sub->run_id);
    EXPECT_EQ(r.status, "succeeded");
    EXPECT_EQ(r.run_target_id, "rt_local_stub");
    const Json summary = Json::parse(r.summary_json);
    EXPECT_EQ(summary["steps_ok"], 3);
    EXPECT_EQ(summary["engine_connected"], true);
    EXPECT_TRUE(summary["duration_ms"].is_number());
    EXPECT_TRUE(summary["bytes_processed"].is_null());
    // The events form a chain, each naming the one before as its parent, and the first has none.
    // The ids differ in their last digit, 0 to 3, so sorting them as text gives the order of the
    // stages.
    EXPECT_EQ(text("SELECT group_concat(lineage_id || ':' || COALESCE(parent_lineage_id, '-') || ':' || stage, ' ') "
                   "FROM (SELECT * FROM lineage_events ORDER BY lineage_id)"),
              sub->run_id + "_ln0:-:pipeline_started " + sub->run_id + "_ln1:" + sub->run_id + "_ln0:ingest " +
                  sub->run_id + "_ln2:" + sub->run_id + "_ln1:transform " + sub->run_id + "_ln3:" + sub->run_id +
                  "_ln2:publish");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_leases"), 0);
    // The lease is free again: the next start runs.
    auto again = start_pipeline_run(*kb, "p3", "rt_local_stub", engine);
    ASSERT_TRUE(again) << again.error().message();
}

// One rule at a time against the same steps: a run is blocked when a blocking rule fails or cannot
// be evaluated, and a warning rule does not stop it.
TEST_F(LocalRuns, GateOutcomes) {
    struct Case {
        const char* name;
        const char* rule_json;
        const char* severity;
        const char* status;
        // Expected list of blocking rule ids as stored JSON text, or a marker for SQL NULL.
        const char* blocked;
    };
    // No step yields more than 50 rows, so a minimum of 99 fails and a minimum of 1 passes. The
    // upper-case severity shows that its case does not matter.
    const Case cases[] = {
        {"failing warning", R"({"mode":"checks","checks":[{"id":"c","expectation":"row_count_min","min_value":99}]})",
         "warning", "succeeded", "<null>"},
        {"failing BLOCK", R"({"mode":"checks","checks":[{"id":"c","expectation":"row_count_min","min_value":99}]})",
         "BLOCK", "blocked", "[\"gate\"]"},
        // The engine refuses the rule's query; the gate cannot tell and blocks.
        {"engine error", R"({"mode":"sql_assertion","assertion_sql":"SELECT no_such FROM {{data_sql}} d"})", "block",
         "blocked", "[\"gate\"]"},
        // The refused query happens inside the run's transaction; the run
        // still commits when no rule blocks.
        {"engine error on a warning rule", R"({"mode":"sql_assertion","assertion_sql":"SELECT no_such FROM {{data_sql}} d"})",
         "warning", "succeeded", "<null>"},
        {"refused file read", R"j({"mode":"sql_assertion","assertion_sql":"SELECT * FROM read_text('/etc/passwd')"})j",
         "block", "blocked", "[\"gate\"]"},
        {"passing block", R"({"mode":"checks","checks":[{"id":"c","expectation":"row_count_min","min_value":1}]})",
         "block", "succeeded", "<null>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's rule, which would otherwise take part in this run and clash
        // with the reused id.
        exec("DELETE FROM dq_rules");
        rule("gate", c.rule_json, c.severity);
        const std::string id = "pg" + std::to_string(n++);
        pipeline(id, spec3(id));
        auto sub = start_pipeline_run(*kb, id, "rt_local_stub", engine);
        ASSERT_TRUE(sub) << sub.error().message();
        EXPECT_EQ(sub->status, c.status);
        // Maps NULL to a marker, so a run with no blocking rule can be compared as text too.
        EXPECT_EQ(text("SELECT COALESCE(blocked_by_rule_ids, '<null>') FROM pipeline_runs WHERE run_id = '" +
                       sub->run_id + "'"),
                  c.blocked);
    }
}

// An engine that cannot hold a transaction across calls: what the run made
// is dropped again when it does not pass.
class NoTransactionEngine final : public QueryEngine {
public:
    // Wraps the fixture's engine instead of opening another, so tables made through the wrapper
    // can be inspected through the original.
    explicit NoTransactionEngine(std::shared_ptr<QueryEngine> inner) : inner_(std::move(inner)) {}
    Result<QueryResult> execute_query(std::string_view sql) override { return inner_->execute_query(sql); }
    Result<SchemaInfo> fetch_schema() override { return inner_->fetch_schema(); }
    std::optional<std::string_view> engine_kind_name() const override { return inner_->engine_kind_name(); }
    // Hands on the caller's token itself, so that a cancel still reaches the query in the inner
    // engine.
    Result<QueryResult> execute_query_cancellable(std::string_view sql, CancelToken& token) override {
        return inner_->execute_query_cancellable(sql, token);
    }
    Result<SchemaInfo> fetch_table_names_cancellable(CancelToken& token) override {
        return inner_->fetch_table_names_cancellable(token);
    }

private:
    std::shared_ptr<QueryEngine> inner_;
};

// kept exists before the run and Made does not, so the cleanup must tell replaced tables from new
// ones. Only the table names are compared: without a transaction the replaced contents are not
// checked.
TEST_F(LocalRuns, WithoutTransactionsABlockedRunDropsOnlyTheTablesItCreated) {
    ASSERT_TRUE(engine->execute_query("CREATE TABLE kept AS SELECT 1 AS v"));
    // All 50 amounts are above 0, so the assertion counts 50 and blocks. It spells the table made
    // while the step creates Made, which DuckDB treats as the same name.
    rule("gate", R"({"mode":"sql_assertion","assertion_sql":"SELECT COUNT(*) FROM made WHERE amount > 0"})", "block");
    pipeline("pn", R"({"version":2,"nodes":[{"id":"a","sql":"CREATE TABLE Made AS SELECT * FROM events"},)"
                   R"({"id":"b","sql":"CREATE OR REPLACE TABLE kept AS SELECT 2 AS v"}],)"
                   R"("edges":[{"from":"a","to":"b"}]})");
    auto plain = std::make_shared<NoTransactionEngine>(engine);
    auto sub = start_pipeline_run(*kb, "pn", "rt_local_stub", plain);
    ASSERT_TRUE(sub) << sub.error().message();
    EXPECT_EQ(sub->status, "blocked");
    // Sorted inside the aggregate, so the text is stable. The loaded events file does not appear
    // in this list.
    auto tables = engine->execute_query("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM duckdb_tables()");
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->rows[0][0], "kept");
    const auto lines = log_lines(sub->run_id);
    // Searches the log instead of using a fixed position, and expects the name as the step spelled
    // it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info Dropped Made: the run did not pass"), lines.end());
}

// A step that fails in the engine is not a failed start: the call returns a result whose status is
// failed.
TEST_F(LocalRuns, FailedStepEndsTheStepsAndTheRun) {
    pipeline("pf", R"({"version":2,"nodes":[{"id":"a","sql":"SELECT * FROM missing_table"},)"
                   R"({"id":"b","sql":"SELECT 1"}],"edges":[{"from":"a","to":"b"}]})");
    auto sub = start_pipeline_run(*kb, "pf", "rt_local_stub", engine);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->status, "failed");
    const auto lines = log_lines(sub->run_id);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "info Step a: executing");
    // Compares the prefix, because the engine's own error text follows it.
    EXPECT_EQ(lines[3].rfind("error Step a: failed — ", 0), 0u) << lines[3];
    EXPECT_EQ(lines.back(), "info Run failed");
    EXPECT_EQ(Json::parse(row(sub->run_id).summary_json)["steps_failed"], 1);
}

// A start that fails after taking its lease returns an error, yet leaves a failed run and a
// proposal behind. One that fails earlier leaves nothing.
TEST_F(LocalRuns, SubmissionFailureMarksFailedQueuesProposalAndFreesLease) {
    // The second kind differs from the local one in case alone and is refused, so kinds are
    // matched exactly.
    exec("INSERT INTO run_targets (run_target_id, kind, name) VALUES ('rt_glue', 'aws_glue', 'Glue'), "
         "('rt_odd', 'LOCAL_STUB', 'odd')");
    pipeline("pg", spec3());
    auto glue = start_pipeline_run(*kb, "pg", "rt_glue", engine);
    ASSERT_FALSE(glue);
    EXPECT_EQ(glue.error().message(), "aws_glue run targets are not available yet");
    // Same pipeline, same lease key: this start gets as far as the kind check because the first
    // failure gave its lease back.
    auto odd = start_pipeline_run(*kb, "pg", "rt_odd", engine);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message(), "unsupported run_target kind: LOCAL_STUB");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_runs WHERE status = 'failed'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_leases"), 0);
    // One proposal for each of the two failed runs.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_proposals WHERE request_id LIKE 'selfheal:%:runtime_failure'"), 2);
    // Failures before the lease write nothing.
    auto missing = start_pipeline_run(*kb, "nope", "rt_local_stub", engine);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "pipeline not found");
    auto blank = start_pipeline_run(*kb, "pg", "   ", engine);
    EXPECT_EQ(blank.error().message(), "run_target_id is empty");
    auto unknown = start_pipeline_run(*kb, "pg", " rt_x ", engine);
    EXPECT_EQ(unknown.error().message(), "run target not found: rt_x");
    // Still the 2 runs from above, so the missing pipeline, the blank target and the unknown
    // target added no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_runs"), 2);
}

// With a null engine the run supplies its own, which has no tables, so the step selects a
// constant. The log reads the same as with an engine passed in.
TEST_F(LocalRuns, WithoutActiveEngineRunsOnAnEmptyOne) {
    pipeline("pe", R"({"version":2,"nodes":[{"id":"a","sql":"SELECT 42 AS x"}],"edges":[]})");
    auto sub = start_pipeline_run(*kb, "pe", "rt_local_stub", nullptr);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->status, "succeeded");
    EXPECT_EQ(log_lines(sub->run_id)[1], "info Local execution starting (in-process embedded SQL engine (auto))");
    EXPECT_EQ(log_lines(sub->run_id)[3], "info Step a: ok (1 rows)");
}

// The fault: a poll of a local run still executing ran it a second time.
TEST_F(LocalRuns, LongStepInFlightIsNotRerunByPollAndStopsOnCancel) {
    // The join has 200000000 x 200000000 = 4e16 pairs, and a sum of two non-negative numbers
    // cannot be -1, so the step stays busy until it is cancelled.
    pipeline("pl", R"({"version":2,"nodes":[{"id":"big","sql":)"
                   R"("SELECT COUNT(*) FROM range(200000000) a, range(200000000) b WHERE a.range + b.range = -1"}],)"
                   R"("edges":[]})");
    // The start blocks until the run ends, so it needs its own thread. The async policy forces
    // one; a deferred call would not begin before get.
    auto running = std::async(std::launch::async, [&] { return start_pipeline_run(*kb, "pl", "rt_local_stub", engine); });
    std::string run_id;
    // Up to 500 waits of 10 ms, about 5 seconds. The run id has to come from the log, as the start
    // has not returned yet, and the executing line also proves that the step has begun.
    for (int i = 0; i < 500 && run_id.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto id = text("SELECT run_id FROM pipeline_run_logs WHERE message = 'Step big: executing'");
        if (id != "<no row>") run_id = id;
    }
    ASSERT_FALSE(run_id.empty());
    ASSERT_TRUE(pipeline_run_in_flight(run_id));
    // The poll must report the run as running and stamp the time, and the single executing line
    // shows that it did not start the step again.
    auto polled = poll_pipeline_run_state(*kb, run_id, engine);
    ASSERT_TRUE(polled) << polled.error().message();
    EXPECT_EQ(polled->status, "running");
    EXPECT_TRUE(polled->last_polled_at);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_logs WHERE message = 'Step big: executing'"), 1);

    auto cancelled = cancel_pipeline_run_on_target(*kb, run_id);
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(*cancelled);
    // The bounded wait turns a cancel that does not reach the query into a failed assertion before
    // get is called.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto sub = running.get();
    ASSERT_TRUE(sub) << sub.error().message();
    // To the starting thread a cancelled run is a normal result with its own status, not an error.
    EXPECT_EQ(sub->status, "cancelled");
    EXPECT_EQ(row(run_id).status, "cancelled");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_leases"), 0);
    // The run has already ended, so a second cancel answers false and is no error.
    EXPECT_EQ(cancel_pipeline_run_on_target(*kb, run_id), false);
}

TEST_F(LocalRuns, CancelOfRemoteJobWithoutStopKeepsRunAndLease) {
    // The row is made by hand: the summary names a remote target kind and the lease key, and the
    // external id stands for a job running elsewhere.
    exec("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json, external_job_id) VALUES "
         "('rr', 'p', 'execute', 'running', '{\"lease_key\":\"k\",\"run_target_kind\":\"aws_glue\"}', 'jr_1')");
    exec("INSERT INTO pipeline_run_leases (lease_key, run_id, pipeline_id) VALUES ('k', 'rr', 'p')");
    auto r = cancel_pipeline_run_on_target(*kb, "rr");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Remote stop failed: aws_glue run targets are not available yet; the run is still running and keeps "
              "its lease — cancel again or poll it to its end");
    // The remote job may still be writing. Ending the run here would free the lease and let a
    // second run start on the same target.
    EXPECT_EQ(row("rr").status, "running");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_leases WHERE run_id = 'rr'"), 1);
    EXPECT_EQ(text("SELECT level FROM pipeline_run_logs WHERE run_id = 'rr'"), "error");
}

// Unlike the run in flight above, this one is queued and nothing in the process executes it, so
// the poll itself runs it to the end.
TEST_F(LocalRuns, PollOfQueuedLocalRunExecutesIt) {
    pipeline("pq", spec3());
    // The lease key in the summary must match the lease row inserted next. Its first part is
    // sales, the default target of the spec.
    exec("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json) VALUES "
         "('q1', 'pq', 'execute', 'queued', '{\"lease_key\":\"sales|curated|_no_sink\",\"run_target_kind\":\"local_stub\"}')");
    exec("INSERT INTO pipeline_run_leases (lease_key, run_id, pipeline_id) VALUES ('sales|curated|_no_sink', 'q1', 'pq')");
    auto polled = poll_pipeline_run_state(*kb, "q1", engine);
    ASSERT_TRUE(polled) << polled.error().message();
    EXPECT_EQ(polled->status, "succeeded");
    // The closing line names the poll path, which tells this run from one finished by its start.
    EXPECT_EQ(log_lines("q1").back(), "info Run completed (poll path)");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_leases"), 0);
    auto missing = poll_pipeline_run_state(*kb, "nope", engine);
    EXPECT_EQ(missing.error().message(), "pipeline run not found");
}

}  // namespace
}  // namespace korvu

namespace korvu {
namespace {

// Two starts within one millisecond once shared a run id and the second failed.
TEST(PipelineRunIds, NeverRepeatWithinTheProcess) {
    // Starts empty, so the first id passes the comparison.
    std::string last;
    // A tight loop of 1000 calls puts many of them within the same millisecond, where an id built
    // from the clock alone would repeat.
    for (int i = 0; i < 1000; ++i) {
        auto id = new_pipeline_run_id("p1");
        ASSERT_EQ(id.rfind("pr_p1_", 0), 0u);
        // Compares neighbours, the pairs closest in time and so the likeliest to collide.
        ASSERT_NE(id, last);
        last = id;
    }
}

}  // namespace
}  // namespace korvu
