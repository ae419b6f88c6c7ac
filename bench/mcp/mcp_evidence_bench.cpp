// `fetch_evidence_pack` over loopback against a catalog of 1,000 datasets
// (the tool reads the newest 500), a third of them with column sketches in the
// "default" workspace, with the app's evidence builder: one client calling
// alone, then 32 clients, each with a session of its own, side by side.
// Prints calls per second and the median and 90th percentile latency of both.
// Goal: 32 clients at least 8x the calls per second of one (16 cores).
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/mcp/http_server.hpp"
#include "app/mcp/tools.hpp"
#include "app/memory/documents/column_sketches.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/state/app_state.hpp"

using namespace korvu;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDatasets = 1000;
constexpr int kClients = 32;
constexpr double kSeconds = 4.0;

// The headers hold the session id that belongs to this connection's initialize call, so the two
// are kept and used as a pair. In run() one thread uses one Client.
struct Client {
    std::unique_ptr<httplib::Client> http;
    httplib::Headers headers;
};

// Opens a session: posts initialize, then adds the session id from the reply and the protocol
// version to the headers, which each later call sends. The Accept header must be there from the
// start, as initialize itself goes out with it. A failed handshake ends the process, so a returned
// Client has been accepted by the server.
Client connect(int port) {
    Client c{std::make_unique<httplib::Client>("127.0.0.1", port), {{"Accept", "application/json, text/event-stream"}}};
    c.http->set_keep_alive(true);
    c.http->set_tcp_nodelay(true);
    // A call that waits longer than 120 seconds comes back empty, which run() treats as a failure
    // of the whole benchmark.
    c.http->set_read_timeout(120);
    auto started = c.http->Post(
        "/mcp", c.headers,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
        "application/json");
    if (!started || started->status != 200) {
        std::fprintf(stderr, "initialize failed\n");
        std::exit(1);
    }
    c.headers.emplace("Mcp-Session-Id", started->get_header_value("Mcp-Session-Id"));
    c.headers.emplace("MCP-Protocol-Version", "2025-11-25");
    return c;
}

// The questions rotate so that no answer is the same twice in a row.
std::string pack_call(int n) {
    static const char* kQuestions[] = {"monthly revenue of dataset_17 by region", "dataset_402 orders lately",
                                       "how many users in dataset_9", "dataset_251 and dataset_252 growth"};
    // Doubled braces are literal ones for fmt. The question goes into the JSON unescaped, so
    // kQuestions must hold no quotes or backslashes. Ids start at 2 because initialize used 1: n =
    // 5 gives id 7 and question 5 % 4 = 1, the one on dataset_402.
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"fetch_evidence_pack","arguments":{{"query":"{}"}}}}}})",
                       n + 2, kQuestions[n % 4]);
}

// run() returns ms sorted ascending, and report() relies on that to read percentiles by index.
struct Run {
    double calls_per_second = 0;
    std::vector<double> ms;
};

// Thread t works on clients[t] alone, so threads must not exceed clients.size(). Each thread loops
// until stop is set, while the calling thread measures the rate from the shared counter.
Run run(std::vector<Client>& clients, int threads) {
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::mutex mu;
    Run out;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            Client& c = clients[t];
            for (int i = 0; i < 3; ++i) (void)c.http->Post("/mcp", c.headers, pack_call(i), "application/json");
            // Latencies gather in a vector of the thread's own, so no lock is taken between timed
            // calls; mu is needed only for the merge at the end.
            std::vector<double> mine;
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const auto t0 = Clock::now();
                // Adding t shifts the rotation per client: at i = 0, clients 0 and 1 ask questions
                // 0 and 1 rather than the same one.
                auto r = c.http->Post("/mcp", c.headers, pack_call(i + t), "application/json");
                // A tool that fails can still answer with status 200 and isError true, so the body
                // is checked too; otherwise quick failures would count as calls.
                if (!r || r->status != 200 || r->body.find("\"isError\":false") == std::string::npos) {
                    std::fprintf(stderr, "fetch_evidence_pack failed\n");
                    std::exit(1);
                }
                // A call that ends after stop is left out of both the latencies and the count.
                if (stop.load(std::memory_order_relaxed)) break;
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                calls.fetch_add(1, std::memory_order_relaxed);
            }
            std::lock_guard l(mu);
            out.ms.insert(out.ms.end(), mine.begin(), mine.end());
        });
    // Every client warms first; the window starts after.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Calls finished earlier are subtracted, so the rate covers the window alone. Their latencies
    // are still part of out.ms.
    const long before = calls.load();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const long done = calls.load() - before;
    // Divides by the time measured, not by kSeconds, because sleep_for may sleep longer than
    // asked.
    out.calls_per_second = static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    // The threads write to out.ms as they finish, so all must be joined before it is sorted and
    // returned.
    for (auto& th : pool) th.join();
    std::sort(out.ms.begin(), out.ms.end());
    return out;
}

