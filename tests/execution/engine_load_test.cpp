// The embedded engine under load, through the dispatcher: answers far larger
// than the caps, queries stopped by a time-out or a cancel, and short queries
// beside a long one.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "app/lib.hpp"
#include "app/platform/credential_store.hpp"
#include "tests/execution/fixtures.hpp"
#include "tests/execution/job_fixture.hpp"
#include "tests/support/core_fixture.hpp"

namespace korvu {
namespace {

using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::ScopedEnv;

// Runs until stopped: far longer than any of these tests.
constexpr const char* kEndless = "SELECT sum(a.range * b.range) FROM range(200000000) a, range(200000000) b";

// Resident memory of this process in KiB.
long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

class EngineLoad : public testing::JobFixture {
protected:
    void SetUp() override {
        core_ = build_core(std::make_shared<MemoryCredentialStore>());
        data_.write("orders.csv", "id,amount\n1,10\n2,20\n3,30\n");
        ASSERT_TRUE(call("configure_local_engine", {{"path", data_.path().string()}}).ok);
    }
    void TearDown() override { core_.reset(); }

    std::string status(const Json& job) {
        return ok("get_query_execution_job", {{"jobId", job["job_id"]}})["status"].get<std::string>();
    }

    testing::TempDir data_;
};

// Only the rows that fit are fetched and written, so a result hundreds of
// times the cap answers at once instead of timing out; the answer and the
// job's result both say that they were cut.
TEST_F(EngineLoad, AHugeResultAnswersItsCappedRowsAndSaysSo) {
    const std::vector<std::string> result_keys = {"columns", "rows", "row_count", "truncated", "truncation_reason"};
    auto answer = ok("execute_query", {{"sql", "SELECT range FROM range(5000000)"}});
    EXPECT_EQ(keys_of(answer), result_keys);
    EXPECT_EQ(answer["row_count"], 10000);
    ASSERT_EQ(answer["rows"].size(), 10000u);
    EXPECT_EQ(answer["rows"][9999][0], 9999);
    EXPECT_EQ(answer["truncated"], true);
    EXPECT_EQ(answer["truncation_reason"], "Result truncated to 10000 rows (cap 10000 rows).");

    auto whole = ok("execute_query", {{"sql", "SELECT id FROM orders ORDER BY id"}});
    EXPECT_EQ(keys_of(whole), result_keys);
    EXPECT_EQ(whole["truncated"], false);
    EXPECT_TRUE(whole["truncation_reason"].is_null());

    {
        ScopedEnv bytes("KORVUDB_QUERY_BYTE_CAP", "1000");
        auto job = ok("submit_query_execution_job", {{"sql", "SELECT range FROM range(3000000000)"}});
        EXPECT_EQ(wait_job(job["job_id"])["status"], "completed");
        auto result = ok("get_query_execution_result", {{"jobId", job["job_id"]}});
        EXPECT_EQ(keys_of(result["result"]), result_keys);
        EXPECT_EQ(result["result"]["truncated"], true);
        EXPECT_EQ(result["result"]["truncation_reason"], "Result truncated at 1000 bytes (cap 1000 bytes).");
        EXPECT_EQ(result["result_truncated"], true);
        EXPECT_EQ(result["truncation_reason"], result["result"]["truncation_reason"]);
    }
}

// One cell longer than the byte cap is refused before it is copied: the
// answer is cut there and says so, as any row past the cap is.
TEST_F(EngineLoad, ACellLongerThanTheByteCapCutsTheAnswer) {
    ScopedEnv bytes("KORVUDB_QUERY_BYTE_CAP", "1000");
    auto lone = ok("execute_query", {{"sql", "SELECT repeat('x', 5000) AS big"}});
    EXPECT_EQ(keys_of(lone), (std::vector<std::string>{"columns", "rows", "row_count", "truncated", "truncation_reason"}));
    EXPECT_EQ(lone["columns"], Json::array({"big"}));
    EXPECT_EQ(lone["row_count"], 0);
    EXPECT_TRUE(lone["rows"].empty());
    EXPECT_EQ(lone["truncated"], true);
    EXPECT_EQ(lone["truncation_reason"], "Result truncated at 0 bytes (cap 1000 bytes).");

    // Rows before the long cell are kept.
    auto after = ok("execute_query",
                    {{"sql", "SELECT i, CASE WHEN i = 3 THEN repeat('y', 100000) ELSE 'ok' END AS s FROM range(6) t(i) ORDER BY i"}});
    EXPECT_EQ(after["row_count"], 3);
    EXPECT_EQ(after["rows"][2], Json::array({2, "ok"}));
    EXPECT_EQ(after["truncation_reason"], "Result truncated at 24 bytes (cap 1000 bytes).");
}

// A query stopped by its time-out stops working: the engine answers the next
// query at once and the memory the query held goes back.
TEST_F(EngineLoad, ATimedOutQueryStopsAndLetsGo) {
    const long before = rss_kib();
    {
        ScopedEnv timeout("KORVUDB_QUERY_TIMEOUT_MS", "1000");
        // Thirty million wide rows: only the capped ones are produced at all,
        // well within the time-out.
        auto wide = ok("execute_query", {{"sql", "SELECT range, range * 2, 'some text here' FROM range(30000000)"}});
        EXPECT_EQ(wide["row_count"], 10000);
        EXPECT_EQ(wide["truncated"], true);
        // A hash table over every value: its memory grows for as long as it runs.
        EXPECT_EQ(err("execute_query", {{"sql", "SELECT count(*) FROM (SELECT DISTINCT range % 1000000000 FROM range(100000000000))"}}),
                  "query_timeout: Query timed out after 1000ms. Refine the query or increase timeout.");
    }
    const auto asked = Clock::now();
    auto answer = ok("execute_query", {{"sql", "SELECT 42"}});
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(answer["rows"][0][0], 42);
    // Generous: what a stopped query left behind is far below this.
    constexpr long kSlackKib = 768 * 1024;
    EXPECT_TRUE(eventually([&] { return rss_kib() < before + kSlackKib; }))
        << "VmRSS " << rss_kib() << " KiB, before " << before << " KiB";
}

// Each query has a connection of its own: short queries answer at once beside
// a long one, and a cancel of the long one frees the engine.
TEST_F(EngineLoad, ShortQueriesAnswerBesideALongOneUntilItIsCanceled) {
    auto slow = ok("submit_query_execution_job", {{"sql", kEndless}});
    ASSERT_TRUE(eventually([&] { return status(slow) == "running"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it reach the engine

    std::vector<std::future<std::pair<bool, Clock::duration>>> calls;
    for (int i = 0; i < 50; ++i) {
        calls.push_back(std::async(std::launch::async, [this] {
            const auto start = Clock::now();
            auto out = call("execute_query", {{"sql", "SELECT 1"}});
            return std::make_pair(out.ok && Json::parse(out.text)["rows"][0][0] == 1, Clock::now() - start);
        }));
    }
    for (auto& c : calls) {
        auto [answered, took] = c.get();
        EXPECT_TRUE(answered);
        EXPECT_LT(took, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(status(slow), "running");

    const auto canceled_at = Clock::now();
    ASSERT_TRUE(call("cancel_query_execution_job", {{"jobId", slow["job_id"]}}).ok);
    EXPECT_EQ(wait_job(slow["job_id"])["status"], "canceled");
    EXPECT_LT(Clock::now() - canceled_at, std::chrono::seconds(2));
    EXPECT_EQ(ok("execute_query", {{"sql", "SELECT count(*) FROM orders"}})["rows"][0][0], 3);
}

}  // namespace
}  // namespace korvu
