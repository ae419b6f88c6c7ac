// The local MCP endpoint over loopback with one kept-alive session: a `ping`
// tool call, a `list_datasets` call of 500 catalog rows, and beside them a bare
// httplib POST answered as the same event-stream bytes (the transport's floor).
// Prints the median and 90th percentile of each, in milliseconds.
// Goals: ping p50 <= 1 ms; list_datasets (500 rows) p50 <= 5 ms.
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/mcp/http_server.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/state/app_state.hpp"

using namespace korvu;
using Clock = std::chrono::steady_clock;

namespace {

void report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s p50 %7.3f ms   p90 %7.3f ms   (n=%zu)\n", name, ms[ms.size() / 2], ms[ms.size() * 9 / 10],
                ms.size());
}

std::vector<double> measure(int n, const std::function<void()>& once) {
    for (int i = 0; i < 20; ++i) once();  // warm connections and caches
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        once();
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return out;
}

}  // namespace

int main() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-mcp-bench-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    auto kb = KnowledgeBase::open(dir / "knowledge.db");
    if (!kb) return 1;
    {
        auto conn = (*kb)->connection();
        (void)(*conn)->execute_batch(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
            "INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, tags_json, updated_at) "
            "SELECT 'ds_' || i, 'dataset_' || i, 'silver', 's3://lake/dataset_' || i, '[\"tier:gold\"]', "
            "printf('2030-01-01 00:%02d:%02d', i / 60 % 60, i % 60) FROM n");
    }
    auto app = AppState::create();
    *app->kb->lock() = *kb;

    mcp::McpHttpOptions options;
    options.port = 0;
    auto server = std::make_shared<mcp::McpHttpServer>(
        [app] {
            mcp::McpServer s;
            s.kb = app->kb;
            s.engine = app->engine;
            return s;
        },
        options);
    const int port = *server->bind();
    std::thread serving([&] { (void)server->serve(); });

    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    httplib::Headers headers = {{"Accept", "application/json, text/event-stream"}};
    auto init = client.Post(
        "/mcp", headers,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
        "application/json");
    if (!init || init->status != 200) return 1;
    headers.emplace("Mcp-Session-Id", init->get_header_value("Mcp-Session-Id"));
    headers.emplace("MCP-Protocol-Version", "2025-11-25");

    const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"ping"}})";
    const std::string list =
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_datasets","arguments":{"limit":500}}})";
    std::size_t bytes = 0;
    report("tools/call ping", measure(2000, [&] { (void)client.Post("/mcp", headers, ping, "application/json"); }));
    report("tools/call list_datasets (500 rows)", measure(500, [&] {
               auto r = client.Post("/mcp", headers, list, "application/json");
               bytes = r ? r->body.size() : 0;
           }));
    std::printf("  list_datasets answer: %zu bytes\n", bytes);

    httplib::Server echo;
    echo.set_tcp_nodelay(true);
    echo.Post("/mcp", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("id: 0\nretry: 3000\n\ndata: " + req.body + "\n\n", "text/event-stream");
    });
    const int echo_port = echo.bind_to_any_port("127.0.0.1");
    std::thread echoing([&] { echo.listen_after_bind(); });
    httplib::Client bare("127.0.0.1", echo_port);
    bare.set_keep_alive(true);
    bare.set_tcp_nodelay(true);
    report("bare httplib POST -> SSE echo", measure(2000, [&] { (void)bare.Post("/mcp", headers, ping, "application/json"); }));

    echo.stop();
    echoing.join();
    server->stop();
    serving.join();
    std::filesystem::remove_all(dir);
    return 0;
}
