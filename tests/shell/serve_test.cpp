/*
 * Runs a bridge server on loopback and checks what it answers over HTTP: commands in a JSON
 * envelope, embedded web assets and an event stream. Each BridgeTest case gets its own core and
 * server, and talks to them through an HTTP client or, where exact bytes and timing matter, a raw
 * socket. Refusals are checked together with their cost, in process memory and bytes sent, and
 * slow clients by the delay they cause others. Several cases end with a plain call to show that
 * the server still answers.
 */
#include <arpa/inet.h>
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "app/dispatch/events.hpp"
#include "app/lib.hpp"
#include "app/platform/credential_store.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/serve.hpp"
#include "tests/support/raw_connection.hpp"

namespace korvu {
namespace {

// For what a well-behaved client never does: stall, send more than it may, or
// leave in the middle of an answer.
using testsupport::RawConnection;

// Resident memory of this process in KiB, taken from the Linux proc file. The server runs in the
// same process, so a body it buffers shows up here. stol skips the blanks before the number and
// stops at the unit; without such a line the result is -1.
long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

// The size is an upper bound for the decoded data, not a hint: a buffer that is too small makes
// the decoder fail just as broken input does, and both give the marker text. On entry n is the
// room available, on success the bytes written, hence the resize.
std::string brotli_decoded(std::string_view compressed, std::size_t size) {
    std::string out(size, '\0');
    std::size_t n = out.size();
    if (BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &n,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        return "<not brotli>";
    out.resize(n);
    return out;
}

// Returns a reference into the embedded asset array itself, which a caller relies on to work out
// the asset's index. The list must not be empty, as the end iterator would then be dereferenced.
const EmbeddedAsset& largest_asset() {
    auto all = embedded_assets();
    return *std::max_element(all.begin(), all.end(),
                             [](const auto& a, const auto& b) { return a.served_size < b.served_size; });
}

// Holds one core and one running server per test, with helpers for requests that carry the key and
// for hand-written request heads.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_ = build_core(std::make_shared<MemoryCredentialStore>());
        server_ = std::make_unique<BridgeServer>(*core_->dispatcher, *core_->events);
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The real
        // number comes back from start and is needed for the Host header as well as for
        // connecting.
        auto port = server_->start(0);
        ASSERT_TRUE(port) << port.error().message();
        port_ = *port;
        host_ = "127.0.0.1:" + std::to_string(port_);
    }
    // Runs even when SetUp failed on the port; server_ is assigned before that assertion, so there
    // is an object to stop.
    void TearDown() override { server_->stop(); }

    // Opens a new client, and so a new connection, for each call. The headers are passed as given,
    // which lets a test leave out the key or send a wrong one.
    httplib::Result post(const std::string& command, const std::string& body, httplib::Headers headers) {
        httplib::Client c("127.0.0.1", port_);
        return c.Post(("/ipc/invoke/" + command).c_str(), headers, body, "application/json");
    }
    httplib::Headers keyed() { return {{"X-Korvu-Key", server_->key()}}; }
    // Every line in headers must bring its own CRLF. The last CRLF added here is the blank line
    // that ends the head, so an empty headers string still gives a complete request.
    std::string head(const std::string& request_line, const std::string& headers) {
        return request_line + "\r\nHost: " + host_ + "\r\n" + headers + "\r\n";
    }
    // The bridge still answers a plain call.
    void expect_alive() {
        auto r = post("greet", R"({"name":"Ada"})", keyed());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, R"({"ok":true,"value":"Hello, Ada! You've been greeted from C++!"})");
    }

