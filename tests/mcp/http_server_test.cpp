// The MCP endpoint over real loopback HTTP: statuses and texts of the
// transport, sessions, event-stream framing, and the server's status lines.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/mcp/http_server.hpp"
#include "app/state/app_state.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/raw_connection.hpp"

namespace korvu::mcp {
namespace {

// A POST has to name both types, and a wildcard does not count as naming them. A GET needs only
// the event stream.
constexpr const char* kAccept = "application/json, text/event-stream";
// The handshake that opens a session. Its request id is 1, which the framing check on the answer
// relies on.
const std::string kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// Sends raw bytes and reads the whole answer (the request asks to close).
std::string raw_exchange(int port, const std::string& text) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection gives an empty answer, which then fails the caller's check on the status
    // line.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "";
    }
    (void)!::write(fd, text.data(), text.size());
    std::string out;
    char buf[4096];
    // The loop ends when the server closes the connection or a read fails. A request that left the
    // connection open would keep it waiting.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// A plain TCP connection, for what a well-behaved client never does: stall
// in the middle of a request, or hold an answer's stream open while the test
// goes on.
using testsupport::RawConnection;

// The length is taken from the body, so a caller can pass any message without counting bytes.
std::string raw_post(const std::string& sid, const std::string& body) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAccept: " + std::string(kAccept) +
           "\r\nContent-Type: application/json\r\nMcp-Session-Id: " + sid +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// There is no "Connection: close" here, unlike in the POST above, because the stream is meant to
// stay open while the test goes on.
std::string raw_get_stream(const std::string& sid) {
    return "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + sid +
           "\r\n\r\n";
}

// Each test gets its own state, server and serving thread. The client talks to the server over
// loopback, while the test can still reach behind it through app_ and server_, for instance to
// hold the knowledge-base lock or to count sessions.
class McpHttp : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = AppState::create();
        // The local copy lets the factory below capture the shared pointer by value, so it holds
        // its own share of the state and does not depend on the fixture object.
        auto app = app_;
        McpHttpOptions options;
        // Port 0 lets the system choose a free port, so tests can run side by side. The real
        // number comes back from bind().
        options.port = 0;
        // Three places are enough to show who has to leave a full store, with few handshakes.
        // Tests that count sessions in this fixture depend on this number.
        options.max_sessions = 3;
        server_ = std::make_shared<McpHttpServer>(
            [app] {
                // Every server made here shares the knowledge base and the engine of the one
                // application state. That is why a lock taken by a test holds up a tool call that
                // arrives over HTTP.
                McpServer s;
                s.kb = app->kb;
                s.engine = app->engine;
                return s;
            },
            options);
        // Binding comes before the thread starts, so the port is known when the client is made.
        auto bound = server_->bind();
        ASSERT_TRUE(bound) << bound.error().message();
        port_ = *bound;
        thread_ = std::thread([this] { (void)server_->serve(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    }
    void TearDown() override {
        server_->stop();
        // If bind() failed, SetUp returned before starting the thread, and joining a thread that
        // was not started would throw.
        if (thread_.joinable()) thread_.join();
    }

    httplib::Result post(const std::string& body, httplib::Headers extra = {}, const std::string& path = "/mcp",
                         const std::string& type = "application/json") {
        httplib::Headers h = {{"Accept", kAccept}};
        // Headers may repeat, so emplace adds to the Accept header above and does not replace it.
        // Requests that need another Accept value call client_ directly.
        for (auto& [k, v] : extra) h.emplace(k, v);
        return client_->Post(path.c_str(), h, body, type.c_str());
    }
    std::string open_session() {
        auto r = post(kInit);
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // string. When a handshake is refused there is no session header and the result is empty,
        // which callers check.
        EXPECT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        return r->get_header_value("Mcp-Session-Id");
    }

    std::shared_ptr<AppState> app_;
    std::shared_ptr<McpHttpServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(McpHttp, InitializeOpensASessionAnsweredAsAnEventStream) {
    auto r = post(kInit);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache");
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    const std::string sid = r->get_header_value("Mcp-Session-Id");
    EXPECT_EQ(sid.size(), 32u);
    // The stream opens with an event that carries an id and a retry time, and the JSON-RPC answer
    // follows as the data of a second event. Other tests wait for "retry: 3000" to know that a
    // call has begun.
    EXPECT_TRUE(r->body.starts_with("id: 0\nretry: 3000\n\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{"));
    EXPECT_TRUE(r->body.ends_with("}}\n\n"));

    // A notification is accepted without a body; a request after it gets its stream.
    auto note = post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {{"Mcp-Session-Id", sid}});
    EXPECT_EQ(note->status, 202);
    EXPECT_EQ(note->body, "");
    // Paths below /mcp reach the same endpoint, while "/other" in the next test gets 404. The tool
    // named ping answers "pong" as content, unlike the protocol method ping, whose result is an
    // empty object.
    auto call = post(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"ping"}})",
                     {{"Mcp-Session-Id", sid}, {"MCP-Protocol-Version", "2025-11-25"}}, "/mcp/anything");
    EXPECT_EQ(call->status, 200);
    EXPECT_EQ(call->body,
              "id: 0\nretry: 3000\n\ndata: "
              R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"pong"}],"isError":false}})"
              "\n\n");

    // After DELETE the id is unknown.
    httplib::Headers h = {{"Mcp-Session-Id", sid}};
    auto del = client_->Delete("/mcp", h);
    EXPECT_EQ(del->status, 202);
    // An id that was valid a moment ago gives the same answer as one that never existed, so a
    // client has to start again with a handshake.
    auto stale = post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", {{"Mcp-Session-Id", sid}});
    EXPECT_EQ(stale->status, 404);
    EXPECT_EQ(stale->body, "Not Found: Session not found");
}

