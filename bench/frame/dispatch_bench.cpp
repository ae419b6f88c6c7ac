// Round trip of a command that does nothing: through the dispatcher in-process
// (task on the runtime, answer back), and over the loopback bridge (HTTP on
// 127.0.0.1 with a kept-alive connection). Goals: p50 <= 0.2 ms and <= 1 ms.
//
// `SELECT 1` through `execute_query` over the kept-alive bridge, the page's
// smallest query, against DuckDB's own `SELECT 1` on one connection; the core
// holds an open knowledge base and a local engine, as the application does;
// the same command without the bridge is printed beside it.
// Goal: at most 1.5x DuckDB, printed after the lines against its peer from the
// same run.
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/shell/serve.hpp"
#include "app/state/app_state.hpp"

namespace korvu {
namespace {

std::shared_ptr<CommandTable> noop_table() {
    auto t = std::make_shared<CommandTable>();
    t->add_async("noop_command", [](Context&, const Args&) -> Result<Json> { return Json(nullptr); });
    return t;
}

void BM_InProcessRoundTrip(benchmark::State& state) {
    Dispatcher d(noop_table(), Context{}, Runtime::global());
    for (auto _ : state) {
        auto o = d.invoke_blocking("noop_command", Json::object());
        benchmark::DoNotOptimize(o);
    }
}
BENCHMARK(BM_InProcessRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_ServeRoundTrip(benchmark::State& state) {
    auto core = build_core(std::make_shared<MemoryCredentialStore>());
    BridgeServer server(*core->dispatcher, *core->events);
    auto port = server.start(0);
    if (!port) {
        state.SkipWithError("bridge did not start");
        return;
    }
    httplib::Client client("127.0.0.1", *port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    httplib::Headers headers{{"X-Korvu-Key", server.key()}};
    for (auto _ : state) {
        auto r = client.Post("/ipc/invoke/glue_catalog_feature_enabled", headers, "{}", "application/json");
        if (!r || r->status != 200) state.SkipWithError("call failed");
    }
    server.stop();
}
BENCHMARK(BM_ServeRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// A core with an open knowledge base and a local engine over an empty
// folder, as the application holds them; the folder goes with it.
struct EngineCore {
    std::filesystem::path dir;
    std::unique_ptr<Core> core;
    bool configured = false;

    EngineCore() {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / "korvu-frame-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        core = build_core(std::make_shared<MemoryCredentialStore>());
        if (auto kb = KnowledgeBase::open(dir / "kb" / "knowledge.db")) *core->app->kb->lock() = *kb;
        configured = core->dispatcher->invoke_blocking("configure_local_engine", {{"path", dir.string()}}).ok;
    }
    ~EngineCore() {
        core.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_ServeSelectOne(benchmark::State& state) {
    EngineCore held;
    BridgeServer server(*held.core->dispatcher, *held.core->events);
    auto port = server.start(0);
    if (!held.configured || !port) {
        state.SkipWithError("no engine or no bridge");
    } else {
        httplib::Client client("127.0.0.1", *port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        httplib::Headers headers{{"X-Korvu-Key", server.key()}};
        for (auto _ : state) {
            auto r = client.Post("/ipc/invoke/execute_query", headers, R"({"sql":"SELECT 1"})", "application/json");
            if (!r || r->status != 200 || !r->body.starts_with(R"({"ok":true)")) state.SkipWithError("call failed");
        }
    }
    server.stop();
}
BENCHMARK(BM_ServeSelectOne)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The same command run on the calling thread, without the bridge: what the
// core itself adds to DuckDB's statement, apart from the HTTP round trip.
void BM_InProcessSelectOne(benchmark::State& state) {
    EngineCore held;
    if (!held.configured) state.SkipWithError("no engine");
    CommandCall call;
    call.command = "execute_query";
    call.arguments = Json{{"sql", "SELECT 1"}};
    for (auto _ : state) {
        auto outcome = held.core->dispatcher->run_here(call);
        if (!outcome.ok) state.SkipWithError("call failed");
    }
}
BENCHMARK(BM_InProcessSelectOne)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_DuckDbSelectOne(benchmark::State& state) {
    duckdb_database db;
    duckdb_connection conn;
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &conn);
    duckdb_result r;
    for (auto _ : state) {
        duckdb_query(conn, "SELECT 1", &r);
        benchmark::DoNotOptimize(duckdb_row_count(&r));
        duckdb_destroy_result(&r);
    }
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}
BENCHMARK(BM_DuckDbSelectOne)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// Keeps each line's median time per iteration so the goal can be read
// against its peer from the same run.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    GoalReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }

    void print_goals() const {
        auto a = medians_.find("BM_ServeSelectOne"), b = medians_.find("BM_DuckDbSelectOne");
        if (a == medians_.end() || b == medians_.end() || b->second <= 0) return;
        const double x = a->second / b->second;
        std::printf("\nSELECT 1 over the kept-alive bridge / DuckDB direct: %.3f ms / %.3f ms = %.2fx (goal <= 1.50x) %s\n",
                    a->second * 1e3, b->second * 1e3, x, x <= 1.5 ? "met" : "NOT met");
        if (auto c = medians_.find("BM_InProcessSelectOne"); c != medians_.end())
            std::printf("SELECT 1 through execute_query without the bridge / DuckDB direct: %.3f ms = %.2fx\n",
                        c->second * 1e3, c->second / b->second);
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace
}  // namespace korvu

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    korvu::GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_goals();
    benchmark::Shutdown();
    return 0;
}
