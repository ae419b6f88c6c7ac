// The set-up task: the handle stored once the knowledge base is open, the
// start-up lines, and an application that keeps serving without it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/lib.hpp"
#include "app/mcp/http_server.hpp"
#include "app/memory/agents/control.hpp"
#include "app/memory/agents/runs.hpp"
#include "app/memory/execution/execution.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/dry_runs.hpp"
#include "app/memory/pipelines/run_logs.hpp"
#include "app/state/app_state.hpp"
#include "app/memory/analytics/rows.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/child_lines.hpp"

// Runs the knowledge base start-up against temporary directories and checks what it leaves behind:
// the handle in the application state, the exact lines on standard output and standard error, and
// the rows repaired in the database. The repair tests seed a database file through a first handle,
// let that handle go, then call init_knowledge_base on a fresh AppState and read the result
// through require_kb. Paths and ports reach the start-up through environment variables, so these
// must be set before it runs. The last test starts the built binary as a child process and talks
// to it over pipes and HTTP.
extern char** environ;

namespace korvu {
namespace {

using korvu::testing::TempDir;

// GoogleTest builds a new fixture for each test, so no database file carries over from one test to
// the next. The variables set here are process-wide, which is why TearDown clears them.
class SetupTask : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 1 replaces a value inherited from the shell. The "data" folder is only
        // named here, not created.
        setenv("KORVU_DATA_DIR", (dir.path() / "data").c_str(), 1);
        // The task starts the MCP server too: on a free port, never the shared default.
        setenv("KORVUDB_MCP_PORT", "0", 1);
    }
    void TearDown() override {
        unsetenv("KORVU_DATA_DIR");
        unsetenv("KORVUDB_MCP_PORT");
    }
    // Must stay the path that the start-up derives from KORVU_DATA_DIR: tests put a file here and
    // expect init_knowledge_base to open that same file.
    std::filesystem::path db() const { return dir.path() / "data" / "knowledge.db"; }
    TempDir dir;
};

TEST_F(SetupTask, StoresHandleAndAnnouncesIt) {
    auto app = AppState::create();
    auto before = require_kb(*app);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().message(), "Knowledge base not initialized");

    ::testing::internal::CaptureStdout();
    // Only this call is captured, so the success line has to be written before init_knowledge_base
    // returns.
    init_knowledge_base(app);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Knowledge base initialized successfully.\n");
    auto after = require_kb(*app);
    ASSERT_TRUE(after);
    EXPECT_TRUE((*after)->list_knowledge());
    EXPECT_TRUE(std::filesystem::exists(db()));
    // Then the MCP server comes up on its own task; its status line is
    // written before it counts as listening.
    ::testing::internal::CaptureStderr();
    while (!mcp::mcp_listening_port()) std::this_thread::yield();
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("[mcp-server] server failed"), std::string::npos);
}

TEST_F(SetupTask, ReportsCleanedArtifactsFirst) {
    {
        // The inner scope ends this handle before the start-up opens the same file, as if an
        // earlier process had used it and gone.
        auto kb = KnowledgeBase::open(db());
        ASSERT_TRUE(kb);
        // Markers written as a dry run writes them, already expired.
        auto past = rfc3339_utc(std::chrono::system_clock::now() - std::chrono::hours(1));
        const std::string prefix = (dir.path() / "temp").string();
        // Two markers, both with times one hour in the past, give the "2" in the expected message.
        for (const char* id : {"a1", "a2"})
            ASSERT_TRUE(write_dry_run_temp_marker(**kb, prefix, {id, "p", past, past}));
    }
    auto app = AppState::create();
    ::testing::internal::CaptureStdout();
    init_knowledge_base(app);
    // The clean-up line precedes the success line. It is left out when nothing has expired, as the
    // exact output in the other tests shows.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Cleaned 2 expired dry-run temp artifact(s).\nKnowledge base initialized successfully.\n");
    // is_empty throws on a path that does not exist, so the folder itself has to survive and only
    // its contents go.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "temp"));
}