// The index stays below the size: with 10 latencies p50 is element 5 and p90 element 9, the
// largest. An empty run prints zeros.
void report(const char* name, const Run& r) {
    std::printf("%-36s %8.1f calls/s   p50 %8.2f ms   p90 %8.2f ms\n", name, r.calls_per_second,
                r.ms.empty() ? 0 : r.ms[r.ms.size() / 2], r.ms.empty() ? 0 : r.ms[r.ms.size() * 9 / 10]);
}

}  // namespace

int main() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-mcp-evidence-bench-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    auto kb = KnowledgeBase::open(dir / "knowledge.db");
    if (!kb) return 1;
    {
        // Row i is stamped i seconds after midnight, so a higher number is newer: ds_1000 gets
        // 00:16:40 and is the newest of all.
        auto conn = (*kb)->connection();
        (void)(*conn)->execute_batch(fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
            "INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, tags_json, updated_at) "
            "SELECT 'ds_' || i, 'dataset_' || i, 'silver', 's3://lake/dataset_' || i, '[\"tier:gold\"]', "
            "printf('2030-01-01 %02d:%02d:%02d', i / 3600, i / 60 % 60, i % 60) FROM n",
            kDatasets));
        // Steps 1, 4, 7 up to 1000, which gives 334 datasets a sketch of each kind.
        for (int i = 1; i <= kDatasets; i += 3) {
            auto sketch = records::new_column_sketch("region", "VARCHAR");
            auto freq = records::new_column_freq_sketch("region", "VARCHAR", 16);
            // Four observations of three distinct values; "eu" comes twice, so the frequencies are
            // not all equal.
            for (const char* v : {"eu", "us", "apac", "eu"}) {
                sketch.observe(std::string_view(v));
                freq.observe(std::string_view(v));
            }
            const std::string id = fmt::format("ds_{}", i);
            (void)upsert_column_sketches(**kb, {ColumnSketchRow{"default", id, "region", "VARCHAR", "hll", sketch}});
            (void)upsert_column_freqs(**kb, {ColumnFreqRow{"default", id, "region", "VARCHAR", freq}});
        }
    }
    auto app = AppState::create();
    *app->kb->lock() = *kb;

    mcp::McpHttpOptions options;
    // Port 0 lets the system pick a free port; bind() returns the one it got, and the clients need
    // that number.
    options.port = 0;
    // The app's own server: the graph evidence builder and the stored sketches.
    auto server = std::make_shared<mcp::McpHttpServer>(
        [app] {
            mcp::McpServer s;
            s.kb = app->kb;
            s.engine = app->engine;
            s.evidence = mcp::graph_evidence_pack;
            return s;
        },
        options);
    const int port = *server->bind();
    std::thread serving([&] { (void)server->serve(); });

    std::vector<Client> clients;
    // All sessions are opened before the first run, so no handshake falls into a measurement. The
    // single-client run uses clients[0] while the other 31 stay idle.
    for (int i = 0; i < kClients; ++i) clients.push_back(connect(port));
    const Run one = run(clients, 1);
    report("fetch_evidence_pack, 1 client", one);
    const Run many = run(clients, kClients);
    report("fetch_evidence_pack, 32 clients", many);
    std::printf("32 clients / 1 client: %.2fx (goal >= 8x on 16 cores; %u hardware threads here)\n",
                many.calls_per_second / one.calls_per_second, std::thread::hardware_concurrency());

    // The clients go first, so their kept-alive connections are closed when the server stops. The
    // join waits for serve() to return before the directory with the database is deleted.
    clients.clear();
    server->stop();
    serving.join();
    std::filesystem::remove_all(dir);
    return 0;
}
