// The one-shot run and the scheduler tick through the dispatcher, on a temp
// knowledge base and a DuckDB folder.
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatch/events.hpp"
#include "app/execution/active_engine.hpp"
#include "query_engine/local_files.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Runs the pipeline commands through a real dispatcher and checks both their answers and the rows
// they leave behind. The constructor wires a command table, the shared app state and an event hub
// into the dispatcher, and a subscriber collects what the hub sends. A test first opens the
// knowledge base, then seeds specs, rules, runs or leases with plain SQL, and adds a DuckDB folder
// engine if its steps read files. It then calls a command by name with JSON arguments and reads
// the results back from the knowledge base, the engine or the collected events.
class PipelineRunCommands : public testsupport::CommandFixture {
protected:
    PipelineRunCommands() {
        auto t = std::make_shared<CommandTable>();
        register_all_commands(*t);
        Context ctx;
        ctx.app = app_;
        ctx.events = events;
        dispatcher_ = std::make_unique<Dispatcher>(t, ctx, runtime_);
        // The subscriber appends under the lock, so a test must take the same lock before it reads
        // the collected events.
        events->subscribe([this](const std::string& name, const Json& payload) {
            std::lock_guard l(mu);
            seen.push_back({name, payload});
        });
    }
    // Writes two rows and closes the stream before loading, since unflushed rows would be absent
    // from the file the engine reads. The engine then becomes the app's active one, which the
    // commands pick up.
    void with_engine() {
        std::ofstream csv(data.path() / "events.csv");
        csv << "id,amount\n1,2\n2,4\n";
        csv.close();
        auto e = LocalFilesEngine::create(data.path().string());
        ASSERT_TRUE(e);
        ASSERT_TRUE((*e)->load_tables());
        set_active_engine(*app_, *e);
    }
    // Both arguments are pasted unescaped into JSON inside an SQL literal, so they must hold no
    // quotes. The target becomes the first part of the lease key: target sales gives
    // sales|curated|_no_sink.
    void pipeline(const std::string& id, const std::string& target = "t") {
        exec("INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES ('" + id + "', 'n', '" +
             R"({"version":2,"target_dataset_id":")" + target +
             R"(","nodes":[{"id":"a","sql":"SELECT 1 AS x"}],"edges":[]})" + "')");
    }
    // The command takes its schedules as JSON text inside a string argument, hence the dump.
    Json tick(const Json& schedules) { return value("tick_pipeline_scheduler", {{"schedulesJson", schedules.dump()}}); }

    // Built by its initializer before the constructor body runs, which copies the pointer into the
    // dispatcher's context.
    std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
    std::mutex mu;
    std::vector<std::pair<std::string, Json>> seen;
    testing::TempDir data;
};

// An empty schedule list is answered even with no database open, while one entry is enough to need
// it. After the database opens, the cases cover input that fails to parse and an id that has no
// spec.
TEST_F(PipelineRunCommands, NoDatabaseAndBadInputWriteNothing) {
    EXPECT_EQ(tick(Json::array()), Json::array());
    EXPECT_EQ(error("tick_pipeline_scheduler", {{"schedulesJson", R"([{"pipelineId":"p","cron":"* * * * *"}])"}}),
              "Database not initialized");
    EXPECT_EQ(error("run_pipeline_phase3_stub", {{"pipelineId", "p"}, {"dryRun", false}}), "Database not initialized");
    open_kb();
    // Column 19 is the brace that closes the object: the parser can tell that cron is missing once
    // the object ends there.
    EXPECT_EQ(error("tick_pipeline_scheduler", {{"schedulesJson", R"([{"pipelineId":"p"}])"}}),
              "missing field `cron` at line 1 column 19");
    // The spec text breaks off inside its nodes array, so saving the draft fails and the run is
    // not reached.
    const std::string e = error("run_pipeline_phase3_stub",
                                {{"pipelineId", "p"}, {"dryRun", false}, {"specJson", R"({"version":2,"nodes":[)"}});
    // Searching backwards from position 0 can match at the start alone, so this tests a prefix and
    // leaves the parser's own wording open.
    EXPECT_EQ(e.rfind("failed to persist draft before run: ", 0), 0u) << e;
    // Counts cannot be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pipeline_specs") + scalar("SELECT COUNT(*) FROM pipeline_runs"), 0);
    EXPECT_EQ(error("run_pipeline_phase3_stub", {{"pipelineId", "nope"}, {"dryRun", true}}), "pipeline not found");
}