// A process killed inside an agent step leaves the step "running" with no
// output; the next start fails it (and its run) as interrupted instead of
// leaving it to be skipped. A completed step of the same run stays.
TEST_F(SetupTask, FailsAgentStepsLeftRunningByTheStoppedProcess) {
    {
        auto kb = KnowledgeBase::open(db());
        ASSERT_TRUE(kb);
        // Builds the state of a process stopped half way: step 1 is done, step 2 is claimed and
        // step 3 has not been reached.
        ASSERT_TRUE(insert_agent_run(**kb, "arun_1", "goal", "sig", "sql_bi", false));
        ASSERT_TRUE(upsert_agent_step(**kb, "arun_1", 1, "Draft", "generate_sql", "{}", "completed", false));
        ASSERT_TRUE(upsert_agent_step(**kb, "arun_1", 2, "Run", "execute_query", "{}", "pending", false));
        ASSERT_TRUE(upsert_agent_step(**kb, "arun_1", 3, "Chart", "chart.recommend", "{}", "pending", false));
        // The star reads the value inside the result, so the assertion also fails when the claim
        // was refused without an error.
        ASSERT_TRUE(*claim_agent_step(**kb, "arun_1", 2));
        ASSERT_TRUE(update_agent_run_status(**kb, "arun_1", "running", std::nullopt));
    }
    auto app = AppState::create();
    ::testing::internal::CaptureStdout();
    init_knowledge_base(app);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Knowledge base initialized successfully.\n");
    auto kb = *require_kb(*app);
    auto steps = *list_agent_steps(*kb, "arun_1");
    // Only the claimed step fails. Step 3 stays "pending" although its run is marked failed, so a
    // step's own status decides, not that of its run.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].status, "completed");
    EXPECT_EQ(steps[1].status, "failed");
    EXPECT_EQ(steps[1].error_message, "Interrupted: the application stopped during this step");
    EXPECT_EQ(steps[2].status, "pending");
    auto run = **get_agent_run(*kb, "arun_1");
    EXPECT_EQ(run.status, "failed");
    EXPECT_EQ(run.last_error, "Interrupted: the application stopped during this step");
}

// A process killed during a local run leaves it "running" with its lease, and
// every later run on the same lease was refused as concurrent. The next start
// fails the local runs (queued or running, in-process or PySpark) and frees
// their leases; a remote job may still be going, so its run stays to be polled.
TEST_F(SetupTask, FailsLocalPipelineRunsLeftByTheStoppedProcess) {
    {
        auto kb = KnowledgeBase::open(db());
        ASSERT_TRUE(kb);
        auto conn = (*kb)->connection();
        ASSERT_TRUE(conn);
        auto& c = *conn;
        // The runs below refer to this spec, and the end of the test executes it. Its target
        // "sales" is also the first part of the lease key held by pr_local, so the two compete for
        // the same lease.
        ASSERT_TRUE(c->execute(
            "INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES ('p', 'n', "
            "'{\"version\":2,\"target_dataset_id\":\"sales\",\"nodes\":[{\"id\":\"a\",\"sql\":\"SELECT 1 AS x\"}],"
            "\"edges\":[]}')"));
        struct Seed {
            const char* run_id;
            const char* status;
            const char* kind;
            const char* lease_key;
        };
        // The first two runs are local and not ended, so they must fail. The third is also
        // "running" but of a remote kind, so it must stay. The fourth has already ended and must
        // keep its status.
        for (const Seed& r : {Seed{"pr_local", "running", "local_stub", "sales|curated|_no_sink"},
                              Seed{"pr_pyspark", "queued", "local_stub", "py|curated|_no_sink"},
                              Seed{"pr_remote", "running", "aws_glue", "remote|curated|_no_sink"},
                              Seed{"pr_done", "succeeded", "local_stub", ""}}) {
            const std::string summary =
                fmt::format(R"({{"run_target_kind":"{}","lease_key":"{}"}})", r.kind, r.lease_key);
            // ?1 is used twice, so pr_local gets the external job id job_pr_local. Every seeded
            // run has such an id, so its presence cannot tell a local run from a remote one; the
            // kind in summary_json differs.
            ASSERT_TRUE(c->execute(
                "INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json, external_job_id) "
                "VALUES (?1, 'p', 'execute', ?2, ?3, 'job_' || ?1)",
                std::string(r.run_id), std::string(r.status), summary));
            // Looks at the first character: the empty key of pr_done means that no lease row is
            // written for it.
            if (*r.lease_key)
                ASSERT_TRUE(c->execute("INSERT INTO pipeline_run_leases (lease_key, run_id, pipeline_id) "
                                       "VALUES (?1, ?2, 'p')",
                                       std::string(r.lease_key), std::string(r.run_id)));
        }
    }
    auto app = AppState::create();
    ::testing::internal::CaptureStdout();
    init_knowledge_base(app);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Knowledge base initialized successfully.\n");
    auto kb = *require_kb(*app);
    {  // the connection goes back to the pool before the commands run
        auto conn = kb->connection();
        ASSERT_TRUE(conn);
        auto& c = *conn;
        auto status = [&](const char* run_id) {
            return *c->query_one<std::string>("SELECT status FROM pipeline_runs WHERE run_id = ?1", std::string(run_id));
        };
        EXPECT_EQ(status("pr_local"), "failed");
        EXPECT_EQ(status("pr_pyspark"), "failed");
        EXPECT_EQ(status("pr_remote"), "running");
        EXPECT_EQ(status("pr_done"), "succeeded");
        for (const char* run_id : {"pr_local", "pr_pyspark"}) {
            // The limit of 10 is above the single entry expected, so a second log line for the
            // same run would show up in the count.
            auto logs = *list_pipeline_run_logs(*kb, run_id, 10);
            ASSERT_EQ(logs.size(), 1u) << run_id;
            EXPECT_EQ(logs[0].level, "error");
            EXPECT_EQ(logs[0].message, "Interrupted: the application stopped during this run");
        }
        EXPECT_TRUE(list_pipeline_run_logs(*kb, "pr_remote", 10)->empty());
        EXPECT_TRUE(list_pipeline_run_logs(*kb, "pr_done", 10)->empty());
        // Three leases were seeded and two are freed. Comparing the whole list also catches a
        // remote lease that was dropped by mistake.
        EXPECT_EQ(*c->query<std::string>("SELECT run_id FROM pipeline_run_leases"),
                  std::vector<std::string>{"pr_remote"});
    }

    // The target the crashed run held takes a new run at once.
    auto table = std::make_shared<CommandTable>();
    register_all_commands(*table);
    Context ctx;
    ctx.app = app;
    Runtime runtime{2, 8};
    Dispatcher dispatcher(table, ctx, runtime);
    // This run needs the lease on "sales" that pr_local held, so it would be refused if the
    // start-up had only changed the status and left the lease row.
    auto out = dispatcher.invoke_blocking("submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", "rt_local_stub"}});
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(Json::parse(out.text)["status"], "succeeded");
}