    std::unique_ptr<Core> core_;
    // Declared after core_ and therefore destroyed before it, as the server is built on the core's
    // dispatcher and events.
    std::unique_ptr<BridgeServer> server_;
    int port_ = 0;
    std::string host_;
};

TEST_F(BridgeTest, KeyIsLongAndUrlSafe) {
    // 32 bytes are 256 bits; at 6 bits per character that is 42.67, rounded up to 43.
    EXPECT_EQ(server_->key().size(), 43u);  // 32 bytes, unpadded base64url
    EXPECT_EQ(server_->key().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // The key sits in the URL fragment, which browsers keep to themselves and do not send with the
    // page request.
    EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(port_) + "/#k=" + server_->key());
}

TEST_F(BridgeTest, InvokeAnswersInTheEnvelope) {
    auto r = post("greet", R"({"name":"Ada"})", keyed());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"ok":true,"value":"Hello, Ada! You've been greeted from C++!"})");

    // A command that fails is reported inside the envelope by ok being false with an error text,
    // so callers must look at the body and not just at the HTTP status.
    r = post("nope", "{}", keyed());
    EXPECT_EQ(r->body, R"({"ok":false,"error":"Command nope not found"})");

    r = post("greet", "{}", keyed());
    EXPECT_EQ(r->body,
              R"({"ok":false,"error":"invalid args `name` for command `greet`: command greet missing required key name"})");

    // An empty body is an empty argument object.
    r = post("glue_catalog_feature_enabled", "", keyed());
    EXPECT_EQ(r->body, R"({"ok":true,"value":true})");
}