// Saving a draft over an existing spec and then running it for real. The events file has 2 rows,
// so the blocking rule's minimum of 1 passes and the run succeeds. The run target made of blanks
// does not stop it.
TEST_F(PipelineRunCommands, DraftSaveKeepsOwnerAndRealRunReportsDq) {
    open_kb();
    with_engine();
    exec("INSERT INTO pipeline_specs (pipeline_id, name, spec_json, owner) VALUES ('p1', 'old', '{}', 'ana')");
    exec(R"(INSERT INTO dq_rules (rule_id, name, rule_json, severity) VALUES ('r', 'r', '{"mode":"checks","checks":[{"id":"c","expectation":"row_count_min","min_value":1}]}', 'block'))");
    auto out = value("run_pipeline_phase3_stub",
                     {{"pipelineId", "p1"},
                      {"dryRun", false},
                      {"runTargetId", "   "},
                      {"specJson", R"({"version":2,"nodes":[{"id":"a","sql":"SELECT * FROM events"}],"edges":[]})"}});
    EXPECT_EQ(out["status"], "succeeded");
    EXPECT_EQ(out["dry_run"], false);
    ASSERT_EQ(out["dq_reports"].size(), 1u);
    EXPECT_EQ(out["dq_reports"][0]["passed"], 1);
    // The save keeps the owner ana, while the name changes from old to the pipeline id, as the
    // call gives no name.
    EXPECT_EQ(scalar<std::string>("SELECT owner || '/' || name FROM pipeline_specs"), "ana/p1");
}

// A dry run reports on at most 200 rules, ignores an unknown run target and leaves no lease. It
// still honours a lease that a running run holds on the same target.
TEST_F(PipelineRunCommands, DryRunUnderDefaultPolicyCapsRulesAndRespectsLiveLease) {
    open_kb();
    pipeline("pd", "sales");
    // 250 rules go past the cap of 200, so the report count below shows the cap and not the number
    // of rules.
    for (int i = 0; i < 250; ++i)
        exec("INSERT INTO dq_rules (rule_id, name, rule_json) VALUES ('r" + std::to_string(i) + "', 'n', '{\"checks\":[1,2]}')");
    auto out = value("run_pipeline_phase3_stub", {{"pipelineId", "pd"}, {"dryRun", true}, {"runTargetId", "bogus"}});
    EXPECT_EQ(out["status"], "dry_run_ok");
    EXPECT_EQ(out["dry_run"], true);
    EXPECT_EQ(out["dq_reports"].size(), 200u);
    // The details are JSON text within the report, so they are parsed a second time. The two
    // entries in checks are bare numbers, yet they count as 2 checks seen.
    EXPECT_EQ(Json::parse(out["dq_reports"][0]["details_json"].get<std::string>())["checks_seen"], 2);
    EXPECT_TRUE(out["dry_run_report"]["validation"]["valid"].get<bool>());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pipeline_run_leases"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM lineage_events"), 4);

    exec("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json) VALUES ('live', 'other', "
         "'execute', 'running', '{}')");
    // The lease belongs to another pipeline but has the key that pd's target yields, so the
    // conflict comes from the target and not from the pipeline id.
    exec("INSERT INTO pipeline_run_leases (lease_key, run_id, pipeline_id) VALUES ('sales|curated|_no_sink', 'live', 'other')");
    EXPECT_EQ(error("run_pipeline_phase3_stub", {{"pipelineId", "pd"}, {"dryRun", true}}),
              "ConcurrentPipelineConflict: active run holds lease for sales|curated|_no_sink");
    // The one row is from the first dry run; the refused one added none.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pipeline_runs WHERE mode = 'dry_run'"), 1);
}

