// The main road through the in-process dispatcher: a folder profile is
// registered and activated, queried directly and as jobs, under the caps.
#include <gtest/gtest.h>

#include <duckdb.h>
#include <fmt/format.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/execution/engine_factory.hpp"
#include "app/execution/query_jobs.hpp"
#include "app/dispatch/events.hpp"
#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/credential_store.hpp"
#include "tests/execution/fixtures.hpp"
#include "tests/fakes/loopback_server.hpp"
#include "tests/execution/job_fixture.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/gcs_scope.hpp"
#include "tests/support/parquet_files.hpp"

namespace korvu {
namespace {

using testing::eventually;
using testing::ScopedEnv;

// Pairs 200 million rows with 200 million, 4 * 10^16 combinations, so it can't end by itself
// within a test. It reads no file and is used wherever a query must still be running when it is
// timed out or canceled.
constexpr const char* kCrossJoin = "SELECT sum(a.range * b.range) FROM range(200000000) a, range(200000000) b";

using testsupport::write_parquet;

// Gives each test a fresh core, an empty knowledge base and a folder with two data files. No
// engine is configured yet, so a test that queries must first activate a profile, configure a
// folder or put an engine in place itself.
class MainRoad : public testing::JobFixture {
protected:
    // The knowledge base is opened separately and placed in the slot the commands read, behind its
    // lock. `kb_` keeps a second handle to the same database, so tests can write or check rows
    // without going through a command.
    void SetUp() override {
        core_ = build_core(store_);
        auto kb = KnowledgeBase::open(dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
        // Three orders with the amounts 10, 20 and 30, and 50 events: the counts and sums expected
        // in the tests below come from these.
        data_.write("orders.csv", "id,amount\n1,10\n2,20\n3,30\n");
        write_parquet((data_.path() / "events.parquet").string(), 50);
    }
    // The core goes before the folders its knowledge base lives in.
    void TearDown() override { core_.reset(); }

    // The folder travels as JSON text inside a string argument, not as a nested object. No
    // workspace is named, so the row lands in `ws_default`, and the flag given as `false` comes
    // back as the number 0. Calling this again with a known key edits that profile.
    void register_folder(const std::string& key, const std::filesystem::path& folder) {
        Json config = {{"path", folder.string()}};
        auto row = ok("register_connection_profile", {{"profileKey", key},
                                                      {"label", "Files " + key},
                                                      {"provider", "local"},
                                                      {"publicConfigJson", to_json_text(config)},
                                                      {"hasSecret", false}});
        EXPECT_EQ(row["profile_key"], key);
        EXPECT_EQ(row["has_secret"], 0);
        EXPECT_EQ(row["workspace_id"], "ws_default");
    }


    // Reads the counter that marks the current session. It is 0 until a first engine is in place
    // and goes to 1 with the first activation.
    std::uint64_t epoch() { return ok("get_analytical_session", Json::object())["epoch"].get<std::uint64_t>(); }

    // The database and the data files have separate folders, so a scan of the data folder doesn't
    // come across the database file.
    testing::TempDir dir_, data_;
    // Shared with the core, so a test can plant a secret or look for one directly, without a
    // command in between.
    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<KnowledgeBase> kb_;
};

TEST_F(MainRoad, RegisterActivateAndQuery) {
    register_folder("files", data_.path());
    auto activated = ok("activate_profile", {{"profileKey", "files"}});
    // The keys are collected in the order they are answered and compared as a list, so moving a
    // field in the answer fails here even if its value is right.
    std::vector<std::string> keys;
    for (auto it = activated.begin(); it != activated.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"tables", "engineKind", "profileKey", "label", "warnings"}));
    EXPECT_EQ(activated["warnings"], Json::array());
    EXPECT_EQ(activated["engineKind"], "local");
    EXPECT_EQ(activated["profileKey"], "files");
    EXPECT_EQ(activated["label"], "Files files");
    auto tables = activated["tables"].get<std::vector<std::string>>();
    // The order of the tables is not part of what is checked, so the names are sorted before the
    // comparison.
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::string>{"events", "orders"}));

    auto session = ok("get_analytical_session", Json::object());
    EXPECT_EQ(session["epoch"], 1);
    EXPECT_EQ(session["activeProfileKey"], "files");
    // The session names the engine `local_datafusion`, while the activation above answers `local`
    // for the same engine. The two labels are separate and both are checked.
    EXPECT_EQ(session["engineKind"], "local_datafusion");
    EXPECT_EQ(session["schemaSignature"].get<std::string>().size(), 64u);
    EXPECT_EQ(ok("get_active_profile_key", Json::object()), "files");

    auto result = ok("execute_query", {{"sql", "SELECT count(*) AS n FROM events"}, {"clientSessionEpoch", 1}});
    EXPECT_EQ(result["columns"], Json::array({"n"}));
    EXPECT_EQ(result["rows"][0][0], 50);
    EXPECT_EQ(result["row_count"], 1);

    // The current epoch is 1, so a client that claims 2 is refused too: the check asks for
    // equality, not merely for a client that isn't behind.
    EXPECT_EQ(err("execute_query", {{"sql", "SELECT 1"}, {"clientSessionEpoch", 2}}),
              "Stale analytical session (client epoch 2, current 1). Reconnect or refresh the data source.");
    // A named profile runs on its cached engine, without the epoch check.
    auto by_profile =
        ok("execute_query", {{"sql", "SELECT sum(amount) FROM orders"}, {"profileKey", "files"}, {"clientSessionEpoch", 9}});
    // 10 + 20 + 30. The call claimed epoch 9, which would have been refused had it gone to the
    // session's engine.
    EXPECT_EQ(by_profile["rows"][0][0], 60);

    auto schema = ok("get_schema_info", Json::object());
    EXPECT_EQ(schema["engine_kind"], "local_datafusion");
    EXPECT_FALSE(schema["tables"][0]["columns"][0]["normalized_type"].is_null());

    // Each use is recorded on the profile row.
    auto conn = kb_->connection();
    ASSERT_TRUE(conn);
    auto used = (*conn)->query_optional<std::string>(
        "SELECT last_used_at FROM connection_profiles WHERE profile_key = 'files'");
    // The first check says the query itself worked, the second that it found a value.
    ASSERT_TRUE(used && *used);
}

