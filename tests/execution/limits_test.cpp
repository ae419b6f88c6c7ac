#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/execution/active_engine.hpp"
#include "app/execution/query_forms.hpp"
#include "query_engine/local_files.hpp"
#include "tests/execution/fixtures.hpp"

namespace korvu {
namespace {

using testing::FakeEngine;

QueryResult rows_of(std::size_t n, const std::string& cell) {
    QueryResult r;
    r.columns = {"v"};
    for (std::size_t i = 0; i < n; ++i) r.rows.push_back({Json(cell)});
    r.row_count = n;
    return r;
}

TEST(RunQueryWithLimits, CapsCutTheResultAndSaySo) {
    auto engine = std::make_shared<FakeEngine>();
    engine->answer = rows_of(25, "x");  // each row is ["x"]: 5 bytes
    struct Case {
        QueryLimits limits;
        std::size_t kept;
        bool truncated;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {{1000, 10, 1000}, 10, true, "Result truncated to 10 rows (cap 10 rows)."},
        {{1000, 100, 22}, 4, true, "Result truncated at 20 bytes (cap 22 bytes)."},
        {{1000, 100, 125}, 25, false, std::nullopt},  // exactly at the byte cap
        {{1000, 100, 4}, 0, true, "Result truncated at 0 bytes (cap 4 bytes)."},
    };
    for (const auto& c : cases) {
        auto out = run_query_with_limits(engine, "SELECT 1", c.limits);
        ASSERT_TRUE(out) << out.error().message;
        const Json answer = capped_result_json(*out);
        EXPECT_EQ(answer["rows"].size(), c.kept);
        EXPECT_EQ(answer["row_count"], c.kept);
        EXPECT_EQ(out->row_count, c.kept);
        EXPECT_EQ(answer["columns"], Json::array({"v"}));
        EXPECT_EQ(out->truncated, c.truncated);
        EXPECT_EQ(out->truncation_reason, c.reason);
        EXPECT_EQ(answer["truncated"], c.truncated);
        EXPECT_EQ(answer["truncation_reason"], c.reason ? Json(*c.reason) : Json(nullptr));
    }
}

TEST(RunQueryWithLimits, EngineErrorsAreClassifiedFromTheirText) {
    auto engine = std::make_shared<FakeEngine>();
    const std::pair<std::string, std::string> cases[] = {
        {"Catalog Error: Table with name nope does not exist!", "query_execution_failed"},
        {"connection Timed Out while reading", "query_timeout"},
        {"statement was CANCELLED", "query_canceled"},
    };
    for (const auto& [text, code] : cases) {
        engine->error = text;
        auto out = run_query_with_limits(engine, "SELECT 1", QueryLimits{});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().code, code);
        EXPECT_EQ(out.error().message, text);
    }
}

TEST(RunQueryWithLimits, TimeOutInterruptsTheEngineAndStopsWaiting) {
    auto engine = std::make_shared<FakeEngine>();
    engine->hold = true;
    auto out = run_query_with_limits(engine, "SELECT 1", QueryLimits{50, 10, 1000});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "query_timeout");
    EXPECT_EQ(out.error().category, "timeout");
    EXPECT_EQ(out.error().message, "Query timed out after 50ms. Refine the query or increase timeout.");
    EXPECT_TRUE(out.error().retryable);
    EXPECT_GE(engine->cancels.load(), 1);
}

TEST(RunQueryWithLimits, TimeOutReallyStopsALongDuckDbQuery) {
    testing::TempDir dir;
    dir.write("t.csv", "a\n1\n");
    auto engine = LocalFilesEngine::create(dir.path().string());
    ASSERT_TRUE(engine);
    ASSERT_TRUE((*engine)->load_tables());
    std::shared_ptr<QueryEngine> shared = *engine;
    const auto begin = std::chrono::steady_clock::now();
    auto out = run_query_with_limits(
        shared, "SELECT sum(a.range * b.range) FROM range(200000000) a, range(200000000) b", QueryLimits{300, 10, 1000});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "query_timeout");
    // The interrupted session answers the next query, which it could not do
    // while the cross join still ran.
    auto next = run_query_with_limits(shared, "SELECT count(*) AS n FROM t", QueryLimits{20000, 10, 1000});
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(capped_result_json(*next)["rows"][0][0], 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
}

constexpr const char* kCrossJoin = "SELECT sum(a.range * b.range) FROM range(200000000) a, range(200000000) b";

std::shared_ptr<QueryEngine> duck_engine(const testing::TempDir& dir) {
    dir.write("t.csv", "a\n1\n");
    auto engine = LocalFilesEngine::create(dir.path().string());
    EXPECT_TRUE(engine);
    EXPECT_TRUE((*engine)->load_tables());
    return *engine;
}

TEST(RunQueryWithLimits, TimeOutOfOneQueryLeavesTheOtherRunning) {
    testing::TempDir dir;
    auto engine = duck_engine(dir);
    auto running_token = std::make_shared<CancelToken>();
    std::atomic<bool> running_done{false};
    std::optional<QueryOutcome> running_out;
    std::thread running([&] {
        running_out = run_query_with_limits(engine, kCrossJoin, QueryLimits{120'000, 10, 1000}, running_token);
        running_done = true;
    });
    // A second slow query runs beside the cross join and times out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto waiting = run_query_with_limits(engine, std::string("CREATE TABLE late AS ") + kCrossJoin, QueryLimits{200, 10, 1000});
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().code, "query_timeout");
    // Had the time-out interrupted the connection, the cross join would end now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(running_done.load());

    running_token->cancel();
    running.join();
    ASSERT_TRUE(running_out);
    ASSERT_FALSE(*running_out);
    EXPECT_NE(running_out->error().message.find("Interrupt"), std::string::npos) << running_out->error().message;

    // The timed-out statement was stopped, not finished later with nobody waiting for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto late = run_query_with_limits(
        engine, "SELECT count(*) AS n FROM duckdb_tables() WHERE table_name = 'late'", QueryLimits{20'000, 10, 1000});
    ASSERT_TRUE(late) << late.error().message;
    EXPECT_EQ(capped_result_json(*late)["rows"][0][0], 0);
    // The same statement does run when nobody cancels it, so the count above means something.
    ASSERT_TRUE(run_query_with_limits(engine, "CREATE TABLE late AS SELECT 1 AS x", QueryLimits{20'000, 10, 1000}));
}

TEST(RunQueryWithLimits, CancelledTokenEndsTheWaitWithoutRunning) {
    auto engine = std::make_shared<FakeEngine>();
    auto token = std::make_shared<CancelToken>();
    token->cancel();
    auto out = run_query_with_limits(engine, "SELECT 1", QueryLimits{}, token);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, kInterruptedMessage);
    EXPECT_EQ(engine->cancels.load(), 0);
}

TEST(RunQueryWithLimits, AThrowingEngineFailsTheQuery) {
    auto engine = std::make_shared<testing::ThrowingEngine>();
    auto out = run_query_with_limits(engine, "SELECT 1", QueryLimits{});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "vector index out of range");
    EXPECT_EQ(out.error().code, "query_execution_failed");
    engine->throw_non_standard = true;
    out = run_query_with_limits(engine, "SELECT 1", QueryLimits{});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "query engine call failed with an unknown error");
    EXPECT_EQ(out.error().code, "query_execution_failed");
}

}  // namespace
}  // namespace korvu
