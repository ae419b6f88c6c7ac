// The loopback bridge under load and at start-up (a timing main):
//   - a no-op command from 64 concurrent kept-alive clients: p50/p99/max
//     (goal: p99 <= 20 ms);
//   - the largest asset with br, gzip and identity: time to first byte and to
//     the last one (goal: <= 50 ms with br);
//   - cold start of `korvu_desktop --serve` to "Knowledge base initialized
//     successfully." on a fresh and on an existing data folder (goals: <= 150
//     ms and <= 100 ms).
// usage: bridge_bench [rounds]
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/serve.hpp"

// Measures one in-process bridge from the client side, then times separately spawned desktop
// processes. main builds a command table holding a single no-op, serves it through a dispatcher
// and a BridgeServer, and passes the port that start returns to the two HTTP measurements. The
// server is stopped before the cold starts, which do not use it and talk to their child processes
// through a pipe and the environment. Each measurement gathers millisecond samples in vectors and
// prints percentiles of them; the goals are printed as text and do not affect the exit code.
extern char** environ;

namespace korvu {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes its own copy of the samples, so sorting leaves the caller's order alone. The rank is
// rounded to the nearest index: 20 samples at p = 0.5 give 0.5 * 19 + 0.5 = 10, the upper of the
// two middle values. p = 0 yields the minimum and p = 1 the maximum; an empty set yields 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void concurrent_noop(BridgeServer& server, int port) {
    constexpr int kClients = 64, kCalls = 300;
    // Sized before the threads start, so each thread appends to its own element without a lock and
    // the outer vector never moves. The samples are read only after the joins.
    std::vector<std::vector<double>> per_client(kClients);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            httplib::Headers h{{"X-Korvu-Key", server.key()}};
            for (int k = 0; k < kCalls; ++k) {
                auto t0 = Clock::now();
                auto r = c.Post("/ipc/invoke/noop_command", h, "{}", "application/json");
                per_client[i].push_back(ms_since(t0));
                // A failed call has already been timed, so it counts in the percentiles as well as
                // here.
                if (!r || r->status != 200) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& v : per_client) all.insert(all.end(), v.begin(), v.end());
    std::printf("no-op, %d clients x %d calls: p50 %.3f ms  p99 %.3f ms  max %.3f ms  failures %d  (goal p99 <= 20 ms)\n",
                kClients, kCalls, percentile(all, 0.5), percentile(all, 0.99), percentile(all, 1.0), failures.load());
}

void largest_asset(int port, int rounds) {
    auto all = embedded_assets();
    // Refers into the local vector, which has to outlive the loops below, and relies on there
    // being at least one asset.
    const auto& big = *std::max_element(all.begin(), all.end(),
                                        [](const auto& a, const auto& b) { return a.served_size < b.served_size; });
    for (const char* encoding : {"br", "gzip", ""}) {
        std::vector<double> first, full;
        std::size_t bytes = 0;
        for (int r = 0; r < rounds; ++r) {
            // A new client each round means that connecting is part of the measured time.
            httplib::Client c("127.0.0.1", port);
            // Keeps the body compressed, so the receiver counts bytes as sent and no decompression
            // is timed.
            c.set_decompress(false);
            httplib::Headers h;
            if (*encoding) h.emplace("Accept-Encoding", encoding);
            bytes = 0;
            double ttfb = -1;
            auto t0 = Clock::now();
            auto res = c.Get(
                big.path, h, [&](const httplib::Response&) { return true; },
                [&](const char*, std::size_t n) {
                    // The negative start value marks that no body data has arrived yet; only the
                    // first chunk sets the time.
                    if (ttfb < 0) ttfb = ms_since(t0);
                    bytes += n;
                    return true;
                });
            // A failed transfer is left out of both vectors, so they describe the same set of
            // requests.
            if (!res) continue;
            full.push_back(ms_since(t0));
            first.push_back(ttfb);
        }
        std::printf("largest asset %s (%s, %zu bytes on the wire): first byte p50 %.2f ms  full p50 %.2f ms  max %.2f ms%s\n",
                    big.path, *encoding ? encoding : "identity", bytes, percentile(first, 0.5), percentile(full, 0.5),
                    percentile(full, 1.0), std::string_view(encoding) == "br" ? "  (goal <= 50 ms)" : "");
    }
}

