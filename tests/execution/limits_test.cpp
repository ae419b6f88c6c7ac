#include <gtest/gtest.h>

#include <chrono>

#include "app/execution/active_engine.hpp"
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
        EXPECT_EQ(out->result.rows.size(), c.kept);
        EXPECT_EQ(out->result.row_count, c.kept);
        EXPECT_EQ(out->result.columns, std::vector<std::string>{"v"});
        EXPECT_EQ(out->truncated, c.truncated);
        EXPECT_EQ(out->truncation_reason, c.reason);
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
    EXPECT_EQ(next->result.rows[0][0], 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
}

}  // namespace
}  // namespace korvu