// Each pipeline gets its own id as target, so their lease keys differ and one lease blocks one
// pipeline.
TEST_F(PipelineRunCommands, TickStartsOnlyDuePipelines) {
    open_kb();
    const char* ids[] = {"old_ok", "fresh_ok", "queued", "twice", "blocked_by_other", "failed_recent"};
    for (auto id : ids) pipeline(id, id);
    // For this cron a success holds a pipeline back for 60 minutes: 61 minutes ago is due, 59 is
    // not. A queued run blocks a new start even after 300 minutes, and a failure one minute ago
    // does not.
    exec("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json, created_at) VALUES "
         "('a', 'old_ok', 'execute', 'succeeded', '{}', datetime('now', '-61 minutes')),"
         "('b', 'fresh_ok', 'execute', 'succeeded', '{}', datetime('now', '-59 minutes')),"
         "('c', 'queued', 'execute', 'queued', '{}', datetime('now', '-300 minutes')),"
         "('d', 'failed_recent', 'execute', 'failed', '{}', datetime('now', '-1 minutes')),"
         "('e', 'someone', 'execute', 'running', '{}', datetime('now'))");
    exec("INSERT INTO pipeline_run_leases (lease_key, run_id, pipeline_id) VALUES "
         "('blocked_by_other|curated|_no_sink', 'e', 'someone')");
    Json schedules = Json::array();
    for (auto id : ids) schedules.push_back({{"pipelineId", id}, {"cron", "* * * * *"}, {"extra", 1}});
    // A second entry for the same pipeline must not start it again, nor may its unreadable cron
    // fail the tick.
    schedules.push_back({{"pipelineId", "twice"}, {"cron", "bad"}});
    // Started ids come back in schedule order. The pipeline whose lease is held elsewhere is
    // skipped without an error for the rest.
    EXPECT_EQ(tick(schedules), (Json{"old_ok", "twice", "failed_recent"}));
    std::lock_guard l(mu);
    // One completion event for each of the three started runs, already delivered when the tick
    // returns.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, "pipeline:run_completed");
    EXPECT_EQ(seen[0].second["pipeline_id"], "old_ok");
    EXPECT_EQ(seen[0].second["status"], "succeeded");
    EXPECT_EQ(seen[0].second["source"], "scheduler");
}

TEST_F(PipelineRunCommands, HugeIntervalReachesBackWithoutLimit) {
    open_kb();
    pipeline("p");
    exec("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json, created_at) VALUES "
         "('a', 'p', 'execute', 'succeeded', '{}', '1999-01-01 00:00:00')");
    // A step of 99999999999999 minutes is about 190 million years, so the success from 1999 still
    // counts as recent and nothing starts. With a step of 5 the same run is long past and the
    // pipeline is due.
    EXPECT_EQ(tick(Json::array({{{"pipelineId", "p"}, {"cron", "*/99999999999999 * * * *"}}})), Json::array());
    EXPECT_EQ(tick(Json::array({{{"pipelineId", "p"}, {"cron", "*/5 * * * *"}}})), Json{"p"});
}


TEST_F(PipelineRunCommands, DraftSaveRefreshesTheSpecsColumnLineage) {
    open_kb();
    with_engine();
    // Passing a spec saves it before the run, so a dry run is enough to refresh the lineage. The
    // SQL is pasted into JSON and must hold no double quotes.
    auto save = [&](const std::string& sql) {
        value("run_pipeline_phase3_stub",
              {{"pipelineId", "p2"},
               {"dryRun", true},
               {"specJson", R"({"version":2,"nodes":[{"id":"a","sql":")" + sql + R"("}],"edges":[]})"}});
    };
    // Events hang off the step's catalog dataset; a step not in the catalog is skipped.
    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('pipe_p2::step::a', 'a', 'silver', 'x')");
    // This local hides the fixture's event hub of the same name for the rest of the test.
    const std::string events = "SELECT COUNT(*) FROM column_lineage_events WHERE event_id LIKE 'cle_spec_p2_%'";
    // Two output columns, one copied and one computed, give two events.
    save("SELECT id, amount * 2 AS doubled FROM events");
    EXPECT_EQ(scalar(events), 2);
    EXPECT_EQ(scalar<std::string>("SELECT group_concat(column_name, ',') FROM (SELECT column_name FROM "
                                  "column_lineage_events WHERE dataset_id = 'pipe_p2::step::a' ORDER BY column_name)"),
              "doubled,id");
    // A later save replaces the spec's events rather than adding to them.
    save("SELECT id FROM events");
    EXPECT_EQ(scalar(events), 1);
}

