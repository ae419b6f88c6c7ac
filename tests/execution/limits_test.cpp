/*
 * Drives run_query_with_limits against fake engines and real DuckDB sessions, checking how row,
 * byte and time limits shape the outcome. A successful outcome is read both directly and through
 * capped_result_json, which must agree; a failed one is judged by its code and message. Held fake
 * queries end only through their cancel token, so the time-out tests prove that a cancel reached
 * the engine. The DuckDB tests use a cross join too large to finish, then query the same engine
 * again to show what the stop left behind. Tests with a second thread cancel its token before
 * joining it, since the held or endless query would otherwise block the join until its own long
 * deadline.
 */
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

// Builds a one-column result of n identical rows. The row_count is set by hand to match, so a test
// can tell the engine's count from the count left after capping.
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
    // The limits are, in order, the time-out in milliseconds, the row cap and the byte cap. Only
    // whole rows are kept: under a cap of 22 bytes, four rows make 20 and a fifth would make 25,
    // so four stay and the reason reports 20. A cap equal to the total, 25 * 5 = 125, cuts
    // nothing, and a cap of 4 is below even the first row, which leaves an empty but successful
    // result.
    const Case cases[] = {
        {{1000, 10, 1000}, 10, true, "Result truncated to 10 rows (cap 10 rows)."},
        {{1000, 100, 22}, 4, true, "Result truncated at 20 bytes (cap 22 bytes)."},
        {{1000, 100, 125}, 25, false, std::nullopt},  // exactly at the byte cap
        {{1000, 100, 4}, 0, true, "Result truncated at 0 bytes (cap 4 bytes)."},
    };
    for (const auto& c : cases) {
        // FakeEngine hands out a copy of its answer, so a cut made for one case leaves all 25 rows
        // for the next.
        auto out = run_query_with_limits(engine, "SELECT 1", c.limits);
        ASSERT_TRUE(out) << out.error().message;
        const Json answer = capped_result_json(*out);
        EXPECT_EQ(answer["rows"].size(), c.kept);
        EXPECT_EQ(answer["row_count"], c.kept);
        // The count follows the rows that were kept, not the 25 the engine reported.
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
    // Matching ignores case, as "Timed Out" and "CANCELLED" show, and text that speaks of neither
    // falls back to query_execution_failed. The message itself passes through unchanged.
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
    // Nothing calls release() here, so the query can end only through the cancel that the 50 ms
    // deadline triggers.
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
    // The bound is tighter than the second query's own 20 s limit, so a follow-up that merely
    // waited a long time for the session would fail here even if it answered in the end.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
}

// Pairs 200 million rows with 200 million, 4 * 10^16 combinations, so it can't finish within any
// time-out used here.
constexpr const char* kCrossJoin = "SELECT sum(a.range * b.range) FROM range(200000000) a, range(200000000) b";

// Loads a one-row table t from the given folder. The checks are EXPECT because ASSERT returns
// without a value and so can't be used in a function that returns one. Callers declare the folder
// before the engine, so that it is removed only after their engine pointer is gone.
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
    // This token belongs to the long query alone; the second query is started without it, so its
    // time-out has no claim on the first. running_done is atomic because it is read while the
    // thread still runs, whereas running_out is read only after the join.
    auto running_token = std::make_shared<CancelToken>();
    std::atomic<bool> running_done{false};
    std::optional<QueryOutcome> running_out;
    std::thread running([&] {
        running_out = run_query_with_limits(engine, kCrossJoin, QueryLimits{120'000, 10, 1000}, running_token);
        running_done = true;
    });
    // A second slow query runs beside the cross join and times out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Creating a table gives the statement a visible effect: had it run on to its end after the
    // time-out, the catalog would list late.
    auto waiting = run_query_with_limits(engine, std::string("CREATE TABLE late AS ") + kCrossJoin, QueryLimits{200, 10, 1000});
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().code, "query_timeout");
    // Had the time-out interrupted the connection, the cross join would end now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(running_done.load());

    // Must come before the join, which would otherwise wait for the 120 s time-out and end with a
    // different error.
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
    // The counter rises only when a token's cancel calls back into a query, so zero shows that the
    // token cancelled beforehand never did so.
    EXPECT_EQ(engine->cancels.load(), 0);
}