// Each limit is set in a block of its own, so that it is gone before the next part runs. The
// variables are set after the core was built, so the limits have to be read for each query and not
// once at the start.
TEST_F(MainRoad, CapsAndTimeOutReachTheAnswer) {
    ASSERT_TRUE(call("configure_local_engine", {{"path", data_.path().string()}}).ok);
    {
        ScopedEnv rows("KORVUDB_QUERY_ROW_CAP", "7");
        // The file holds 50 events. Both the reported count and the rows themselves must stop at
        // 7, so the count tells what was returned and not what the table holds.
        auto capped = ok("execute_query", {{"sql", "SELECT * FROM events"}});
        EXPECT_EQ(capped["row_count"], 7);
        EXPECT_EQ(capped["rows"].size(), 7u);
    }
    {
        ScopedEnv bytes("KORVUDB_QUERY_BYTE_CAP", "20");
        // The order is fixed so that it is known which rows are counted. Rows with a two-digit id
        // would be longer and change the sum.
        auto capped = ok("execute_query", {{"sql", "SELECT id, bucket FROM events ORDER BY id"}});
        EXPECT_EQ(capped["rows"].size(), 4u);  // [0,0] .. [3,3] are 5 bytes each: exactly 20; a fifth would pass it
    }
    {
        ScopedEnv timeout("KORVUDB_QUERY_TIMEOUT_MS", "300");
        // The code before the colon and the limit of 300 are both part of the answer. The cross
        // join makes sure the limit is what ends the query.
        EXPECT_EQ(err("execute_query", {{"sql", kCrossJoin}}),
                  "query_timeout: Query timed out after 300ms. Refine the query or increase timeout.");
    }
    // The session is usable again once the long query was stopped.
    EXPECT_EQ(ok("execute_query", {{"sql", "SELECT count(*) FROM orders"}})["rows"][0][0], 3);
}

// Follows one quick job to its end, cancels a slow one while it runs, then retries the quick one.
// Ids no job has are tried at the end.
TEST_F(MainRoad, JobsSubmitPollCancelRetry) {
    ASSERT_TRUE(call("configure_local_engine", {{"path", data_.path().string()}}).ok);
    const auto current = epoch();

    auto job = ok("submit_query_execution_job", {{"sql", "SELECT id FROM events ORDER BY id"}, {"clientSessionEpoch", current}});
    // The submit answers before the query has run, so the state is `queued` however short the
    // query is; the end has to be waited for.
    EXPECT_EQ(job["status"], "queued");
    auto done = wait_job(job["job_id"]);
    EXPECT_EQ(done["status"], "completed");
    auto result = ok("get_query_execution_result", {{"jobId", job["job_id"]}});
    EXPECT_EQ(result["result"]["row_count"], 50);
    // The result answer leaves out the text of the query.
    EXPECT_FALSE(result.contains("sql"));
    auto checkpoints = ok("list_query_job_checkpoints", {{"jobId", job["job_id"]}});
    // The newest checkpoint comes first, so the list starts with `finished` and ends with
    // `submitted`.
    ASSERT_EQ(checkpoints.size(), 3u);
    EXPECT_EQ(checkpoints[0]["checkpoint_name"], "finished");
    EXPECT_EQ(checkpoints[2]["checkpoint_name"], "submitted");
    // A limit below 1 is raised to 1 rather than refused or read as no limit.
    EXPECT_EQ(ok("list_query_job_checkpoints", {{"jobId", job["job_id"]}, {"limit", -5}}).size(), 1u);

    // The epoch is checked when the job is submitted, so a stale client is told at once instead of
    // getting a job that fails later.
    EXPECT_EQ(err("submit_query_execution_job", {{"sql", "SELECT 1"}, {"clientSessionEpoch", current + 1}}),
              fmt::format("Stale analytical session (client epoch {}, current {}). Reconnect or refresh the data source.",
                          current + 1, current));

    // A long query canceled while it runs ends as canceled, promptly.
    auto slow = ok("submit_query_execution_job", {{"sql", kCrossJoin}});
    // The cancel has to meet a running query. Sent earlier, it could catch the job while it is
    // still queued, and the interruption would go untested.
    ASSERT_TRUE(eventually([&] { return ok("get_query_execution_job", {{"jobId", slow["job_id"]}})["status"] == "running"; }));
    auto canceled = ok("cancel_query_execution_job", {{"jobId", slow["job_id"]}});
    // The cancel only records the wish and answers at once. The job reaches `canceled` later, once
    // the query has stopped, so the final state is read after another wait.
    EXPECT_EQ(canceled["status"], "cancel_requested");
    auto ended = wait_job(slow["job_id"]);
    EXPECT_EQ(ended["status"], "canceled");
    EXPECT_EQ(ended["error_info"]["code"], "query_canceled");
    EXPECT_TRUE(ended["result"].is_null());

    // A retry makes a new job with its own id and leaves the old one alone.
    auto retried = ok("retry_query_execution_job", {{"jobId", job["job_id"]}});
    EXPECT_NE(retried["job_id"], job["job_id"]);
    EXPECT_EQ(wait_job(retried["job_id"])["status"], "completed");
    // The id has the usual shape but belongs to no job. Retrying it is an error, while looking up
    // or canceling an unknown id answers null.
    EXPECT_EQ(err("retry_query_execution_job", {{"jobId", "qjob_1_999999"}}),
              "Original job not found in active session; only in-session retries are supported right now.");
    EXPECT_TRUE(ok("get_query_execution_job", {{"jobId", "nope"}}).is_null());
    EXPECT_TRUE(ok("cancel_query_execution_job", {{"jobId", "nope"}}).is_null());
    // At least three jobs exist by now, the first, the canceled one and the retry, so the limit is
    // what brings the list down to 2.
    auto listed = ok("list_query_execution_jobs", {{"limit", 2}});
    EXPECT_EQ(listed.size(), 2u);
}