// Query jobs live in memory: a process killed while one was queued, running or
// being cancelled left its audit row saying so forever. The next start fails
// those rows; ended jobs keep theirs, and the checkpoints stay the history
// they were.
TEST_F(SetupTask, FailsQueryJobsLeftRunningByTheStoppedProcess) {
    // The first three statuses belong to jobs still in progress and must turn into "failed"; the
    // last three are final and must not change.
    const std::vector<std::pair<std::string, std::string>> seeded = {
        {"qjob_queued", "queued"},     {"qjob_running", "running"},   {"qjob_cancelling", "cancel_requested"},
        {"qjob_done", "completed"},    {"qjob_failed", "failed"},     {"qjob_canceled", "canceled"}};
    {
        auto kb = KnowledgeBase::open(db());
        ASSERT_TRUE(kb);
        std::int64_t created = 1000;
        for (const auto& [id, status] : seeded) {
            QueryExecutionJob job;
            job.job_id = id;
            job.sql = "SELECT 1";
            job.status = status;
            job.created_at_ms = created++;
            // Gives the failed job an error of its own, so the test can tell whether the start-up
            // overwrites the error of a job that had already ended.
            if (status == "failed") job.error = "Binder Error: no such column";
            ASSERT_TRUE(insert_query_job_audit(**kb, job));
            // One checkpoint per job, so the later count of 1 proves that the start-up added none.
            ASSERT_TRUE(record_query_job_checkpoint(**kb, job, "status_transition"));
        }
    }
    auto app = AppState::create();
    ::testing::internal::CaptureStdout();
    init_knowledge_base(app);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Knowledge base initialized successfully.\n");
    auto kb = *require_kb(*app);
    std::map<std::string, std::pair<std::string, std::optional<std::string>>> rows;
    auto listed = list_query_job_audit(*kb, 100);
    ASSERT_TRUE(listed);
    // Keyed by job id, so the checks do not depend on the order in which the audit rows are
    // listed.
    for (const auto& row : *listed) rows[row.job_id] = {row.status, row.error};
    const std::optional<std::string> interrupted = "Interrupted: the application stopped during this query";
    using Row = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(rows["qjob_queued"], (Row{"failed", interrupted}));
    EXPECT_EQ(rows["qjob_running"], (Row{"failed", interrupted}));
    EXPECT_EQ(rows["qjob_cancelling"], (Row{"failed", interrupted}));
    EXPECT_EQ(rows["qjob_done"], (Row{"completed", std::nullopt}));
    EXPECT_EQ(rows["qjob_failed"], (Row{"failed", std::string("Binder Error: no such column")}));
    EXPECT_EQ(rows["qjob_canceled"], (Row{"canceled", std::nullopt}));
    // The audit row of this job now says "failed", yet its checkpoint still says "running": the
    // repair does not rewrite it.
    auto checkpoints = *list_query_job_checkpoints(*kb, "qjob_running", 10);
    ASSERT_EQ(checkpoints.size(), 1u);
    EXPECT_EQ(checkpoints[0].status, "running");
}

