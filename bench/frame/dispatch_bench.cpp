// Round trip of a command that does nothing: through the dispatcher in-process
// (task on the runtime, answer back), and over the loopback bridge (HTTP on
// 127.0.0.1 with a kept-alive connection). Goals: p50 <= 0.2 ms and <= 1 ms.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/lib.hpp"
#include "app/platform/credential_store.hpp"
#include "app/shell/serve.hpp"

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

}  // namespace
}  // namespace korvu

BENCHMARK_MAIN();