// The page that submitted a job hears it end on its own event stream: the id
// and the final status, once, when the job's record already says so; other
// pages' streams and streams without a label hear nothing.
TEST_F(MainRoad, AJobsEndIsToldOnlyToThePageThatSubmittedIt) {
    ASSERT_TRUE(call("configure_local_engine", {{"path", data_.path().string()}}).ok);
    // `status_then` is looked up inside the callback, at the moment the notice arrives. It shows
    // whether the record was already final by then, which a later look could not tell.
    struct Heard {
        std::string listener, text, status_then;
    };
    // Guards `heard`, which the event callbacks fill while the test thread reads and clears it.
    std::mutex mu;
    std::vector<Heard> heard;
    std::vector<std::uint64_t> ids;
    // Three listeners get the same callback under different labels: the submitting page, another
    // page and one with an empty label. Any notice that goes astray is stored with the label that
    // heard it.
    for (std::string label : {"page_a", "page_b", ""})
        ids.push_back(core_->events->subscribe(
            [&, label](const std::string& name, const Json& payload) {
                if (name != "korvu://query_job_finished") return;
                // The job is looked up before the lock is taken, so `mu` is not held during the
                // call into the job code.
                auto job = get_query_execution_job(*core_->app, payload.value("jobId", ""));
                std::lock_guard l(mu);
                heard.push_back({label, payload.dump(), job ? job->status : "gone"});
            },
            label));
    // Submits through `invoke` because the call must carry a window name. `page_a` equals the
    // label of the first listener, and that match decides who gets the notice. The reply comes
    // through a callback, so a promise turns it into something to wait for.
    auto submit = [&](const std::string& sql) {
        std::promise<CommandOutcome> answered;
        CommandCall c;
        c.command = "submit_query_execution_job";
        c.arguments = {{"sql", sql}};
        c.window = "page_a";
        c.reply = [&](CommandOutcome o) { answered.set_value(std::move(o)); };
        core_->dispatcher->invoke(std::move(c));
        auto out = answered.get_future().get();
        EXPECT_TRUE(out.ok) << out.text;
        return Json::parse(out.text)["job_id"].get<std::string>();
    };
    // One case for each way a job can end. The query with the unknown column is still accepted on
    // submission; only the job fails.
    const struct {
        const char* sql;
        const char* status;
        bool cancel;
    } cases[] = {
        {"SELECT count(*) FROM orders", "completed", false},
        {"SELECT no_such_column FROM orders", "failed", false},
        {kCrossJoin, "canceled", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        {
            std::lock_guard l(mu);
            heard.clear();
        }
        const std::string id = submit(c.sql);
        if (c.cancel) {
            // Waiting for `running` makes this a cancel of a query in progress, not of a job still
            // in the queue.
            ASSERT_TRUE(eventually([&] { return ok("get_query_execution_job", {{"jobId", id}})["status"] == "running"; }));
            ok("cancel_query_execution_job", {{"jobId", id}});
        }
        EXPECT_EQ(wait_job(id)["status"], c.status);
        // `wait_job` watches the record, and the record is final before the notice goes out. The
        // notice may therefore still be on its way here and needs a wait of its own.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard l(mu);
            return !heard.empty();
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second notice would come by now
        std::lock_guard l(mu);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].listener, "page_a");
        // The text is compared as a whole, so the notice may carry only these two fields, in this
        // order. The doubled braces are how fmt writes a single one.
        EXPECT_EQ(heard[0].text, fmt::format(R"({{"jobId":"{}","status":"{}"}})", id, c.status));
        EXPECT_EQ(heard[0].status_then, c.status);
    }
    // A job submitted without the notice (as a retry is) tells no one.
    {
        std::lock_guard l(mu);
        heard.clear();
    }
    // Calls the job function directly, past the dispatcher, so no window name goes with it.
    auto plain = enqueue_query_execution_job(core_->app, "SELECT 1", std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(wait_job(plain->job_id)["status"], "completed");
    // Silence can't be waited for, so the listeners get 50 ms to hear something before the list is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard l(mu);
        EXPECT_TRUE(heard.empty());
    }
    // The callbacks refer to `mu` and `heard`, which end with this function, while the core lives
    // until `TearDown`. They are taken off before those locals go.
    for (auto id : ids) core_->events->unsubscribe(id);
}

