/*
 * Tests the HTTP bridge to the command dispatcher, mostly through real loopback requests. Each
 * test gets a fresh core with an in-memory credential store and its own server; calls carry the
 * server's key in a header, the event stream in its query. The tests cover the shape of answers,
 * the refusal of a wrong key, Host or Origin, the assets with their policy header, and events
 * pushed to a listening client.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "app/dispatch/events.hpp"
#include "app/lib.hpp"
#include "app/platform/credential_store.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/serve.hpp"

namespace korvu {
namespace {

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_ = build_core(std::make_shared<MemoryCredentialStore>());
        server_ = std::make_unique<BridgeServer>(*core_->dispatcher, *core_->events);
        // Port 0 lets the system pick a free port, and start returns the one in use, so tests do
        // not collide on a fixed number.
        auto port = server_->start(0);
        ASSERT_TRUE(port) << port.error().message();
        port_ = *port;
        host_ = "127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override { server_->stop(); }

    httplib::Result post(const std::string& command, const std::string& body, httplib::Headers headers) {
        httplib::Client c("127.0.0.1", port_);
        return c.Post(("/ipc/invoke/" + command).c_str(), headers, body, "application/json");
    }
    httplib::Headers keyed() { return {{"X-Korvu-Key", server_->key()}}; }

    // Members are destroyed in reverse order, so the server goes before the core whose dispatcher
    // and events it was given.
    std::unique_ptr<Core> core_;
    std::unique_ptr<BridgeServer> server_;
    int port_ = 0;
    std::string host_;
};

TEST_F(BridgeTest, KeyIsLongAndUrlSafe) {
    // 256 bits at 6 bits a character need 43 characters; padding would make it 44.
    EXPECT_EQ(server_->key().size(), 43u);  // 32 bytes, unpadded base64url
    EXPECT_EQ(server_->key().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // The key sits in the URL fragment, which a browser keeps to itself and does not send with the
    // page request.
    EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(port_) + "/#k=" + server_->key());
}

TEST_F(BridgeTest, InvokeAnswersInTheEnvelope) {
    auto r = post("greet", R"({"name":"Ada"})", keyed());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"ok":true,"value":"Hello, Ada! You've been greeted from C++!"})");

    // An unknown command and a missing argument are both told in the body, as ok false with a
    // message, and not as a broken request.
    r = post("nope", "{}", keyed());
    EXPECT_EQ(r->body, R"({"ok":false,"error":"Command nope not found"})");

    r = post("greet", "{}", keyed());
    EXPECT_EQ(r->body,
              R"({"ok":false,"error":"invalid args `name` for command `greet`: command greet missing required key name"})");

    // An empty body is an empty argument object.
    r = post("glue_catalog_feature_enabled", "", keyed());
    EXPECT_EQ(r->body, R"({"ok":true,"value":true})");
}

TEST_F(BridgeTest, RefusesCallsWithoutTheKeyOrFromElsewhere) {
    auto r = post("greet", R"({"name":"x"})", {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    // The right key with one more character is refused, so a matching prefix is not enough.
    r = post("greet", R"({"name":"x"})", {{"X-Korvu-Key", server_->key() + "x"}});
    EXPECT_EQ(r->status, 401);

    struct Case {
        httplib::Headers headers;
        int status;
    };
    // Every case sends the right key, so a 403 can only come from Host or Origin. The second case
    // has the right address with the wrong port; the last shows that localhost is accepted as a
    // name for the same server.
    const Case cases[] = {
        {{{"X-Korvu-Key", server_->key()}, {"Host", "evil.example:" + std::to_string(port_)}}, 403},
        {{{"X-Korvu-Key", server_->key()}, {"Host", "127.0.0.1:1"}}, 403},
        {{{"X-Korvu-Key", server_->key()}, {"Origin", "http://evil.example"}}, 403},
        {{{"X-Korvu-Key", server_->key()}, {"Origin", "http://" + host_}}, 200},
        {{{"X-Korvu-Key", server_->key()}, {"Host", "localhost:" + std::to_string(port_)}}, 200},
    };
    for (const auto& c : cases) {
        httplib::Client client("127.0.0.1", port_);
        auto res = client.Post("/ipc/invoke/greet", c.headers, R"({"name":"x"})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
    }
}

TEST_F(BridgeTest, AssetsCarryTheContentSecurityPolicy) {
    httplib::Client c("127.0.0.1", port_);
    // The long path names no asset of its own here, yet must return the page with the root
    // element, as a reload inside the app would need.
    for (const char* path : {"/", "/index.html", "/some/view/of/the/app"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->get_header_value("Content-Security-Policy"), kContentSecurityPolicy);
        EXPECT_NE(r->body.find("<div id=\"root\">"), std::string::npos) << path;
    }
    // Assets need no key, but the Host check holds for them too.
    auto wrong_host = c.Get("/", {{"Host", "attacker.example"}});
    EXPECT_EQ(wrong_host->status, 403);
}

TEST_F(BridgeTest, EmbeddedAssetsDecompressToTheirSizeAndScriptsAreHashed) {
    int scripts = 0;
    for (const auto& a : embedded_assets()) {
        auto served = lookup_asset(a.path);
        ASSERT_TRUE(served) << a.path;
        EXPECT_EQ(served->path, a.path);
        EXPECT_EQ(served->body.size(), a.served_size) << a.path;
        if (std::string_view(a.path).ends_with(".js")) {
            ++scripts;
            EXPECT_EQ(std::string_view(a.script_hash).size(), 53u) << a.path;
        }
    }
    // Without this the test would pass with no script in the list and no hash looked at.
    EXPECT_GT(scripts, 0);
}

TEST_F(BridgeTest, EventsReachTheEventStream) {
    httplib::Client c("127.0.0.1", port_);
    std::string received;
    std::thread reader([&] {
        // Returning false cancels the request. A blank line ends an event in the stream format, so
        // the reader thread finishes once one whole event has arrived.
        c.Get(("/ipc/events?k=" + server_->key()).c_str(), [&](const char* data, size_t len) {
            received.append(data, len);
            return received.find("\n\n") == std::string::npos;  // stop after the first event
        });
    });
    // Emit until the subscriber is attached and has read one.
    for (int i = 0; i < 100 && received.empty(); ++i) {
        core_->events->emit("pipeline:run_completed", Json{{"run_id", "r1"}, {"status", "succeeded"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    EXPECT_NE(received.find("event: pipeline:run_completed\ndata: {\"run_id\":\"r1\",\"status\":\"succeeded\"}"),
              std::string::npos);

    httplib::Client unkeyed("127.0.0.1", port_);
    EXPECT_EQ(unkeyed.Get("/ipc/events")->status, 401);
}

}  // namespace
}  // namespace korvu
