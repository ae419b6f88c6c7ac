// The local MCP endpoint over loopback with one kept-alive session: a `ping`
// tool call, a `list_datasets` call of 500 catalog rows, and beside them a bare
// httplib POST answered as the same event-stream bytes (the transport's floor)
// and the same 500 rows read with SQLite alone and written as the same JSON
// answer (in process, and answered by a bare httplib server). Prints the median
// and 90th percentile of each, in milliseconds. Then 32 clients, each with a
// session of its own, call `list_datasets` side by side, against 32 threads
// each reading and writing the same rows on a SQLite connection of its own.
// Goals: ping p50 <= 1 ms; list_datasets (500 rows) p50 <= 5 ms and within
// 1.2x of the bare server doing the same reads; at 32 clients at least 0.5x
// of the 32 SQLite threads' throughput.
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

#include <sqlite3.h>

#include <atomic>

#include "app/mcp/http_server.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/json_writer.hpp"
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

// What list_datasets does besides the protocol, with SQLite alone: the same
// statement on a connection of the caller's, the same five fields, the same
// pretty text inside the same tool-result document.
std::string read_and_write_rows(sqlite3* db) {
    static constexpr const char* kSql =
        "SELECT dataset_id, name, layer, sink_uri, tags_json FROM catalog_datasets ORDER BY updated_at DESC LIMIT 500";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kSql, -1, &stmt, nullptr);
    static const char* kKeys[] = {"dataset_id", "name", "layer", "sink_uri", "tags_json"};
    Json list = Json::array();
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        Json item = Json::object();
        for (int i = 0; i < 5; ++i) item[kKeys[i]] = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        list.push_back(std::move(item));
    }
    sqlite3_finalize(stmt);
    Json result = {{"content", Json::array({{{"type", "text"}, {"text", records::to_json_text_pretty(list)}}})},
                   {"isError", false}};
    return Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", std::move(result)}}.dump();
}

sqlite3* open_reader(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    return db;
}

void benchmark_sink(const std::string& s) {
    static std::atomic<std::size_t> sink{0};
    sink.fetch_add(s.size(), std::memory_order_relaxed);
}

// Calls per second of `threads` threads running `once(thread)` for `seconds`.
double throughput(int threads, double seconds, const std::function<void(int)>& once) {
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) once(t);  // warm
            while (!stop.load(std::memory_order_relaxed)) {
                once(t);
                calls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    const long before = calls.load();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long done = calls.load() - before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    for (auto& th : pool) th.join();
    return static_cast<double>(done) / elapsed;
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

    const std::filesystem::path file = dir / "knowledge.db";
    sqlite3* db = open_reader(file);
    report("SQLite alone: read + write 500 rows", measure(500, [&] { benchmark_sink(read_and_write_rows(db)); }));

    httplib::Server rows_server;
    rows_server.set_tcp_nodelay(true);
    rows_server.new_task_queue = [] { return new httplib::ThreadPool(64); };  // a worker per kept-alive client
    rows_server.Post("/mcp", [&](const httplib::Request&, httplib::Response& res) {
        thread_local sqlite3* own = open_reader(file);
        res.set_content("id: 0\nretry: 3000\n\ndata: " + read_and_write_rows(own) + "\n\n", "text/event-stream");
    });
    const int rows_port = rows_server.bind_to_any_port("127.0.0.1");
    std::thread rows_serving([&] { rows_server.listen_after_bind(); });
    httplib::Client rows_client("127.0.0.1", rows_port);
    rows_client.set_keep_alive(true);
    rows_client.set_tcp_nodelay(true);
    report("bare httplib POST -> same 500 rows", measure(500, [&] {
               (void)rows_client.Post("/mcp", headers, list, "application/json");
           }));

    // 32 clients side by side, each with a session of its own.
    constexpr int kClients = 32;
    std::vector<std::unique_ptr<httplib::Client>> clients;
    std::vector<httplib::Headers> client_headers;
    for (int i = 0; i < kClients; ++i) {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
        c->set_keep_alive(true);
        c->set_tcp_nodelay(true);
        httplib::Headers h = {{"Accept", "application/json, text/event-stream"}};
        auto started = c->Post(
            "/mcp", h,
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
            "application/json");
        if (!started || started->status != 200) return 1;
        h.emplace("Mcp-Session-Id", started->get_header_value("Mcp-Session-Id"));
        h.emplace("MCP-Protocol-Version", "2025-11-25");
        clients.push_back(std::move(c));
        client_headers.push_back(std::move(h));
    }
    const double through_mcp = throughput(kClients, 3.0, [&](int t) {
        auto r = clients[t]->Post("/mcp", client_headers[t], list, "application/json");
        if (!r || r->status != 200) std::fprintf(stderr, "list_datasets failed\n");
    });
    // The bare server with the same reads, 32 clients: the transport's share at this concurrency.
    std::vector<std::unique_ptr<httplib::Client>> bare_clients;
    for (int i = 0; i < kClients; ++i) {
        bare_clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", rows_port));
        bare_clients.back()->set_keep_alive(true);
        bare_clients.back()->set_tcp_nodelay(true);
    }
    const double through_bare = throughput(kClients, 3.0, [&](int t) {
        (void)bare_clients[t]->Post("/mcp", headers, list, "application/json");
    });
    rows_server.stop();
    rows_serving.join();
    std::vector<sqlite3*> readers(kClients);
    for (auto& r : readers) r = open_reader(file);
    const double through_sqlite =
        throughput(kClients, 3.0, [&](int t) { benchmark_sink(read_and_write_rows(readers[t])); });
    for (auto& r : readers) sqlite3_close_v2(r);
    std::printf("32 clients list_datasets (500 rows)  %8.0f calls/s; 32 SQLite threads %8.0f/s; ratio %.2f (goal >= 0.5)\n",
                through_mcp, through_sqlite, through_mcp / through_sqlite);
    std::printf("32 clients on the bare server, same reads %8.0f calls/s; ratio to SQLite %.2f; MCP to it %.2f\n",
                through_bare, through_bare / through_sqlite, through_mcp / through_bare);
    sqlite3_close_v2(db);

    echo.stop();
    echoing.join();
    server->stop();
    serving.join();
    std::filesystem::remove_all(dir);
    return 0;
}