TEST_F(MainRoad, LogicalViewsAreExpandedInQueries) {
    ASSERT_TRUE(call("configure_local_engine", {{"path", data_.path().string()}}).ok);
    // The view is written straight into the table, without a command, so the next query has to
    // pick it up from the database.
    auto conn = kb_->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute(
        "INSERT INTO logical_views (view_id, name, sql_definition) VALUES ('v1', 'big_orders', "
        "'SELECT * FROM orders WHERE amount >= 20')"));
    // The view was stored as `big_orders`, so its name is matched without regard to case. Amounts
    // 20 and 30 pass the filter, which gives 2.
    auto result = ok("execute_query", {{"sql", "SELECT count(*) FROM BIG_ORDERS"}});
    EXPECT_EQ(result["rows"][0][0], 2);
}

// Views are kept between queries; 64 queries side by side while views are
// written must each see every view whose write had returned when it started,
// whether it was written alone or in a transaction.
TEST_F(MainRoad, QueriesSideBySideSeeEachViewOnceItsWriteReturned) {
    ASSERT_TRUE(call("configure_local_engine", {{"path", data_.path().string()}}).ok);
    ok("execute_query", {{"sql", "SELECT 1"}});  // the (empty) view list is now kept
    constexpr int kViews = 30;
    // The number of views whose write has returned. It is the one thing the writer tells the
    // clients, and it is raised only after the write is through.
    std::atomic<int> written{0};
    std::atomic<bool> done{false};
    std::atomic<int> stale{0}, queries{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 64; ++t)
        clients.emplace_back([&] {
            while (!done.load()) {
                // Read before the query starts, so view `n - 1` was already written by then and
                // the query has no excuse for missing it. Views written in the meantime don't
                // matter. With n = 0 there is nothing to ask for yet.
                const int n = written.load();
                if (n == 0) continue;
                const std::string sql = fmt::format("SELECT count(*) FROM view_{}", n - 1);
                auto out = call("execute_query", {{"sql", sql}});
                queries.fetch_add(1);
                // `view_i` selects from `range(i + 1)`, so the view asked for must count n rows:
                // with n = 5 that is `view_4`, which has 5. A missing view gives an error, and an
                // outdated one gives another number.
                if (!out.ok || Json::parse(out.text)["rows"][0][0] != n) {
                    // Only the first wrong answer is printed, as 64 threads could repeat it
                    // endlessly. The rest are counted and reported at the end.
                    if (stale.fetch_add(1) == 0) ADD_FAILURE() << sql << ": " << out.text;
                }
            }
        });
    // Every third view is written inside a transaction, after one rolled back.
    auto write_view = [&](int i) -> Result<void> {
        auto conn = KORVU_TRY(kb_->connection());
        const std::string insert = fmt::format(
            "INSERT INTO logical_views (view_id, name, sql_definition) VALUES ('v{0}', 'view_{0}', "
            "'SELECT * FROM range({1})')",
            i, i + 1);
        // The numbers 1, 4, 7 and so on take the transaction path; the others are written by a
        // single statement.
        if (i % 3 != 1) {
            KORVU_TRY(conn->execute(insert));
            return {};
        }
        // Writes a view of the same name and takes it back. If it were seen after the rollback, it
        // would count 1 row, while the real views on this path have at least 2, so the clients
        // would notice. Its id starts with `x`, so it can't be mistaken for the real row.
        KORVU_TRY_VOID(conn->execute_batch("BEGIN IMMEDIATE"));
        KORVU_TRY(conn->execute(fmt::format(
            "INSERT INTO logical_views (view_id, name, sql_definition) VALUES ('x{0}', 'view_{0}', 'SELECT 0')", i)));
        KORVU_TRY_VOID(conn->execute_batch("ROLLBACK"));
        // The real insert goes through the transaction helper, and the views kept in memory must
        // be refreshed by the time it returns.
        return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
            KORVU_TRY(c.execute(insert));
            return {};
        });
    };
    for (int i = 0; i < kViews; ++i) {
        auto wrote = write_view(i);
        if (!wrote) {
            ADD_FAILURE() << wrote.error().message();
            break;
        }
        written.store(i + 1);  // view_i answers i + 1 rows
        // Leaves the clients time to query each view before the next one replaces it as the
        // newest.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Reached after a failed write as well, since the loop is left with `break` and not `return`.
    // The threads use locals of this function, so they have to be joined before it ends.
    done = true;
    for (auto& c : clients) c.join();
    EXPECT_EQ(stale.load(), 0) << "of " << queries.load() << " queries";
    // Guards against passing with nothing tested: without queries, no stale answer could have been
    // counted either.
    EXPECT_GT(queries.load(), kViews);
}

// The first activation puts an engine for the key into the cache. Registering the key again with
// another folder must drop it, or the query would still look among the old files and not find
// `fresh`.
TEST_F(MainRoad, EditingAProfileDropsItsCachedEngine) {
    testing::TempDir other;
    other.write("fresh.csv", "x\n1\n");
    register_folder("files", data_.path());
    ASSERT_TRUE(call("activate_profile", {{"profileKey", "files"}}).ok);
    register_folder("files", other.path());
    auto result = ok("execute_query", {{"sql", "SELECT count(*) FROM fresh"}, {"profileKey", "files"}});
    EXPECT_EQ(result["rows"][0][0], 1);
}