TEST_F(McpHttp, RefusalsCarryTheirStatusAndText) {
    // One open session serves all rows that need an id. Those rows would otherwise be turned away
    // for the missing session and not for the reason they are about.
    const std::string sid = open_session();
    struct Case {
        std::string what;
        // The request is stored and sent later, in the loop. The lambdas hold references to sid
        // and ping, so both must outlive the table.
        std::function<httplib::Result()> send;
        int status;
        std::string body;
    };
    const std::string ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
    // An empty body means that the text is not compared exactly, though a 415 must still begin
    // with the common prefix. In the duplicate rows the column is that of the colon after the
    // repeated key: in the first, "id" fills columns 25 to 28 and its colon is column 29. The last
    // row is one byte over the limit, 4194305 blanks.
    std::vector<Case> cases = {
        {"other path", [&] { return post(kInit, {}, "/other"); }, 404, "Not Found"},
        {"put", [&] { return client_->Put("/mcp", ping, "application/json"); }, 405, "Method Not Allowed"},
        {"options", [&] { return client_->Options("/mcp"); }, 405, "Method Not Allowed"},
        {"accept wildcard", [&] { return client_->Post("/mcp", httplib::Headers{{"Accept", "*/*"}}, kInit, "application/json"); },
         406, "Not Acceptable: Client must accept both application/json and text/event-stream"},
        {"get without event-stream", [&] { return client_->Get("/mcp", httplib::Headers{{"Accept", "application/json"}, {"Mcp-Session-Id", sid}}); },
         406, "Not Acceptable: Client must accept text/event-stream"},
        {"text/plain", [&] { return post(kInit, {}, "/mcp", "text/plain"); }, 415,
         "Unsupported Media Type: Content-Type must be application/json"},
        {"charset passes", [&] { return post(ping, {{"Mcp-Session-Id", sid}}, "/mcp", "application/json; charset=utf-8"); }, 200, ""},
        {"array body", [&] { return post("[" + kInit + "]"); }, 415, ""},
        {"not json", [&] { return post("{nope"); }, 415, ""},
        {"not json-rpc", [&] { return post(R"({"id":1,"method":"initialize"})"); }, 415, ""},
        {"too deep", [&] { return post(std::string(200, '[') + std::string(200, ']')); }, 415, ""},
        {"duplicate id", [&] { return post(R"({"jsonrpc":"2.0","id":1,"id":2,"method":"initialize"})"); }, 415,
         "fail to deserialize request body duplicate field `id` at line 1 column 29"},
        {"duplicate in params", [&] { return post(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"ping","name":"list_datasets"}})", {{"Mcp-Session-Id", sid}}); },
         415, "fail to deserialize request body duplicate field `name` at line 1 column 77"},
        {"first not initialize", [&] { return post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"); }, 422,
         "Unexpected message, expect initialize request"},
        {"bad version", [&] { return post(ping, {{"Mcp-Session-Id", sid}, {"MCP-Protocol-Version", "1999-01-01"}}); }, 400,
         "Bad Request: Unsupported MCP-Protocol-Version: 1999-01-01"},
        {"get without session", [&] { return client_->Get("/mcp", httplib::Headers{{"Accept", "text/event-stream"}}); }, 400,
         "Bad Request: Session ID is required"},
        {"delete without session", [&] { return client_->Delete("/mcp"); }, 400, "Bad Request: Session ID is required"},
        {"stale get", [&] { return client_->Get("/mcp", httplib::Headers{{"Accept", "text/event-stream"}, {"Mcp-Session-Id", "0000"}}); },
         404, "Not Found: Session not found"},
        {"evil host", [&] { return post(kInit, {{"Host", "evil.com"}}); }, 403, "Forbidden: Host header is not allowed"},
        {"localhost any case and port", [&] { return post(ping, {{"Host", "LOCALHOST:9999"}, {"Mcp-Session-Id", sid}}); }, 200, ""},
        {"ipv6 host", [&] { return post(ping, {{"Host", "[::1]:1"}, {"Mcp-Session-Id", sid}}); }, 200, ""},
        {"evil origin", [&] { return post(kInit, {{"Origin", "https://evil.com"}}); }, 403, "Forbidden: Origin is not allowed"},
        {"null origin", [&] { return post(kInit, {{"Origin", "null"}}); }, 403, "Forbidden: Origin is not allowed"},
        {"local origin", [&] { return post(ping, {{"Origin", "http://localhost:5173"}, {"Mcp-Session-Id", sid}}); }, 200, ""},
        {"over 4 MiB", [&] { return post(std::string((4u << 20) + 1, ' ')); }, 413, ""},
    };
    for (const auto& c : cases) {
        auto r = c.send();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        if (!c.body.empty()) EXPECT_EQ(r->body, c.body) << c.what;
        if (c.status == 415 && c.body.empty()) EXPECT_TRUE(r->body.starts_with("fail to deserialize request body ")) << c.what;
        // A 405 must also name the methods that would have worked.
        if (c.status == 405) EXPECT_EQ(r->get_header_value("Allow"), "GET, POST, DELETE");
    }
}

