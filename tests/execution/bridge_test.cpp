// The same road once over the loopback bridge, as the page travels it.
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/dispatch/events.hpp"
#include "app/lib.hpp"
#include "app/platform/credential_store.hpp"
#include "app/shell/serve.hpp"
#include "tests/execution/fixtures.hpp"

namespace korvu {
namespace {

// Goes through HTTP for each step, so the key header, the command in the path and the wrapping of
// answers in `ok` and `value` are covered along with the commands. The server holds on to parts of
// `core` and is declared after it, so it is destroyed first.
TEST(BridgeRoad, ConfigureQueryAndPollAJob) {
    testing::TempDir data;
    data.write("orders.csv", "id,amount\n1,10\n2,20\n");
    auto core = build_core(std::make_shared<MemoryCredentialStore>());
    BridgeServer server(*core->dispatcher, *core->events);
    // Port 0 lets the system pick a free port, so parallel runs don't collide; `start` returns the
    // port actually bound.
    auto port = server.start(0);
    ASSERT_TRUE(port) << port.error().message();
    httplib::Client client("127.0.0.1", *port);
    const httplib::Headers keyed{{"X-Korvu-Key", server.key()}};
    auto post = [&](const std::string& command, const Json& body) {
        auto r = client.Post(("/ipc/invoke/" + command).c_str(), keyed, to_json_text(body), "application/json");
        EXPECT_TRUE(r);
        // A refused command still answers with status 200. The refusal is told by `ok` in the
        // body, as the stale query below shows.
        EXPECT_EQ(r->status, 200);
        return Json::parse(r->body);
    };

    auto configured = post("configure_local_engine", {{"path", data.path().string()}});
    ASSERT_EQ(configured["ok"], true) << configured;
    EXPECT_EQ(configured["value"], Json::array({"orders"}));
    auto session = post("get_analytical_session", Json::object());
    // The epoch is read from the session instead of assumed, and one above it serves below as a
    // stale value.
    const auto epoch = session["value"]["epoch"].get<std::uint64_t>();

    auto result = post("execute_query", {{"sql", "SELECT sum(amount) AS s FROM orders"}, {"clientSessionEpoch", epoch}});
    ASSERT_EQ(result["ok"], true) << result;
    EXPECT_EQ(result["value"]["rows"][0][0], 30);

    auto stale = post("execute_query", {{"sql", "SELECT 1"}, {"clientSessionEpoch", epoch + 1}});
    EXPECT_EQ(stale["ok"], false);

    auto job = post("submit_query_execution_job", {{"sql", "SELECT id FROM orders ORDER BY id"}});
    ASSERT_EQ(job["ok"], true) << job;
    const std::string id = job["value"]["job_id"];
    Json polled;
    // The job runs after the submit has answered, so its state is polled. `polled` lives outside
    // the lambda so that the last answer can be printed on failure and checked afterwards.
    EXPECT_TRUE(testing::eventually([&] {
        polled = post("get_query_execution_result", {{"jobId", id}});
        return polled["value"]["status"] == "completed";
    })) << polled;
    EXPECT_EQ(polled["value"]["result"]["rows"], Json::parse("[[1],[2]]"));
    server.stop();
}

// A large answer goes out as it is to a client that offers every encoding:
// the same bytes as for one that offers none, and no Content-Encoding.
TEST(BridgeRoad, LargeAnswersAreNotCompressedPerRequest) {
    testing::TempDir data;
    data.write("orders.csv", "id,amount\n1,10\n");
    auto core = build_core(std::make_shared<MemoryCredentialStore>());
    BridgeServer server(*core->dispatcher, *core->events);
    auto port = server.start(0);
    ASSERT_TRUE(port) << port.error().message();
    httplib::Client client("127.0.0.1", *port);
    // Keeps the client from unpacking a body, so the comparison below sees the bytes as they were
    // sent.
    client.set_decompress(false);
    const std::string key = server.key();
    auto post = [&](const std::string& command, const Json& body, const char* accept) {
        httplib::Headers headers{{"X-Korvu-Key", key}};
        if (accept) headers.emplace("Accept-Encoding", accept);
        return client.Post(("/ipc/invoke/" + command).c_str(), headers, to_json_text(body), "application/json");
    };
    auto configured = post("configure_local_engine", {{"path", data.path().string()}}, nullptr);
    ASSERT_TRUE(configured);
    ASSERT_EQ(Json::parse(configured->body)["ok"], true) << configured->body;

    // Asks for 100000 rows of three columns so that the body is large. The count is only checked
    // to be at least 10000, which leaves room for a row cap.
    const Json query{{"sql", "SELECT range AS i, 'row ' || range AS label, range * 0.5 AS half FROM range(100000)"}};
    auto plain = post("execute_query", query, nullptr);
    ASSERT_TRUE(plain);
    const Json answer = Json::parse(plain->body);
    ASSERT_EQ(answer["ok"], true) << plain->body.substr(0, 300);
    EXPECT_GE(answer["value"]["row_count"].get<std::uint64_t>(), 10000u);
    for (const char* accept : {"br", "gzip, deflate, br", "gzip"}) {
        auto offered = post("execute_query", query, accept);
        ASSERT_TRUE(offered) << accept;
        EXPECT_FALSE(offered->has_header("Content-Encoding")) << accept;
        // Equal bytes also mean the answer may carry nothing that changes between two runs of one
        // query, such as a duration.
        EXPECT_EQ(offered->body, plain->body) << accept;
    }
    server.stop();
}

}  // namespace
}  // namespace korvu