TEST_F(MainRoad, CachedProfileEnginesStayInTheirWorkspace) {
    testing::TempDir other;
    other.write("fresh.csv", "x\n1\n");
    register_folder("files", data_.path());
    ASSERT_TRUE(call("activate_profile", {{"profileKey", "files"}}).ok);
    // Creating the workspace doesn't switch to it. The next call therefore names it, to store a
    // second profile under the key `files`.
    const auto second = ok("create_workspace", {{"name", "Second"}})["workspace_id"].get<std::string>();
    ASSERT_TRUE(call("register_connection_profile", {{"workspaceId", second}, {"profileKey", "files"}, {"label", "Other"},
                                                     {"provider", "local"},
                                                     {"publicConfigJson", to_json_text(Json{{"path", other.path().string()}})},
                                                     {"hasSecret", false}})
                    .ok);

    // The same key in the workspace switched to is that workspace's profile,
    // not the engine cached for the first one.
    ASSERT_TRUE(call("switch_workspace", {{"workspaceId", second}}).ok);
    EXPECT_EQ(ok("execute_query", {{"sql", "SELECT count(*) FROM fresh"}, {"profileKey", "files"}})["rows"][0][0], 1);
    // Checked from the other side as well: the table of the first workspace must be unknown here,
    // and the error has to name it.
    EXPECT_NE(err("execute_query", {{"sql", "SELECT count(*) FROM orders"}, {"profileKey", "files"}}).find("orders"),
              std::string::npos);

    ASSERT_TRUE(call("switch_workspace", {{"workspaceId", "ws_default"}}).ok);
    // Back in the first workspace the key means the first folder again, with its three orders.
    EXPECT_EQ(ok("execute_query", {{"sql", "SELECT count(*) FROM orders"}, {"profileKey", "files"}})["rows"][0][0], 3);
}

TEST_F(MainRoad, ProfileSecretsStayInTheirWorkspace) {
    // No stored secret is a plain null, not an error.
    EXPECT_TRUE(ok("load_connection_credentials", {{"profileKey", "api"}}).is_null());
    ASSERT_TRUE(save_connection_secret(*store_, "ws_default", "api", R"({"bearerToken":"t"})"));
    // The field names come back but the values are masked. One letter turns into eight asterisks,
    // so the mask doesn't tell how long the value is.
    EXPECT_EQ(ok("load_connection_credentials", {{"profileKey", "api"}}), R"({"bearerToken":"********"})");
    // The workspace is checked first, so an unknown one is an error and not the null of a missing
    // secret.
    EXPECT_EQ(err("load_connection_credentials", {{"profileKey", "api"}, {"workspaceId", "ws_x"}}), "workspace not found");
}

// No engine is set up in this test, which is what the first three refusals depend on. The texts
// are compared whole because callers get them as they are; the one from `shadow_validate_sql` is
// itself JSON with a `kind`.
TEST_F(MainRoad, RefusalsOfTheEngineCommands) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"execute_query", {{"sql", "SELECT 1"}},
         "engine_not_configured: No engine configured. Please configure a directory first."},
        {"get_schema_info", Json::object(), "No engine configured. Please configure a directory first."},
        {"shadow_validate_sql", {{"sql", "SELECT 1"}},
         R"({"message":"no engine connected; cannot fetch source schemas","kind":"session_init_failed"})"},
        {"configure_rest_json_engine", {{"url", "   "}}, "URL is required"},
        {"configure_lakehouse_engine",
         {{"bucketUri", "S3://b/x.csv"}, {"awsAccessKey", ""}, {"awsSecretKey", ""}, {"awsRegion", ""}, {"gcpKey", ""}},
         "Unsupported cloud scheme in URI: S3://b/x.csv. Must start with s3:// or gs://"},
        {"activate_profile", {{"profileKey", "missing"}}, "Connection profile 'missing' not found"},
        // Nothing is resolved against the working folder of the process.
        {"configure_local_engine", {{"path", "data"}}, "Local folder path must be absolute: data"},
        {"configure_local_engine", {{"path", "./"}}, "Local folder path must be absolute: ./"},
        {"configure_local_engine", {{"path", ""}}, "Local folder path must be absolute: "},
        {"configure_local_engine", {{"path", "/korvu-no-such-folder"}},
         "Failed to read directory /korvu-no-such-folder: No such file or directory"},
        {"register_connection_profile",
         {{"workspaceId", "ws_gone"}, {"profileKey", "k"}, {"label", "l"}, {"provider", "local"},
          {"publicConfigJson", "{}"}, {"hasSecret", false}},
         "workspace not found"},
        {"list_query_job_checkpoints", {{"jobId", 5}},
         "invalid args `jobId` for command `list_query_job_checkpoints`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.error) << c.command;
    // A failed configuration leaves the session as it was.
    EXPECT_EQ(epoch(), 0u);
}

TEST_F(MainRoad, LocalProfilesNeedAnAbsoluteFolderAndAnswerWhatWasSkipped) {
    // Registering takes the relative path without complaint; it is the activation that refuses it.
    // The epoch staying at 0 shows that the session was not touched.
    register_folder("relative", "data");
    EXPECT_EQ(err("activate_profile", {{"profileKey", "relative"}}), "Local folder path must be absolute: data");
    EXPECT_EQ(epoch(), 0u);

    testing::TempDir outside;
    outside.write("secret.csv", "s\n1\n");
    // Two files that can't become tables: one with JSON that breaks off, and a link whose target
    // lies outside the folder. Neither may stop the other files from loading, and each must be
    // reported.
    data_.write("broken.json", "{\"a\": [1,");
    std::filesystem::create_symlink(outside.path() / "secret.csv", data_.path() / "leak.csv");
    register_folder("files", data_.path());
    auto activated = ok("activate_profile", {{"profileKey", "files"}});
    auto tables = activated["tables"].get<std::vector<std::string>>();
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::string>{"events", "orders"}));
    auto warnings = activated["warnings"].get<std::vector<std::string>>();
    // Sorted, the text beginning with `Failed` comes before the one beginning with `Skipped`,
    // which is what lets the checks below use fixed positions.
    std::sort(warnings.begin(), warnings.end());
    ASSERT_EQ(warnings.size(), 2u) << activated;
    // Only the beginning is compared, because what follows is the parser's own wording.
    EXPECT_TRUE(warnings[0].starts_with("Failed to load file " + (data_.path() / "broken.json").string() + ": "))
        << warnings[0];
    EXPECT_EQ(warnings[1], "Skipped " + (data_.path() / "leak.csv").string() + ": it leads outside the folder");
}