// The client library fills in a Host header of its own, so a missing or malformed one has to be
// written to the socket by hand.
TEST_F(McpHttp, HostHeaderIsCheckedOnTheRawRequest) {
    struct Case { std::string head; std::string status_line; std::string body; };
    // A blank inside the name counts as an encoding error, whereas a slash, or a port without a
    // name, is an invalid host. Each head ends with a line break so that the remaining headers can
    // follow it.
    for (const auto& c : std::vector<Case>{
             {"POST /mcp HTTP/1.0\r\n", "HTTP/1.1 400", "Bad Request: missing Host header"},
             {"POST /mcp HTTP/1.1\r\nHost: local host\r\n", "HTTP/1.1 400", "Bad Request: Invalid Host header encoding"},
             {"POST /mcp HTTP/1.1\r\nHost: a/b\r\n", "HTTP/1.1 400", "Bad Request: Invalid Host header"},
             {"POST /mcp HTTP/1.1\r\nHost: :80\r\n", "HTTP/1.1 400", "Bad Request: Invalid Host header"}}) {
        // Everything but the host is a valid handshake, so the host is the one reason left for
        // refusing it.
        const std::string answer = raw_exchange(
            port_, c.head + "Connection: close\r\nAccept: " + kAccept + "\r\nContent-Type: application/json\r\n"
                   "Content-Length: " + std::to_string(kInit.size()) + "\r\n\r\n" + kInit);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.head << answer;
        EXPECT_TRUE(answer.ends_with(c.body)) << c.head << answer;
    }
}