// A run its gate blocks, or whose step fails, left every table it made
// under the names later queries read, and recorded a publish event.
TEST_F(PipelineRunCommands, RunThatDoesNotPassLeavesTheEngineAsItWas) {
    open_kb();
    std::ofstream csv(data.path() / "orders.csv");
    // The one negative amount trips the gate, and the sum 10 - 140 + 30 = -100 is the total
    // expected once a run passes.
    csv << "id,amount\n1,10\n2,-140\n3,30\n";
    csv.close();
    auto made = LocalFilesEngine::create(data.path().string());
    ASSERT_TRUE(made);
    ASSERT_TRUE((*made)->load_tables());
    std::shared_ptr<QueryEngine> engine = *made;
    set_active_engine(*app_, engine);
    // A table from before the run: a blocked run must not touch its contents.
    ASSERT_TRUE(engine->execute_query("CREATE TABLE gold AS SELECT 7 AS total"));
    // Returns the first cell as JSON text, or a marker when the query fails or has no rows, so a
    // comparison can go on without touching a missing row.
    auto engine_text = [&](const std::string& sql) {
        auto r = engine->execute_query(sql);
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message());
        return r && !r->rows.empty() ? r->rows[0][0].dump() : std::string("<none>");
    };
    // Asks the catalog instead of the table, because selecting from a table that was rolled back
    // would itself be an error.
    const std::string silver_rows = "SELECT COUNT(*) FROM duckdb_tables() WHERE table_name = 'silver_raw'";
    // The assertion counts offending rows, and a count above 0 fails it. It reads a table the run
    // itself makes, so the gate has to see the run's work before that is kept.
    exec(R"(INSERT INTO dq_rules (rule_id, name, rule_json, severity) VALUES ('no_negative', 'n', )"
         R"('{"mode":"sql_assertion","assertion_sql":"SELECT COUNT(*) FROM silver_raw WHERE amount < 0"}', 'block'))");
    // Built as a Json value so that dump escapes the SQL. The edge makes silver run first, since
    // gold reads its table.
    auto spec = [](const std::string& gold_sql) {
        Json nodes = Json::array({{{"id", "silver"}, {"sql", "CREATE TABLE silver_raw AS SELECT * FROM orders"}},
                                  {{"id", "gold"}, {"sql", gold_sql}}});
        return Json{{"version", 2},
                    {"target_dataset_id", "sales"},
                    {"nodes", nodes},
                    {"edges", Json::array({{{"from", "silver"}, {"to", "gold"}}})}}
            .dump();
    };
    const std::string gold = "CREATE OR REPLACE TABLE gold AS SELECT SUM(amount) AS total FROM silver_raw";
    struct Case {
        const char* name;
        std::string gold_sql;
        const char* status;
    };
    // Three ways not to pass: both steps work but the gate finds -140, the second step names an
    // unknown column, or a step commits the transaction that the run relies on to undo its work.
    const Case cases[] = {
        {"blocked by its gate", gold, "blocked"},
        {"second step fails", "CREATE OR REPLACE TABLE gold AS SELECT no_such FROM silver_raw", "failed"},
        {"a step ends the transaction", "COMMIT", "failed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "p" + std::to_string(n++);
        auto out = value("run_pipeline_phase3_stub",
                         {{"pipelineId", id}, {"dryRun", false}, {"specJson", spec(c.gold_sql)}});
        EXPECT_EQ(out["status"], c.status);
        EXPECT_EQ(engine_text(silver_rows), "0");
        // 7 is the value from before the run, so the replaced table has come back with its
        // contents.
        EXPECT_EQ(engine_text("SELECT total FROM gold"), "7");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM lineage_events WHERE stage = 'publish'"), 0);
    }
    // Clean data passes: the tables and the publish event are there.
    exec("UPDATE dq_rules SET rule_json = '{\"mode\":\"sql_assertion\",\"assertion_sql\":"
         "\"SELECT COUNT(*) FROM silver_raw WHERE amount < -1000\"}'");
    // No amount is below -1000, so the changed rule counts 0 and the same two steps are kept.
    auto out = value("run_pipeline_phase3_stub", {{"pipelineId", "ok"}, {"dryRun", false}, {"specJson", spec(gold)}});
    EXPECT_EQ(out["status"], "succeeded");
    EXPECT_EQ(engine_text(silver_rows), "1");
    EXPECT_EQ(engine_text("SELECT total FROM gold"), "-100");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM lineage_events WHERE stage = 'publish'"), 1);
    // A statement that writes shows the rows it wrote, not its one-row answer.
    EXPECT_EQ(scalar<std::string>("SELECT group_concat(message, ' | ') FROM (SELECT message FROM pipeline_run_logs "
                                  "WHERE run_id LIKE 'pr_ok_%' AND message LIKE 'Step %: ok%' ORDER BY seq)"),
              "Step silver: ok (3 rows) | Step gold: ok (1 rows)");
}

}  // namespace
}  // namespace korvu