TEST_F(MainRoad, ShadowValidationAgainstTheActiveTables) {
    ASSERT_TRUE(call("configure_local_engine", {{"path", data_.path().string()}}).ok);
    auto report = ok("shadow_validate_sql", {{"sql", "SELECT id FROM events"}});
    auto tables = report["validated_against_tables"].get<std::vector<std::string>>();
    // Looks only for `events`, so other tables in the list don't matter.
    EXPECT_NE(std::find(tables.begin(), tables.end(), "events"), tables.end());
    // The error text is JSON. Its `kind` tells a query that doesn't fit the tables from a session
    // that could not be set up.
    auto failure = Json::parse(err("shadow_validate_sql", {{"sql", "SELECT nope FROM events"}}));
    EXPECT_EQ(failure["kind"], "planning_error");
}

TEST_F(MainRoad, ShadowValidationFetchesTheSchemaOnEveryCall) {
    // A fake engine counts how often its schema is read and can be told to fail. It is placed
    // directly in the session's slot, so no configuration command adds reads of its own.
    auto engine = std::make_shared<testing::FakeEngine>();
    engine->schema.tables.push_back({"t", {{"a", "INTEGER", true}}});
    *core_->app->engine->lock() = engine;
    EXPECT_EQ(ok("shadow_validate_sql", {{"sql", "SELECT a FROM t"}})["validated_against_tables"], Json::array({"t"}));
    EXPECT_EQ(ok("shadow_validate_sql", {{"sql", "SELECT a FROM t"}})["plan_summary"], "Projection: a");
    // Two validations, two reads: a schema kept from the first call would leave the count at 1.
    EXPECT_EQ(engine->schema_reads.load(), 2);
    // A blank text is validated as it is, not refused before.
    EXPECT_EQ(Json::parse(err("shadow_validate_sql", {{"sql", "  "}}))["kind"], "planning_error");
    // With the schema unreadable, the same query that passed above now fails as
    // `session_init_failed`, with the engine's own message inside.
    engine->schema_fails = true;
    EXPECT_EQ(err("shadow_validate_sql", {{"sql", "SELECT a FROM t"}}),
              R"({"message":"get_schema_info failed: schema listing failed","kind":"session_init_failed"})");
}

TEST_F(MainRoad, DeletingAProfileHonoursItsDependents) {
    auto pg = ok("register_connection_profile", {{"profileKey", "wh"}, {"label", "Warehouse"}, {"provider", "postgres"},
                                                 {"publicConfigJson", R"({"host":"db","database":"sales"})"},
                                                 {"hasSecret", true}});
    ASSERT_TRUE(save_connection_secret(*store_, "ws_default", "wh", R"({"password":"p"})"));
    auto conn = kb_->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES "
                                 "('d1', 'orders', 'bronze', 'postgres://db/sales/orders'), "
                                 "('d2', 'other', 'bronze', 'postgres://elsewhere/x/')"));
    // The mode is put into lower case but not trimmed, so the leading blank makes it unknown. The
    // message quotes the lowered text.
    EXPECT_EQ(err("connection_delete_safe", {{"profileKey", "wh"}, {"mode", " Block"}}),
              "unknown delete mode ' block' — expected 'block' or 'cascade'");
    // The letter Ö is lowered as well, so the change of case is not limited to ASCII.
    EXPECT_EQ(err("connection_delete_safe", {{"profileKey", "wh"}, {"mode", "BLÖCK"}}),
              "unknown delete mode 'blöck' — expected 'block' or 'cascade'");
    // A workspace that no longer exists holds nothing to delete.
    EXPECT_EQ(ok("connection_delete_safe", {{"workspaceId", "ws_gone"}, {"profileKey", "wh"}, {"mode", "block"}}),
              Json::parse(R"({"deleted_profile":false,"deleted_datasets":0})"));
    // `BLOCK` is accepted as a mode, and the refusal comes from the one dependent dataset. Nothing
    // may be removed by it: the cascade that follows still finds both the profile and the dataset.
    EXPECT_EQ(err("connection_delete_safe", {{"profileKey", "wh"}, {"mode", "BLOCK"}}),
              "connection 'wh' has 1 dependent dataset(s); refusing to delete in block mode. Use cascade mode to "
              "delete profile + dependents, or remove the datasets first.");
    auto report = ok("connection_delete_safe", {{"profileKey", "wh"}, {"mode", "Cascade"}});
    EXPECT_EQ(report, Json::parse(R"({"deleted_profile":true,"deleted_datasets":1})"));
    // The stored password goes with the profile.
    EXPECT_FALSE(load_connection_secret(*store_, "ws_default", "wh").value());
    // Asks for any one dataset; getting `d2` shows that the unrelated one was kept.
    auto left = (*conn)->query_optional<std::string>("SELECT dataset_id FROM catalog_datasets");
    ASSERT_TRUE(left && *left);
    EXPECT_EQ(**left, "d2");
    // Deleting a profile that is already gone is no error. The report just says that nothing was
    // removed.
    EXPECT_EQ(ok("connection_delete_safe", {{"profileKey", "wh"}, {"mode", "block"}}),
              Json::parse(R"({"deleted_profile":false,"deleted_datasets":0})"));
}