// Separates two kinds of bad body. Complete JSON that cannot serve as arguments gets status 200
// with an error in the envelope; text that is not complete JSON gets status 400.
TEST_F(BridgeTest, BodyMustBeOneBoundedJsonObject) {
    struct Case {
        std::string body;
        std::string answer;
    };
    const auto deep = R"({"values":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}";
    // The columns count from 1. In the duplicate case the second name ends at column 20 and its
    // colon is column 21. In the deep case the text before the brackets is 10 characters long, so
    // column 138 is the 128th opening bracket.
    const Case cases[] = {
        {"[]", R"({"ok":false,"error":"invalid args for command `greet`: invalid type: sequence, expected a map"})"},
        {"7", R"({"ok":false,"error":"invalid args for command `greet`: invalid type: integer `7`, expected a map"})"},
        {R"("Ada")", R"({"ok":false,"error":"invalid args for command `greet`: invalid type: string, expected a map"})"},
        {"null", R"({"ok":false,"error":"invalid args for command `greet`: invalid type: null, expected a map"})"},
        {R"({"name":"Ada","name":"Bob"})",
         R"({"ok":false,"error":"invalid args for command `greet`: duplicate field `name` at line 1 column 21"})"},
        {deep, R"({"ok":false,"error":"invalid args for command `greet`: recursion limit exceeded at line 1 column 138"})"},
    };
    for (const auto& c : cases) {
        auto r = post("greet", c.body, keyed());
        ASSERT_TRUE(r) << c.body.substr(0, 40);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, c.answer);
    }
    // Text that is not JSON at all stays a bad request, answered in an envelope.
    for (const std::string& body : {std::string("{name"), std::string("{\"name\":\"Ada\""), std::string(50'000, '[')}) {
        // The last text is as deep as the case above but never closed, so it falls under status
        // 400 instead of the recursion answer with status 200.
        auto r = post("greet", body, keyed());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << body.substr(0, 20);
        // Compares just the start of the answer, which is the same for all three texts; the
        // parser's detail follows it.
        EXPECT_TRUE(r->body.starts_with(R"({"ok":false,"error":"invalid args for command `greet`: )")) << r->body;
    }
}

TEST_F(BridgeTest, DeeplyNestedArgumentsNeverReachACommand) {
    // ~100 KB of nested arrays inside the arguments of commands whose bodies
    // walk their input; each answers an argument error and the server lives.
    const auto deep = std::string(50'000, '[') + std::string(50'000, ']');
    // The nesting sits at a different place in each body: inside data, as the request itself, and
    // beside a code string. The third literal needs the delimiter J because its text has a
    // parenthesis directly before a quote.
    const std::pair<const char*, std::string> calls[] = {
        {"run_timeseries_analysis", R"({"request":{"data":)" + deep + "}}"},
        {"run_advanced_forecast", R"({"request":)" + deep + "}"},
        {"execute_python_code", R"J({"request":{"code":"print(1)","inputs":)J" + deep + "}}"},
    };
    for (const auto& [command, body] : calls) {
        auto r = post(command, body, keyed());
        ASSERT_TRUE(r) << command;
        EXPECT_EQ(r->status, 200);
        // Looks for the command name and the limit but not the column, which depends on how much
        // text comes before the brackets.
        EXPECT_NE(r->body.find(std::string("invalid args for command `") + command + "`: recursion limit exceeded"),
                  std::string::npos)
            << r->body.substr(0, 200);
    }
    // Running out of stack would end the whole process, so an answer here shows that the nesting
    // was stopped in time.
    expect_alive();
}

// Status 401 stands for a missing or wrong key, 403 for a right key used with a foreign Host or
// Origin.
TEST_F(BridgeTest, RefusesCallsWithoutTheKeyOrFromElsewhere) {
    auto r = post("greet", R"({"name":"x"})", {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    // The right key with one character added must fail, so a comparison that stops at the key's
    // own length would be caught.
    r = post("greet", R"({"name":"x"})", {{"X-Korvu-Key", server_->key() + "x"}});
    EXPECT_EQ(r->status, 401);

    struct Case {
        httplib::Headers headers;
        int status;
    };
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

TEST_F(BridgeTest, BodiesAreNotReadBeforeTheKeyAndStopAtTheCap) {
    // 200 MB in chunks (no announced length) without the key: refused on its
    // headers, so the server never holds the body.
    const std::string piece(1 << 20, 'a');
    // Measured after piece has been filled, so the test's own 1 MiB buffer does not count as
    // growth.
    const long before = resident_kib();
    {
        httplib::Client c("127.0.0.1", port_);
        std::size_t sent = 0;
        auto r = c.Post(
            "/ipc/invoke/greet", {},
            [&](std::size_t, httplib::DataSink& sink) {
                // Reached only if all 200 pieces were taken, so a server that reads everything
                // makes the check on sent below fail.
                if (sent >= 200u * piece.size()) {
                    sink.done();
                    return true;
                }
                sent += piece.size();
                return sink.write(piece.data(), piece.size());
            },
            "application/json");
        // The answer may or may not reach a client that is still sending; the
        // server closing early is what counts.
        if (r) EXPECT_EQ(r->status, 401);
        EXPECT_LT(sent, 200u * piece.size());
    }
    // Allows 32 MiB of growth for a body of 200 MiB, enough for ordinary noise but not for holding
    // the body.
    EXPECT_LT(resident_kib() - before, 32 * 1024) << "the refused body was read into memory";

    struct Case {
        const char* name;
        const char* request_line;
        std::string headers;
        // Zero means that the head alone is sent, and the answer has to come without a single body
        // byte.
        std::size_t chunked_bytes;  // sent in chunks after the headers
        const char* status_line;
    };
    const std::string key = "X-Korvu-Key: " + server_->key() + "\r\n";
    const char* invoke = "POST /ipc/invoke/greet HTTP/1.1";
    // The announced length is 100 MiB and the chunked bodies run up to 80 MiB; both are above the
    // cap. The request with Expect has a body of just 1000 bytes, so size cannot be why it is
    // refused, and its first answer must be the final 401, not a 100 Continue.
    const Case cases[] = {
        // An announced length over the cap is refused before the body is sent.
        {"announced", invoke, key + "Content-Length: 104857600\r\n", 0, "HTTP/1.1 413"},
        // A chunked body is cut where it passes the cap.
        {"chunked", invoke, key + "Transfer-Encoding: chunked\r\n", 80u << 20, "HTTP/1.1 413"},
        // Without the key, neither kind is read at all.
        {"no key", invoke, "Transfer-Encoding: chunked\r\n", 80u << 20, "HTTP/1.1 401"},
        {"no key, asking first", invoke, "Expect: 100-continue\r\nContent-Length: 1000\r\n", 0, "HTTP/1.1 401"},
        // Nor is a body sent anywhere but to a call.
        {"elsewhere", "POST / HTTP/1.1", key + "Transfer-Encoding: chunked\r\n", 80u << 20, "HTTP/1.1 405"},
        {"elsewhere, put", "PUT /ipc/invoke/greet HTTP/1.1", key + "Transfer-Encoding: chunked\r\n", 80u << 20,
         "HTTP/1.1 405"},
    };
    // A chunk is its length in hex, here 100000 for 1 MiB, then the data, with a CRLF after both.
    // The closing zero-length chunk is never sent, so an answer must come while the body is still
    // unfinished.
    const std::string chunk = fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n";
    for (const auto& c : cases) {
        RawConnection conn(port_);
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send_all(head(c.request_line, c.headers)));
        // Stops sending once something can be read, as the server may answer long before 80 chunks
        // are through.
        for (std::size_t sent = 0; sent < c.chunked_bytes && !conn.readable(0); sent += piece.size()) {
            // A failed send is no test failure: the server may have closed its side already, and
            // the answer is read afterwards.
            if (!conn.send_all(chunk)) break;
        }
        const std::string answer = conn.read_head(3000);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer.substr(0, 80);
    }
    // Compares with the same starting value but allows more than the first check, because the
    // keyed chunked request may fill memory up to the cap.
    EXPECT_LT(resident_kib() - before, 100 * 1024) << "more than the capped body was held";
    expect_alive();
}

TEST_F(BridgeTest, ManyKeptAliveClientsAreNotHeldUpBySlowOnes) {
    // Sockets that never finish their headers hold their connections open.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port_));
        // The blank line that ends the head is missing, so the server keeps waiting for more
        // headers on all eight connections.
        ASSERT_TRUE(slow.back()->send_all("POST /ipc/invoke/greet HTTP/1.1\r\nHost: " + host_ + "\r\n"));
    }
    constexpr int kClients = 64, kCalls = 20;
    std::atomic<long> worst_us{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            httplib::Client c("127.0.0.1", port_);
            // Each client keeps its connection for its 20 calls, so up to 64 of them are open next
            // to the eight stalled ones.
            c.set_keep_alive(true);
            for (int k = 0; k < kCalls; ++k) {
                auto t0 = std::chrono::steady_clock::now();
                auto r = c.Post("/ipc/invoke/glue_catalog_feature_enabled", keyed(), "{}", "application/json");
                long us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                              .count();
                if (!r || r->body != R"({"ok":true,"value":true})") ++failures;
                long prev = worst_us.load();
                // Raises the shared maximum without a lock. When another thread changed it first,
                // the failed exchange reloads prev, and the loop ends as soon as the stored value
                // is at least us. With 900 stored and us at 1200, 1200 is written unless a larger
                // value got there before.
                while (us > prev && !worst_us.compare_exchange_weak(prev, us)) {
                }
            }
        });
    }
    // The counters are read after all threads have been joined, so they cover all 1280 calls.
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LT(worst_us.load(), 500'000) << "slowest call in microseconds";
}

TEST_F(BridgeTest, AssetsGoOutAsStoredBrotliOrDecompressedWithCachingByName) {
    const EmbeddedAsset& big = largest_asset();
    // The stored size is looked up by index, which is found by subtracting the array start from
    // the address of big. That works because big refers to the array element and not to a copy.
    const std::string stored(reinterpret_cast<const char*>(big.data),
                             embedded_asset_stored_size(static_cast<std::size_t>(&big - embedded_assets().data())));
    const std::string plain = lookup_asset(big.path)->body;
    ASSERT_TRUE(std::string_view(big.path).starts_with("/assets/")) << big.path;

    httplib::Client c("127.0.0.1", port_);
    // Leaves the body as it came over the wire; otherwise the client would unpack it and the
    // comparison with the stored bytes would fail.
    c.set_decompress(false);
    struct Case {
        const char* accept;
        bool brotli;
    };
    // A quality of 0 means that the client refuses brotli although it names it, so that case gets
    // the plain bytes, as does a request without the header.
    const Case cases[] = {{"br", true},   {"gzip, deflate, br", true}, {"br;q=0.5, gzip", true},
                          {"gzip", false}, {"br;q=0, gzip", false},    {"", false}};
    for (const auto& c_ : cases) {
        httplib::Headers h;
        if (*c_.accept) h.emplace("Accept-Encoding", c_.accept);
        auto r = c.Get(big.path, h);
        ASSERT_TRUE(r) << c_.accept;
        EXPECT_EQ(r->status, 200);
        // The same path has two forms, so caches must be told that the answer depends on
        // Accept-Encoding; without it a client could be handed brotli that it cannot read.
        EXPECT_EQ(r->get_header_value("Vary"), "Accept-Encoding");
        // 31536000 seconds are 365 days. Such a lifetime needs a file name that changes with its
        // content.
        EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
        if (c_.brotli) {
            EXPECT_EQ(r->get_header_value("Content-Encoding"), "br") << c_.accept;
            EXPECT_TRUE(r->body == stored) << c_.accept << ": not the stored bytes";
            EXPECT_TRUE(brotli_decoded(r->body, big.served_size) == plain);
        } else {
            EXPECT_FALSE(r->has_header("Content-Encoding")) << c_.accept;
            EXPECT_TRUE(r->body == plain) << c_.accept << ": not the asset's bytes";
        }
    }
    // The start page, and whatever falls back to it, is fetched again every time.
    for (const char* path : {"/", "/index.html", "/some/view", "/assets/index-missing.js"}) {
        // The missing script is answered with the start page. If that answer could be cached, a
        // browser would keep HTML under a script's name.
        auto r = c.Get(path, {{"Accept-Encoding", "br"}});
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << path;
        EXPECT_NE(brotli_decoded(r->body, 1 << 20).find("<div id=\"root\">"), std::string::npos) << path;
    }
    // A client that leaves in the middle of an answer does not end the server.
    for (int i = 0; i < 3; ++i) {
        RawConnection conn(port_);
        // Sends no Accept-Encoding, so the largest asset goes out decompressed. Just the head is
        // read before conn goes out of scope, with the body still on its way.
        ASSERT_TRUE(conn.send_all(head(fmt::format("GET {} HTTP/1.1", big.path), "")));
        EXPECT_TRUE(conn.read_head(3000).starts_with("HTTP/1.1 200"));
    }
    expect_alive();
}

TEST_F(BridgeTest, AssetsCarryTheContentSecurityPolicy) {
    httplib::Client c("127.0.0.1", port_);
    // A path that names no asset gets the start page with status 200, so a view inside the app can
    // be opened directly, and the policy header must come with it too.
    for (const char* path : {"/", "/index.html", "/some/view/of/the/app"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->get_header_value("Content-Security-Policy"), kContentSecurityPolicy);
        EXPECT_NE(r->body.find("<div id=\"root\">"), std::string::npos) << path;
    }
    // The Host check covers pages as well as calls, and here it applies without any key being
    // sent.
    auto wrong_host = c.Get("/", {{"Host", "attacker.example"}});
    EXPECT_EQ(wrong_host->status, 403);
}

TEST_F(BridgeTest, EmbeddedAssetsDecompressToTheirSizeAndScriptsAreHashed) {
    int scripts = 0;
    for (const auto& a : embedded_assets()) {
        auto served = lookup_asset(a.path);
        ASSERT_TRUE(served) << a.path;
        EXPECT_EQ(served->path, a.path);
        // Other checks depend on served_size being exact, as it bounds the decode buffer and picks
        // the largest asset.
        EXPECT_EQ(served->body.size(), a.served_size) << a.path;
        if (std::string_view(a.path).ends_with(".js")) {
            ++scripts;
            EXPECT_EQ(std::string_view(a.script_hash).size(), 53u) << a.path;
        }
    }
    // Without any script in the list the hash check above would never run, and the test would pass
    // without having checked one.
    EXPECT_GT(scripts, 0);
}

TEST_F(BridgeTest, EventsReachTheEventStream) {
    httplib::Client c("127.0.0.1", port_);
    std::string received;
    std::thread reader([&] {
        // The stream takes the key as a query parameter instead of a header. Get blocks until the
        // receiver returns false, so it needs a thread of its own.
        c.Get(("/ipc/events?k=" + server_->key()).c_str(), [&](const char* data, size_t len) {
            received.append(data, len);
            // An event ends with an empty line, so two newlines in a row mean that one has arrived
            // whole. Data may come in pieces, which is why the search covers all that was
            // received.
            return received.find("\n\n") == std::string::npos;  // stop after the first event
        });
    });
    // Emit until the subscriber is attached and has read one.
    for (int i = 0; i < 100 && received.empty(); ++i) {
        core_->events->emit("pipeline:run_completed", Json{{"run_id", "r1"}, {"status", "succeeded"}});
        // With 100 rounds of 20 ms the subscriber has about two seconds to attach.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    // The event name and its payload each have their own line, and the JSON is compact with its
    // keys in the order shown.
    EXPECT_NE(received.find("event: pipeline:run_completed\ndata: {\"run_id\":\"r1\",\"status\":\"succeeded\"}"),
              std::string::npos);

    httplib::Client unkeyed("127.0.0.1", port_);
    EXPECT_EQ(unkeyed.Get("/ipc/events")->status, 401);
}

}  // namespace
}  // namespace korvu