// Starts the binary and waits for the knowledge base line on its stdout.
double cold_start(const std::string& data_dir) {
    int out[2];
    // -1 stands for no measurement: no pipe, a failed spawn, or output that ended without the
    // awaited line.
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child in the order added: stdout goes to the pipe, the unused read
    // end is closed and stderr is discarded.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        // Inherited values are dropped so that the ones appended below are the only entries for
        // these names.
        if (std::string_view(*e).starts_with("KORVU_DATA_DIR=") || std::string_view(*e).starts_with("KORVUDB_MCP_PORT="))
            continue;
        env_text.emplace_back(*e);
    }
    env_text.push_back("KORVU_DATA_DIR=" + data_dir);
    env_text.push_back("KORVUDB_MCP_PORT=0");  // never the shared default port
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete, because a later push_back could move the
    // strings and leave them dangling.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string bin = KORVU_DESKTOP_BIN;
    char serve[] = "--serve";
    char* argv[] = {bin.data(), serve, nullptr};
    // Started before the spawn, so process creation is part of the result.
    auto t0 = Clock::now();
    pid_t pid = -1;
    int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or read would never report end of file when the child
    // exits without printing the line.
    close(out[1]);
    double elapsed = -1;
    if (rc == 0) {
        std::string seen;
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) {
            // Output is accumulated because the awaited line may be split across two reads.
            seen.append(buf, static_cast<std::size_t>(n));
            if (seen.find("Knowledge base initialized successfully.") != std::string::npos) {
                elapsed = ms_since(t0);
                break;
            }
        }
        kill(pid, SIGTERM);
        // Reaps the child and waits until it has ended, so the next start on the same folder does
        // not overlap with it.
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return elapsed;
}

// Each round starts the binary twice on one folder: the first run meets a path not used before in
// this process, the second whatever the first left there.
void cold_starts(int rounds) {
    namespace fs = std::filesystem;
    // The process id keeps the folders of benchmarks running at the same time apart.
    const fs::path root = fs::temp_directory_path() / fmt::format("korvu-bench-{}", getpid());
    std::vector<double> fresh, existing;
    for (int r = 0; r < rounds; ++r) {
        const fs::path dir = root / fmt::format("fresh-{}", r);
        fresh.push_back(cold_start(dir.string()));
        existing.push_back(cold_start(dir.string()));
    }
    fs::remove_all(root);
    std::printf("cold start to the knowledge base line, fresh data folder: p50 %.1f ms  min %.1f ms  (goal <= 150 ms)\n",
                percentile(fresh, 0.5), percentile(fresh, 0.0));
    std::printf("cold start to the knowledge base line, existing data folder: p50 %.1f ms  min %.1f ms  (goal <= 100 ms)\n",
                percentile(existing, 0.5), percentile(existing, 0.0));
}

}  // namespace
}  // namespace korvu

int main(int argc, char** argv) {
    using namespace korvu;
    // Without an argument 20 rounds are run; zero, negative or non-numeric text becomes 1, so the
    // loops run at least once.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    auto table = std::make_shared<CommandTable>();
    table->add_async("noop_command", [](Context&, const Args&) -> Result<Json> { return Json(nullptr); });
    EventHub events;
    Dispatcher dispatcher(table, Context{}, Runtime::global());
    BridgeServer server(dispatcher, events);
    auto port = server.start(0);
    if (!port) {
        std::fprintf(stderr, "the bridge did not start: %s\n", port.error().message().c_str());
        return 1;
    }
    concurrent_noop(server, *port);
    largest_asset(*port, rounds);
    server.stop();
    cold_starts(rounds);
    return 0;
}