TEST_F(MainRoad, DeletingAProfileKeepsAnUnscopedSecretAnotherWorkspaceStillReads) {
    auto conn = kb_->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("INSERT INTO workspaces (workspace_id, name) VALUES ('ws_b', 'B')"));
    std::vector<Json> rows;
    // The same key is registered in two workspaces and must give two separate rows. The
    // configuration is deliberately not JSON, to show that registering stores the text as it is
    // without reading it.
    for (std::string ws : {"ws_default", "ws_b"})
        rows.push_back(ok("register_connection_profile", {{"workspaceId", ws}, {"profileKey", "api"}, {"label", "API"},
                                                          {"provider", "rest_json"}, {"publicConfigJson", "{not json"},
                                                          {"hasSecret", true}}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0]["profile_id"], rows[1]["profile_id"]);
    // The names are compared as a list, which fixes the order of the fields in the answer as well.
    std::vector<std::string> keys;
    for (const auto& [k, v] : rows[1].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"profile_id", "workspace_id", "profile_key", "label", "provider",
                                              "public_config_json", "has_secret", "last_used_at", "created_at",
                                              "updated_at"}));
    EXPECT_EQ(rows[1]["public_config_json"], "{not json");
    EXPECT_EQ(rows[1]["has_secret"], 1);
    EXPECT_TRUE(rows[1]["last_used_at"].is_null());
    // A secret saved before entries were scoped by workspace.
    const auto legacy = legacy_connection_credential_entry("api");
    ASSERT_TRUE(store_->set(legacy.service, legacy.account, R"({"bearerToken":"old"})"));
    // Now `ws_default` has an entry of its own, while `ws_b` has none and depends on the unscoped
    // one.
    ASSERT_TRUE(save_connection_secret(*store_, "ws_default", "api", R"({"bearerToken":"mine"})"));

    // No workspace is named, so this deletes the profile of the active one, `ws_default`.
    EXPECT_EQ(ok("connection_delete_safe", {{"profileKey", "api"}, {"mode", "block"}}),
              Json::parse(R"({"deleted_profile":true,"deleted_datasets":0})"));
    EXPECT_FALSE(store_->get(connection_credential_entry("ws_default", "api").service,
                             connection_credential_entry("ws_default", "api").account)
                     .value());
    // Without an entry of its own, `ws_b` falls back to the unscoped secret. Had the delete above
    // removed that too, this profile would have lost its token.
    EXPECT_EQ(load_connection_secret(*store_, "ws_b", "api").value(), R"({"bearerToken":"old"})");

    // The last profile of the key takes the unscoped entry with it.
    ASSERT_TRUE(store_->set(legacy.service, legacy.account, R"({"bearerToken":"old"})"));
    // The unscoped entry was written once more just before, so there is certainly one to remove,
    // whatever the read above did with it.
    EXPECT_EQ(ok("connection_delete_safe", {{"workspaceId", "ws_b"}, {"profileKey", "api"}, {"mode", "cascade"}}),
              Json::parse(R"({"deleted_profile":true,"deleted_datasets":0})"));
    EXPECT_FALSE(store_->get(legacy.service, legacy.account).value());
    EXPECT_FALSE(load_connection_secret(*store_, "ws_b", "api").value());
}

// A secret store that answers but cannot remove anything, like a desktop
// without a running keyring.
class UnreachableRemovalStore : public CredentialStore {
public:
    // Reading and writing go to a real in-memory store, so removal is the one operation that
    // fails.
    Result<std::optional<std::string>> get(const std::string& s, const std::string& a) override { return inner_.get(s, a); }
    Result<void> set(const std::string& s, const std::string& a, const std::string& v) override {
        return inner_.set(s, a, v);
    }
    Result<bool> remove(const std::string&, const std::string&) override {
        return fail("secret service clear failed: no session bus");
    }

private:
    MemoryCredentialStore inner_;
};