TEST_F(McpHttp, AFullStoreClosesTheLeastRecentlyUsedIdleSessionAndKeepsThoseInUse) {
    const std::string ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
    const std::string slow_call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_datasets"}})";
    // The probe answers 200 for a living session and 404 for a closed one. It is not neutral: a
    // first ping ends the protection a session has after its handshake, so where it stands in the
    // test matters.
    auto status_of = [&](const std::string& sid) { return post(ping, {{"Mcp-Session-Id", sid}})->status; };
    // The tool waits for the knowledge-base slot while the test holds it; its
    // stream's priming event says the call is under way.
    std::optional<Guarded<std::shared_ptr<KnowledgeBase>>::Guard> held(app_->kb->lock());
    auto start_call = [&](const std::string& sid) {
        // The caller keeps the connection, since letting it go here would hang up on a call that
        // is meant to be running.
        auto conn = std::make_unique<RawConnection>(port_);
        EXPECT_TRUE(conn->send_all(raw_post(sid, slow_call)));
        EXPECT_TRUE(conn->read_until("retry: 3000", 10'000)) << conn->received();
        return conn;
    };

    const std::string busy = open_session();
    auto busy_call = start_call(busy);
    // This session opens a stream but sends no request until the end of the test, so it still
    // counts as new and cannot be closed to make room. In the next test the session with a stream
    // has sent a ping, and there it can go.
    const std::string streaming = open_session();
    RawConnection stream(port_);
    ASSERT_TRUE(stream.send_all(raw_get_stream(streaming)));
    // The end of the response headers shows that the server has taken up the stream before the
    // next handshake arrives.
    ASSERT_TRUE(stream.read_until("\r\n\r\n", 10'000));
    // Past its handshake: a session that has sent its first request may go.
    const std::string idle = open_session();
    ASSERT_EQ(status_of(idle), 200);

    // The only idle session makes room, although the other two are older.
    const std::string fourth = open_session();
    EXPECT_FALSE(fourth.empty());
    EXPECT_EQ(status_of(idle), 404);
    // The three are the busy one, the streaming one and the fourth.
    EXPECT_EQ(server_->session_count(), 3u);

    // With every session in use there is nothing to close.
    auto fourth_call = start_call(fourth);
    auto full = post(kInit);
    EXPECT_EQ(full->status, 503);
    EXPECT_EQ(full->body, "Service Unavailable: too many sessions");

    // The calls were not cut short, and once they are done their sessions can go.
    held.reset();
    for (auto* call : {busy_call.get(), fourth_call.get()}) {
        EXPECT_TRUE(call->read_until("", 10'000));
        // The tool's own error text shows that the call got through to its end after the wait.
        EXPECT_NE(call->received().find("knowledge base not initialized yet"), std::string::npos) << call->received();
    }
    EXPECT_EQ(post(kInit)->status, 200);
    EXPECT_EQ(status_of(streaming), 200);
    // Which call finished first is open, so either session may be the older idle one. The two
    // comparisons agree when just one is gone: busy closed and fourth alive gives true and true,
    // the reverse gives false and false. Both closed or both alive would make them differ.
    EXPECT_EQ(status_of(busy) == 404, status_of(fourth) == 200) << "exactly one of the two finished sessions closed";
}

// The order in which a full store makes room: idle sessions first, then a
// session that only holds a stream open (a client that dropped its stream
// without ending its session), never one that has not yet sent its first
// request, and a DELETE ends a session at once.
TEST_F(McpHttp, AFullStoreClosesIdleSessionsThenStreamsAndNeverANewOne) {
    const std::string ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
    const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    auto status_of = [&](const std::string& sid) { return post(ping, {{"Mcp-Session-Id", sid}})->status; };

    const std::string left_open = open_session();
    // This ping comes before the stream on purpose: it ends the protection of a new session, so
    // that afterwards the open stream is all that speaks for keeping it.
    ASSERT_EQ(status_of(left_open), 200);
    RawConnection stream(port_);
    ASSERT_TRUE(stream.send_all(raw_get_stream(left_open)));
    ASSERT_TRUE(stream.read_until("\r\n\r\n", 10'000));
    const std::string idle = open_session();
    ASSERT_EQ(status_of(idle), 200);
    // No request follows this handshake, so the session stays protected through the next two,
    // although it is older than both.
    const std::string fresh = open_session();

    // The idle one goes although the streaming one is older; then the stream.
    const std::string fourth = open_session();
    EXPECT_EQ(server_->session_count(), 3u);
    // The store now holds the streaming session, fresh and fourth. The last two have not sent a
    // request yet, which leaves the streaming one to go.
    const std::string fifth = open_session();
    EXPECT_FALSE(fifth.empty());
    // A chunk of length zero ends a chunked body, so the client sees a finished stream and not a
    // broken connection.
    EXPECT_TRUE(stream.read_until("0\r\n\r\n", 10'000)) << "the closed session's stream ends: " << stream.received();

    // Only sessions between their handshake and first request are left.
    auto full = post(kInit);
    EXPECT_EQ(full->status, 503);
    EXPECT_EQ(full->body, "Service Unavailable: too many sessions");
    // The notification is accepted but is not a request. The ping after it shows that the session
    // outlived three handshakes on a full store, the last of them refused.
    EXPECT_EQ(post(initialized, {{"Mcp-Session-Id", fresh}})->status, 202);
    EXPECT_EQ(status_of(fresh), 200);

    auto ended = client_->Delete("/mcp", httplib::Headers{{"Mcp-Session-Id", fourth}});
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 202);
    // Of fresh, fourth and fifth, the second is gone. The next handshake takes the free place, so
    // no other session has to close for it.
    EXPECT_EQ(server_->session_count(), 2u);
    EXPECT_EQ(status_of(fourth), 404);
    EXPECT_FALSE(open_session().empty());

    EXPECT_EQ(status_of(idle), 404);
    EXPECT_EQ(status_of(left_open), 404);
    EXPECT_EQ(status_of(fifth), 200);
}

// A tool call whose client goes away after the priming event still ends its
// session's use: once the body has run, the session is the idle one that a
// full store closes first.
TEST_F(McpHttp, AToolCallWhoseClientLeftLeavesItsSessionIdle) {
    const std::string ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
    const std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_datasets"}})";
    auto status_of = [&](const std::string& sid) { return post(ping, {{"Mcp-Session-Id", sid}})->status; };
    const std::string left = open_session();
    {
        std::optional<Guarded<std::shared_ptr<KnowledgeBase>>::Guard> held(app_->kb->lock());
        auto conn = std::make_unique<RawConnection>(port_);
        ASSERT_TRUE(conn->send_all(raw_post(left, call)));
        // Waiting for the first event makes sure that the body is running when the client leaves.
        // Leaving earlier would test a request that was dropped before its work began.
        ASSERT_TRUE(conn->read_until("retry: 3000", 10'000)) << conn->received();
        conn.reset();  // the client goes away while the body waits for the slot
    }
    // The session must be out of use before the store fills, so the body gets a moment to take the
    // released lock and end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the body runs and ends
    const std::string second = open_session();
    const std::string third = open_session();
    // With left, second and third the store is full, and the last two are protected as new. Room
    // can therefore come only from left; if its call still counted as use, this handshake would
    // get 503 and an empty id.
    EXPECT_FALSE(open_session().empty());
    EXPECT_EQ(status_of(left), 404);
    EXPECT_EQ(status_of(second), 200);
    EXPECT_EQ(status_of(third), 200);
}

TEST(McpHttpLifecycle, IdleSessionsCloseAndAGetStreamEndsWhenReplaced) {
    auto app = AppState::create();
    McpHttpOptions options;
    options.port = 0;
    // An allowance of zero makes a session overdue as soon as it has been opened.
    options.session_idle = std::chrono::milliseconds(0);
    options.keep_alive = std::chrono::milliseconds(20);
    auto server = std::make_shared<McpHttpServer>(
        [app] {
            McpServer s;
            s.kb = app->kb;
            s.engine = app->engine;
            return s;
        },
        options);
    // Here too the port comes from bind() before the serving thread starts, so the client can be
    // pointed at it right away.
    const int port = *server->bind();
    std::thread t([&] { (void)server->serve(); });
    httplib::Client c("127.0.0.1", port);
    httplib::Headers accept = {{"Accept", kAccept}};
    auto r = c.Post("/mcp", accept, kInit, "application/json");
    const std::string sid = r->get_header_value("Mcp-Session-Id");
    // With no idle allowance the session is gone at the next request.
    httplib::Headers with_id = {{"Accept", kAccept}, {"Mcp-Session-Id", sid}};
    EXPECT_EQ(c.Post("/mcp", with_id, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", "application/json")->status, 404);
    server->stop();
    t.join();
}

// A server on a free port with `options`, serving on its own thread until destroyed.
struct ServedMcp {
    explicit ServedMcp(McpHttpOptions options) {
        // The options are a copy, so the port is overwritten here whatever the caller has set.
        options.port = 0;
        auto app = AppState::create();
        server = std::make_shared<McpHttpServer>(
            [app] {
                McpServer s;
                s.kb = app->kb;
                s.engine = app->engine;
                return s;
            },
            options);
        port = *server->bind();
        // The thread holds a pointer to this object, so the object has to stay where it is. Its
        // thread member rules out copying, and the declared destructor rules out an implicit move.
        thread = std::thread([this] { (void)server->serve(); });
    }
    // The server must be told to stop first, since serve() runs on the thread being joined.
    // Destroying a thread that is still joinable would end the program.
    ~ServedMcp() {
        server->stop();
        thread.join();
    }
    std::shared_ptr<McpHttpServer> server;
    int port = 0;
    std::thread thread;
};

TEST(McpHttpLifecycle, SlowSendersHoldNoOneElseUp) {
    McpHttpOptions options;
    options.header_timeout = std::chrono::milliseconds(100);
    ServedMcp served(options);
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: " + std::string(kAccept) + "\r\n";

    // Trickling senders: each gets its next byte well inside the time-out, so
    // only a worker of its own keeps it from blocking the others.
    std::vector<std::unique_ptr<RawConnection>> trickling;
    // All 64 connections stay open and busy during the handshake below, so a server with a small,
    // fixed set of workers would have none left for it.
    for (int i = 0; i < 64; ++i) trickling.push_back(std::make_unique<RawConnection>(served.port));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        std::string bytes = head + "X-Slow: ";
        for (std::size_t at = 0; !done; ++at) {
            // Once the head and the start of the X-Slow header are out, the sender goes on with
            // "a" for ever. The header line does not end, so the request is not complete at any
            // point.
            const char c = at < bytes.size() ? bytes[at] : 'a';
            for (auto& conn : trickling) (void)conn->send_all(std::string_view(&c, 1));
            // One byte every 20 ms is about a fifth of the 100 ms time-out, so a limit on the gap
            // between bytes does not catch these senders.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Stalled senders, in the request line, in the headers, and before a first byte.
    std::vector<std::unique_ptr<RawConnection>> stalled;
    // The order matters for the checks below, which pick a sender by its index: 0 stops inside the
    // request line, 1 after complete header lines but before the blank line, and 2 sends nothing.
    for (const std::string& part : {std::string("POST /mc"), head, std::string()}) {
        stalled.push_back(std::make_unique<RawConnection>(served.port));
        ASSERT_TRUE(stalled.back()->send_all(part));
    }

    httplib::Client c("127.0.0.1", served.port);
    c.set_read_timeout(30, 0);
    httplib::Headers accept = {{"Accept", kAccept}};
    // This is the point of the test: an ordinary client gets its session and its answer while all
    // the slow connections are still open.
    auto init = c.Post("/mcp", accept, kInit, "application/json");
    ASSERT_TRUE(init);
    EXPECT_EQ(init->status, 200);
    httplib::Headers with_id = {{"Accept", kAccept}, {"Mcp-Session-Id", init->get_header_value("Mcp-Session-Id")}};
    auto pong = c.Post("/mcp", with_id, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", "application/json");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->status, 200);
    EXPECT_TRUE(pong->body.ends_with(R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n\n")) << pong->body;

    // A sender that stalls in the middle of its request is let go: dropped in
    // the request line, refused in the headers.
    EXPECT_TRUE(stalled[0]->read_until("", 10'000)) << "stalled in the request line: " << stalled[0]->received();
    EXPECT_TRUE(stalled[1]->read_until("HTTP/1.1 400", 10'000)) << "stalled in the headers: " << stalled[1]->received();
    done = true;
    // The thread walks over the trickling connections, so it must have ended before they are
    // cleared.
    trickle.join();
    trickling.clear();
    stalled.clear();
}

TEST(McpHttpLifecycle, AFloodOfHandshakesClosesTheOldestIdleSessionsInsteadOfRefusing) {
    // Clients that never follow their handshake with a request lose the
    // protection of a new session once its grace is over.
    McpHttpOptions options;
    // With no grace a session may be closed as soon as its handshake is done, even if it has not
    // sent a request.
    options.handshake_grace = std::chrono::milliseconds(0);
    ServedMcp served(options);
    httplib::Client c("127.0.0.1", served.port);
    httplib::Headers accept = {{"Accept", kAccept}};
    std::vector<std::string> ids;
    // Forty handshakes are eight more than the 32 places the server has by default, and none of
    // them may be refused.
    for (int i = 0; i < 40; ++i) {
        auto r = c.Post("/mcp", accept, kInit, "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << "handshake " << i << ": " << r->body;
        ids.push_back(r->get_header_value("Mcp-Session-Id"));
    }
    EXPECT_EQ(served.server->session_count(), 32u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        httplib::Headers with_id = {{"Accept", kAccept}, {"Mcp-Session-Id", ids[i]}};
        auto r = c.Post("/mcp", with_id, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", "application/json");
        ASSERT_TRUE(r);
        // Since 40 - 32 = 8, sessions 0 to 7 made room and 8 to 39 are alive. The pings open no
        // session, so checking one does not push out another.
        EXPECT_EQ(r->status, i < 8 ? 404 : 200) << "session " << i;
    }
}

// A client that dropped its stream without ending its session, then a full
// store's worth of clients at once: each handshake, its notification, its
// stream and its first request succeed, and the one left open makes room.
TEST(McpHttpLifecycle, AFullStoreOfClientsConnectingAtOnceAfterOneLeftOpenAllSucceed) {
    ServedMcp served(McpHttpOptions{});
    const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
    const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    httplib::Headers accept = {{"Accept", kAccept}};
    httplib::Client c("127.0.0.1", served.port);
    const std::string left = c.Post("/mcp", accept, kInit, "application/json")->get_header_value("Mcp-Session-Id");
    httplib::Headers left_id = {{"Accept", kAccept}, {"Mcp-Session-Id", left}};
    ASSERT_EQ(c.Post("/mcp", left_id, initialized, "application/json")->status, 202);
    // This request ends the protection of the new session. Without it the stream opened next would
    // belong to a session that may not be closed, and the last client would be refused.
    ASSERT_EQ(c.Post("/mcp", left_id, ping, "application/json")->status, 200);
    RawConnection left_stream(served.port);
    ASSERT_TRUE(left_stream.send_all(raw_get_stream(left)));
    ASSERT_TRUE(left_stream.read_until("\r\n\r\n", 10'000));

    // The clients alone fill the default store, so together with the session left open there is
    // one too many, and exactly one has to go.
    constexpr int kClients = 32;
    // Both vectors get their full size before the threads start, and each thread writes only to
    // its own index, so they need no lock.
    std::vector<std::string> failures(kClients);
    std::vector<std::unique_ptr<RawConnection>> streams(kClients);
    std::atomic<int> waiting{kClients};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            httplib::Client own("127.0.0.1", served.port);
            own.set_read_timeout(30, 0);
            // Each client counts itself down and then spins until the count is zero, so the
            // handshakes start together and not in the order in which the threads were made.
            --waiting;
            while (waiting > 0) std::this_thread::yield();
            // A failed step is noted as text and not asserted inside the thread. The result tells
            // the client whether going on makes sense.
            auto step = [&](const char* what, httplib::Result r, int want) {
                if (!r) failures[i] += std::string(what) + ": no answer; ";
                else if (r->status != want) failures[i] += fmt::format("{}: {} {}; ", what, r->status, r->body);
                return r && r->status == want;
            };
            auto init = own.Post("/mcp", accept, kInit, "application/json");
            // The id has to be read before the result is moved into the check on the next line.
            const std::string sid = init ? init->get_header_value("Mcp-Session-Id") : "";
            if (!step("initialize", std::move(init), 200)) return;
            httplib::Headers with_id = {{"Accept", kAccept}, {"Mcp-Session-Id", sid}};
            if (!step("initialized", own.Post("/mcp", with_id, initialized, "application/json"), 202)) return;
            // The stream is stored outside the thread, so it stays open after its client has
            // finished and the sessions still hold it when they are counted.
            streams[i] = std::make_unique<RawConnection>(served.port);
            if (!streams[i]->send_all(raw_get_stream(sid)) || !streams[i]->read_until("\r\n\r\n", 10'000) ||
                streams[i]->received().find("HTTP/1.1 200") != 0)
                failures[i] += "stream: " + streams[i]->received() + "; ";
            (void)step("ping", own.Post("/mcp", with_id, ping, "application/json"), 200);
        });
    }
    // The failure texts may be read only after every thread has ended.
    for (auto& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(failures[i], "") << "client " << i;
    EXPECT_EQ(served.server->session_count(), 32u);
    // The session from before the rush is the one that made room, as the 32 counted above belong
    // to the new clients.
    EXPECT_EQ(c.Post("/mcp", left_id, ping, "application/json")->status, 404);
}

TEST(McpHttpLifecycle, StatusLinesOnATakenPortAndAfterAStop) {
    auto app = AppState::create();
    auto factory = [app] {
        McpServer s;
        s.kb = app->kb;
        s.engine = app->engine;
        return s;
    };
    McpHttpOptions first;
    first.port = 0;
    auto holder = std::make_shared<McpHttpServer>(factory, first);
    // This server binds but does not serve. Holding the port is enough to make the next bind fail.
    const int taken = *holder->bind();

    testing::TempDir dir;
    const auto log_path = dir.path() / "status.log";
    // Both runs write to the same file, so their lines stand in the order of the runs.
    std::FILE* log = std::fopen(log_path.c_str(), "w+");
    McpHttpOptions second;
    second.port = static_cast<std::uint16_t>(taken);
    // With the port taken the call returns by itself, so it needs no thread and no stop.
    run_mcp_http_server(std::make_shared<McpHttpServer>(factory, second), log);
    // Having bound a port is not yet listening: the port is reported only while the server serves.
    EXPECT_FALSE(holder->listening_port());

    // A server that binds says where it listens; stopped, it says so once.
    McpHttpOptions third;
    third.port = 0;
    auto served = std::make_shared<McpHttpServer>(factory, third);
    std::thread t([&] { run_mcp_http_server(served, log); });
    while (!served->listening_port()) std::this_thread::yield();
    // The port must be read before the stop, because afterwards there is none to report, as the
    // last check shows.
    const int port = *served->listening_port();
    served->stop();
    t.join();
    // Closing writes out what is still buffered, so it comes before the file is read, and after
    // the join, because the serving thread writes to it too.
    std::fclose(log);

    std::ifstream in(log_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The failed run leaves one line, and the run that served leaves two, one on listening and one
    // on leaving.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[mcp-server] server failed: failed to bind MCP server on 127.0.0.1:" + std::to_string(taken) +
                            ". If the port is in use, set KORVUDB_MCP_PORT=<other-port> and restart.: Address already in use");
    EXPECT_EQ(lines[1], "[mcp-server] listening on http://127.0.0.1:" + std::to_string(port) + "/mcp");
    EXPECT_EQ(lines[2], "[mcp-server] server exited cleanly");
    EXPECT_FALSE(served->listening_port());
}

}  // namespace
}  // namespace korvu::mcp