TEST_F(SetupTask, UnopenableFileLeavesHandleEmpty) {
    // An ofstream does not create missing folders, so without this the junk file would silently
    // not be written.
    std::filesystem::create_directories(db().parent_path());
    // 2048 bytes of 'z' lack the header that SQLite expects at the start of a file, which gives
    // the "file is not a database" error. The temporary stream closes at the end of the statement,
    // so the bytes are written out before the start-up reads them.
    std::ofstream(db()) << std::string(2048, 'z');
    auto app = AppState::create();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    init_knowledge_base(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to initialize knowledge base: file is not a database\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(require_kb(*app).error().message(), "Knowledge base not initialized");
}

// --- The binary, serving over loopback with a broken knowledge.db ------------

using testsupport::collect;
using testsupport::read_line_matching;

// Reads the address and key from the child's output, waits for its failure line, then invokes a
// command over HTTP to show that requests are still answered.
TEST_F(SetupTask, ServerKeepsServingWithoutKnowledgeBase) {
    std::filesystem::create_directories(db().parent_path());
    std::ofstream(db()) << std::string(2048, 'z');

    // In each pair, index 0 is the read end kept by the test and index 1 is the write end handed
    // to the child.
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    // The child receives environ, so this must come before the spawn. It also inherits the
    // KORVU_DATA_DIR set by the fixture and so meets the junk file.
    setenv("HOME", dir.path().c_str(), 1);
    // Port 0 lets the system pick a free port; the real number is read from the serving line. The
    // list must end with a null pointer.
    const char* argv[] = {KORVU_DESKTOP_BIN, "--serve", "--port", "0", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KORVU_DESKTOP_BIN, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // While the test holds a write end open, reading the pipe would never reach end of file, even
    // after the child has exited.
    close(out[1]);
    close(err[1]);
    // A failed ASSERT returns from the test early, so killing the child sits in a destructor that
    // runs on each way out. waitpid then collects it, so no zombie process remains.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{pid};

    std::string out_seen, err_seen;
    auto serving = read_line_matching(out[0], std::regex(R"(^Korvudb is serving http://127\.0\.0\.1:(\d+)/#k=(\S+)$)"),
                                      out_seen, std::chrono::seconds(20));
    ASSERT_TRUE(serving) << out_seen;
    std::smatch m;
    // The helper returns the whole line without its groups, so they are matched again. A line
    // ending in ":5000/#k=abc" gives port "5000" and key "abc".
    ASSERT_TRUE(std::regex_search(*serving, m, std::regex(R"(:(\d+)/#k=(\S+))")));
    const std::string port = m[1], key = m[2];

    auto failed = read_line_matching(err[0], std::regex("^Failed to initialize knowledge base: "), err_seen,
                                     std::chrono::seconds(20));
    ASSERT_TRUE(failed) << err_seen;
    EXPECT_EQ(*failed, "Failed to initialize knowledge base: file is not a database");

    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    std::string url = "http://127.0.0.1:" + port + "/ipc/invoke/greet", body;
    curl_slist* headers = nullptr;
    // curl keeps a pointer to this list and does not copy it, so it is freed only after the
    // request has been performed.
    headers = curl_slist_append(headers, ("X-Korvu-Key: " + key).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"name":"x"})");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Checked only after the list and handle are released, because a failed ASSERT would return
    // and skip the clean-up.
    ASSERT_EQ(rc, CURLE_OK);
    EXPECT_EQ(status, 200);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(body.rfind(R"({"ok":true)", 0), 0u) << body;

    // Exactly one failure line, and no success line.
    (void)read_line_matching(err[0], std::regex("^Failed to initialize"), err_seen, std::chrono::milliseconds(200));
    (void)read_line_matching(out[0], std::regex("^Knowledge base initialized"), out_seen, std::chrono::milliseconds(200));
    std::size_t count = 0;
    // Counts over all the text gathered from standard error, including the line found earlier.
    // Moving on by one character keeps the search from finding the same match again.
    for (std::size_t at = err_seen.find("Failed to initialize knowledge base"); at != std::string::npos;
         at = err_seen.find("Failed to initialize knowledge base", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << err_seen;
    EXPECT_EQ(out_seen.find("Knowledge base initialized successfully."), std::string::npos);
    close(out[0]);
    close(err[0]);
}

}  // namespace
}  // namespace korvu