// Builds its own core because the fixture always uses a store that can remove.
TEST(ConnectionDelete, UnreachableSecretStoreDoesNotFailADoneDelete) {
    testing::TempDir dir;
    auto core = build_core(std::make_shared<UnreachableRemovalStore>());
    auto kb = KnowledgeBase::open(dir.path() / "knowledge.db");
    ASSERT_TRUE(kb) << kb.error().message();
    *core->app->kb->lock() = *kb;
    auto call = [&](const std::string& name, Json args) { return core->dispatcher->invoke_blocking(name, std::move(args)); };
    ASSERT_TRUE(call("register_connection_profile", {{"profileKey", "files"}, {"label", "Files"}, {"provider", "local"},
                                                     {"publicConfigJson", R"({"path":"/tmp"})"}, {"hasSecret", false}})
                    .ok);
    // The rows are already deleted when the store refuses, so the answer has to report the delete
    // as done and not pass on the store's error.
    auto out = call("connection_delete_safe", {{"profileKey", "files"}, {"mode", "block"}});
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(Json::parse(out.text), Json::parse(R"({"deleted_profile":true,"deleted_datasets":0})"));
    auto conn = (*kb)->connection();
    ASSERT_TRUE(conn);
    // Counts in the database itself, so the result doesn't rest on the report alone.
    EXPECT_EQ(*(*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM connection_profiles WHERE profile_key = 'files'"), 0);
}

// Makes a profile row in memory, without a database, for tests that call
// `build_engine_from_profile` directly. Only the fields set here are filled; the secret is handed
// over separately and never put into the row.
ConnectionProfileRow saved_profile(std::string provider, const Json& config) {
    ConnectionProfileRow row;
    row.workspace_id = "ws_default";
    row.profile_key = "p";
    row.provider = std::move(provider);
    row.public_config_json = to_json_text(config);
    return row;
}

TEST(ProfileEngines, RestProfileWithoutATableNameRegistersApiDataset) {
    fakes::LoopbackServer server;
    std::string seen_auth;
    // Keeps the header of the request, so that the test can see the token arrive at the other end.
    server.server().Get("/rows", [&](const httplib::Request& req, httplib::Response& res) {
        seen_auth = req.get_header_value("Authorization");
        res.set_content(R"({"data":[{"a":1},{"a":2}]})", "application/json");
    });
    server.start();
    // The pointer `/data` picks the array inside the answer, so its two objects become two rows.
    // The wrapping object doesn't count as a row.
    auto built = build_engine_from_profile(
        saved_profile("rest_json", {{"url", server.base_url() + "/rows"}, {"jsonPointer", "/data"}}),
        {{"bearerToken", "tok"}});
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->tables, std::vector<std::string>{"api_dataset"});
    EXPECT_EQ(built->kind_label, "rest_json");
    // The token from the secret map is sent as a bearer header while the engine is built, since
    // the data is fetched at that point.
    EXPECT_EQ(seen_auth, "Bearer tok");
    auto rows = built->engine->execute_query("SELECT count(*) FROM api_dataset");
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->rows[0][0], 2);
}

TEST(ProfileEngines, GcsProfileScansOnlyItsScope) {
    testsupport::ScopedGcsFake gcs("logs");
    // Two objects in one bucket, of which only the first lies under `app`. Reading the whole
    // bucket would give a second table.
    gcs.fake.put("app/visits.csv", "n\n1\n");
    gcs.fake.put("other/skipped.csv", "n\n2\n");
    const SecretMap secrets{{"credentials_json", gcs.fake.service_account_json()}};
    // The gcs:// spelling and the bucket-and-prefix form name the same scope.
    for (const Json& config : {Json{{"bucketUri", "gcs://logs/app"}}, Json{{"bucket", "logs"}, {"prefix", "/app"}}}) {
        auto built = build_engine_from_profile(saved_profile("lakehouse_gcp", config), secrets);
        ASSERT_TRUE(built) << config.dump() << ": " << built.error().message();
        // The table is named after the object's path in the bucket, with the slash turned into an
        // underscore and the ending dropped, so `app/visits.csv` becomes `app_visits`. The leading
        // slash in the prefix `/app` makes no difference.
        EXPECT_EQ(built->tables, std::vector<std::string>{"app_visits"}) << config.dump();
        EXPECT_EQ(built->kind_label, "lakehouse_gcp");
    }
}

TEST(KnowledgeBaseMissing, CheckpointsNeedTheDatabase) {
    // `build_core` alone opens no database, so the slot the fixture fills in its `SetUp` stays
    // empty here.
    auto core = build_core(std::make_shared<MemoryCredentialStore>());
    auto out = core->dispatcher->invoke_blocking("list_query_job_checkpoints", {{"jobId", "x"}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, "Database not initialized");
    out = core->dispatcher->invoke_blocking("activate_profile", {{"profileKey", "x"}});
    // The two commands word the same lack differently, so both texts are checked.
    EXPECT_EQ(out.text, "Knowledge base not initialized");
}

TEST(KnowledgeBaseMissing, ConnectionProfileCommands) {
    auto store = std::make_shared<MemoryCredentialStore>();
    // The secret is in the store from the start, so the refusals below can't come from there being
    // nothing to find.
    ASSERT_TRUE(save_connection_secret(*store, "ws_a", "k", R"({"password":"p"})"));
    auto core = build_core(store);
    const std::pair<std::string, Json> refused[] = {
        {"register_connection_profile",
         {{"profileKey", "k"}, {"label", "l"}, {"provider", "local"}, {"publicConfigJson", "{}"}, {"hasSecret", false}}},
        {"connection_delete_safe", {{"profileKey", "k"}, {"mode", "block"}}},
        {"load_connection_credentials", {{"profileKey", "k"}}},  // the active workspace is in the database
    };
    for (const auto& [name, args] : refused) {
        auto out = core->dispatcher->invoke_blocking(name, args);
        EXPECT_FALSE(out.ok) << name;
        EXPECT_EQ(out.text, "Knowledge base not initialized") << name;
    }
    // The mode is checked before the database is needed.
    auto mode = core->dispatcher->invoke_blocking("connection_delete_safe", {{"profileKey", "k"}, {"mode", "drop"}});
    // Were the database asked for first, this would give the same text as the cases above.
    EXPECT_EQ(mode.text, "unknown delete mode 'drop' — expected 'block' or 'cascade'");
    // A named workspace must be known before its secret is read.
    auto named = core->dispatcher->invoke_blocking("load_connection_credentials", {{"profileKey", "k"}, {"workspaceId", "ws_a"}});
    EXPECT_FALSE(named.ok);
    // The secret of `ws_a` is there to be read, but without the database the workspace can't be
    // confirmed, so it is not handed out.
    EXPECT_EQ(named.text, "Knowledge base not initialized");
}

}  // namespace
}  // namespace korvu