// An engine that stops at once on a cancel runs on the caller's thread with
// the shared watchdog cancelling it at the deadline; any other runs on a call
// thread the caller can stop waiting for. Both give the same answers.
TEST(RunQueryWithLimits, PromptAndOtherEnginesAnswerAlike) {
    enum class Ending { answers, times_out, cancelled_from_outside };
    struct Case {
        bool prompt;
        Ending ending;
    };
    const Case cases[] = {
        {false, Ending::answers}, {false, Ending::times_out}, {false, Ending::cancelled_from_outside},
        {true, Ending::answers},  {true, Ending::times_out},  {true, Ending::cancelled_from_outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "prompt " << c.prompt << ", ending " << static_cast<int>(c.ending));
        auto engine = std::make_shared<FakeEngine>();
        engine->prompt = c.prompt;
        engine->answer = rows_of(1, "x");
        // Both stopped endings need a query that can't answer by itself; only the answering case
        // runs through unheld.
        engine->hold = c.ending != Ending::answers;
        auto token = std::make_shared<CancelToken>();
        std::thread canceller;
        if (c.ending == Ending::cancelled_from_outside)
            canceller = std::thread([&] {
                // Waiting for the start keeps this apart from the case of a token cancelled
                // beforehand. FakeEngine counts the start just before it attaches to the token, so
                // the cancel may still land between the two; both paths give the interrupted
                // message, which is why this ending doesn't check the cancels count.
                if (engine->wait_started()) token->cancel();
            });
        // The 60 s limit is only a backstop for the other two endings, far enough away that it
        // can't be mistaken for their result.
        const std::uint64_t timeout_ms = c.ending == Ending::times_out ? 50 : 60'000;
        auto out = run_query_with_limits(engine, "SELECT 1", QueryLimits{timeout_ms, 10, 1000}, token);
        if (canceller.joinable()) canceller.join();
        // The thread that ran the query shows which path was taken: the caller's own for a prompt
        // engine, another one otherwise.
        EXPECT_EQ(engine->ran_on == std::this_thread::get_id(), c.prompt);
        switch (c.ending) {
            case Ending::answers:
                ASSERT_TRUE(out) << out.error().message;
                EXPECT_EQ(capped_result_json(*out)["rows"][0][0], "x");
                EXPECT_FALSE(token->cancelled());
                break;
            case Ending::times_out:
                ASSERT_FALSE(out);
                // The stopped fake itself reports an interruption, yet the caller must see a
                // time-out. An interruption caused by the deadline therefore has to be told apart
                // from one caused by an outside cancel, on both paths.
                EXPECT_EQ(out.error().message, "Query timed out after 50ms. Refine the query or increase timeout.");
                EXPECT_GE(engine->cancels.load(), 1);
                break;
            case Ending::cancelled_from_outside:
                ASSERT_FALSE(out);
                EXPECT_EQ(out.error().message, kInterruptedMessage);
                break;
        }
    }
}

// Deadlines of calls running side by side: a short one watched after a long
// one still fires on time, and a call that answered before its deadline is
// never cancelled afterwards.
TEST(RunQueryWithLimits, TheWatchdogCancelsOnlyCallsPastTheirDeadline) {
    auto held = std::make_shared<FakeEngine>();
    held->prompt = true;
    held->hold = true;
    auto long_token = std::make_shared<CancelToken>();
    std::optional<QueryOutcome> long_out;
    std::thread long_call([&] { long_out = run_query_with_limits(held, "SELECT 1", QueryLimits{600'000, 10, 1000}, long_token); });
    // The 600 s call must be under way before the shorter ones begin, so that their deadlines are
    // added behind a much later one.
    ASSERT_TRUE(held->wait_started());

    auto quick = std::make_shared<FakeEngine>();
    quick->prompt = true;
    quick->answer = rows_of(1, "x");
    auto quick_token = std::make_shared<CancelToken>();
    // Answers at once, well inside its 20 ms. Its token is kept so that a cancel arriving after
    // the answer would show.
    ASSERT_TRUE(run_query_with_limits(quick, "SELECT 1", QueryLimits{20, 10, 1000}, quick_token));

    auto late = std::make_shared<FakeEngine>();
    late->prompt = true;
    late->hold = true;
    // Returns once its 80 ms have passed, which also serves as the wait that carries the test
    // beyond the quick call's 20 ms deadline.
    auto out = run_query_with_limits(late, "SELECT 1", QueryLimits{80, 10, 1000});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "query_timeout");
    // The quick call's deadline is long past by now.
    EXPECT_FALSE(quick_token->cancelled());
    EXPECT_FALSE(long_token->cancelled());

    long_token->cancel();
    long_call.join();
    ASSERT_TRUE(long_out);
    ASSERT_FALSE(*long_out);
    EXPECT_EQ(long_out->error().message, kInterruptedMessage);
}

TEST(RunQueryWithLimits, AThrowingEngineFailsTheQuery) {
    auto engine = std::make_shared<testing::ThrowingEngine>();
    auto out = run_query_with_limits(engine, "SELECT 1", QueryLimits{});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "vector index out of range");
    EXPECT_EQ(out.error().code, "query_execution_failed");
    // The engine now throws an int, which carries no message to pass on, so a fixed text takes the
    // place of what().
    engine->throw_non_standard = true;
    out = run_query_with_limits(engine, "SELECT 1", QueryLimits{});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "query engine call failed with an unknown error");
    EXPECT_EQ(out.error().code, "query_execution_failed");
}

}  // namespace
}  // namespace korvu
