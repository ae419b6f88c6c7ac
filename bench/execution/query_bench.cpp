// execute_query through the dispatcher against DuckDB alone:
//  - a Parquet group-by (goal: at most 1.05x); rows: $KORVU_BENCH_ROWS
//    (default 2,000,000; the goal is stated for 20,000,000);
//  - `SELECT * FROM range(N)` under the default caps, N = 1e5, 1e6, 1e7 (goal:
//    flat in N, at most 1.2x DuckDB's time for the first 10,000 rows plus
//    encoding, which is the engine's capped call: on the calling thread
//    against that call on the calling thread, through the runtime against
//    that call handed to a runtime worker the same way);
//  - 16 and 64 clients running a small group-by side by side (goal: at least
//    25% of 16 direct connections' throughput, 50% of 64);
//  - 100,000 rows x 10 columns at the maximum caps (goal: 5 M cells/s);
//  - the peak resident memory of `SELECT repeat('x', 1000000000)` under the
//    default caps, its one cell 190 times the byte cap (goal: at most twice
//    the byte cap above idle, besides the cell DuckDB itself builds);
// and the cost of a query job's submit and poll round. The core holds an open
// knowledge base, as the application does, so each query looks for the
// logical views it names. `SELECT 1` shows the fixed cost of a call (goal: at
// most 1.2x its peer): on the calling thread as the bridge runs it against
// DuckDB alone, and through the runtime (one hand-off to a runtime worker and
// the answer back; the embedded engine runs there and the shared watchdog
// watches its time-out) against DuckDB's `SELECT 1` handed to a worker and
// awaited the same way. The two wake-ups of a hand-off are the machine's: on
// a virtual machine whose idle CPUs halt, each costs about what `SELECT 1`
// itself does, and no work in the core can take them back without keeping a
// CPU spinning. The goals are printed after the lines, each against its peer
// from the same run.
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <string>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "app/execution/active_engine.hpp"
#include "query_engine/engine.hpp"
#include "app/dispatch/runtime.hpp"

#include <future>

namespace {

constexpr const char* kQuery = "SELECT bucket, count(*) AS n, sum(amount) AS total FROM events GROUP BY bucket ORDER BY bucket";

struct Fixture {
    std::filesystem::path dir;
    std::string parquet;
    std::unique_ptr<korvu::Core> core;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        parquet = (dir / "events.parquet").string();
        duckdb_database db;
        duckdb_connection conn;
        duckdb_open(nullptr, &db);
        duckdb_connect(db, &conn);
        duckdb_result r;
        unsigned long long rows = 2'000'000;
        if (const char* r = std::getenv("KORVU_BENCH_ROWS")) rows = std::strtoull(r, nullptr, 10);
        const std::string sql = "COPY (SELECT range AS id, range % 97 AS bucket, (range * 7) % 1000 AS amount "
                                "FROM range(" + std::to_string(rows) + ")) TO '" + parquet + "' (FORMAT parquet)";
        duckdb_query(conn, sql.c_str(), &r);
        duckdb_destroy_result(&r);
        duckdb_disconnect(&conn);
        duckdb_close(&db);
        core = korvu::build_core(std::make_shared<korvu::MemoryCredentialStore>());
        if (auto kb = korvu::KnowledgeBase::open(dir / "kb" / "knowledge.db")) *core->app->kb->lock() = *kb;
        core->dispatcher->invoke_blocking("configure_local_engine", {{"path", dir.string()}});
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Read system calls of the whole process so far (/proc/self/io "syscr"): a
// statement bound twice reads the Parquet footer twice, which shows as more
// reads per query than DuckDB alone needs.
double read_calls() {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (!f) return 0;
    char key[64];
    unsigned long long value = 0;
    double out = 0;
    while (std::fscanf(f, "%63s %llu", key, &value) == 2)
        if (std::string(key) == "syscr:") out = static_cast<double>(value);
    std::fclose(f);
    return out;
}

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Runs `work` as a task on the runtime and waits for its value, as the
// dispatcher's caller waits for its answer.
template <class Work>
auto on_runtime_worker(Work&& work) {
    std::promise<decltype(work())> done;
    auto value = done.get_future();
    korvu::Runtime::global().spawn([&] { done.set_value(work()); });
    return value.get();
}

void BM_DuckDbDirect(benchmark::State& state) {
    auto& f = fixture();
    duckdb_database db;
    duckdb_connection conn;
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &conn);
    duckdb_result r;
    duckdb_query(conn, ("CREATE VIEW events AS SELECT * FROM read_parquet('" + f.parquet + "')").c_str(), &r);
    duckdb_destroy_result(&r);
    const double reads = read_calls();
    for (auto _ : state) {
        duckdb_query(conn, kQuery, &r);
        benchmark::DoNotOptimize(duckdb_row_count(&r));
        duckdb_destroy_result(&r);
    }
    state.counters["reads_per_query"] = (read_calls() - reads) / static_cast<double>(state.iterations());
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}
BENCHMARK(BM_DuckDbDirect)->Unit(benchmark::kMillisecond);

void BM_ExecuteQueryDispatcher(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto out = f.core->dispatcher->invoke_blocking("execute_query", {{"sql", kQuery}});
        if (!out.ok) state.SkipWithError(out.text.c_str());
        benchmark::DoNotOptimize(out.text.size());
    }
}
BENCHMARK(BM_ExecuteQueryDispatcher)->Unit(benchmark::kMillisecond);

// The engine alone on the calling thread: what the dispatcher adds on top of
// it, and what the engine adds on top of DuckDB.
void BM_EngineDirect(benchmark::State& state) {
    auto& f = fixture();
    auto engine = f.core->app->engine->snapshot();
    const double reads = read_calls();
    for (auto _ : state) {
        korvu::CancelToken token;
        benchmark::DoNotOptimize(engine->execute_capped(kQuery, korvu::ResultCaps{}, token));
    }
    state.counters["reads_per_query"] = (read_calls() - reads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EngineDirect)->Unit(benchmark::kMillisecond);

// Submit, then poll until the job has finished: the overhead over running the
// same small query directly.
void BM_JobSubmitAndPoll(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto submitted = f.core->dispatcher->invoke_blocking("submit_query_execution_job", {{"sql", "SELECT 1"}});
        auto id = korvu::Json::parse(submitted.text)["job_id"].get<std::string>();
        for (;;) {
            auto polled = f.core->dispatcher->invoke_blocking("get_query_execution_result", {{"jobId", id}});
            auto status = korvu::Json::parse(polled.text)["status"].get<std::string>();
            if (status == "completed" || status == "failed" || status == "canceled") break;
        }
    }
}
BENCHMARK(BM_JobSubmitAndPoll)->Unit(benchmark::kMicrosecond);

void BM_ExecuteSmallQueryDispatcher(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.core->dispatcher->invoke_blocking("execute_query", {{"sql", "SELECT 1"}}));
}
BENCHMARK(BM_ExecuteSmallQueryDispatcher)->Unit(benchmark::kMicrosecond);

// The loopback bridge runs a call on its connection's own thread
// (`run_here`), not through the runtime: the fixed cost the page pays, less
// the HTTP round.
void BM_ExecuteSmallQueryRunHere(benchmark::State& state) {
    auto& f = fixture();
    korvu::CommandCall call;
    call.command = "execute_query";
    call.arguments = {{"sql", "SELECT 1"}};
    for (auto _ : state) benchmark::DoNotOptimize(f.core->dispatcher->run_here(call));
}
BENCHMARK(BM_ExecuteSmallQueryRunHere)->Unit(benchmark::kMicrosecond);

// DuckDB alone on one connection: the floor of every `SELECT 1` above.
void BM_DuckDbDirectSmall(benchmark::State& state) {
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
BENCHMARK(BM_DuckDbDirectSmall)->Unit(benchmark::kMicrosecond);

// DuckDB alone again, each `SELECT 1` handed to a runtime worker and awaited
// as the dispatcher's caller awaits its answer: the peer of the dispatcher's
// line. On this kind of machine a hand-off wakes a sleeping thread on another
// CPU each way, which costs as much as the query itself; that cost is the
// machine's, not the core's, and this line carries it too.
void BM_DuckDbDirectSmallWorker(benchmark::State& state) {
    duckdb_database db;
    duckdb_connection conn;
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &conn);
    for (auto _ : state) {
        benchmark::DoNotOptimize(on_runtime_worker([&] {
            duckdb_result r;
            duckdb_query(conn, "SELECT 1", &r);
            const idx_t rows = duckdb_row_count(&r);
            duckdb_destroy_result(&r);
            return rows;
        }));
    }
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}
BENCHMARK(BM_DuckDbDirectSmallWorker)->Unit(benchmark::kMicrosecond);

// The same small query on the engine alone and under limits (the time-out
// watched): what watching the time-out costs.
void BM_EngineDirectSmall(benchmark::State& state) {
    auto& f = fixture();
    auto engine = f.core->app->engine->snapshot();
    for (auto _ : state) benchmark::DoNotOptimize(engine->execute_query("SELECT 1"));
}
BENCHMARK(BM_EngineDirectSmall)->Unit(benchmark::kMicrosecond);

void BM_RunWithLimitsSmall(benchmark::State& state) {
    auto& f = fixture();
    auto engine = f.core->app->engine->snapshot();
    for (auto _ : state) benchmark::DoNotOptimize(korvu::run_query_with_limits(engine, "SELECT 1"));
}
BENCHMARK(BM_RunWithLimitsSmall)->Unit(benchmark::kMicrosecond);

// DuckDB alone: prepares `sql`, streams it and fetches chunks until `max_rows`
// rows have come (or the result ends), as the engine's capped path does.
idx_t stream_direct(duckdb_connection conn, const char* sql, idx_t max_rows) {
    duckdb_prepared_statement p;
    duckdb_prepare(conn, sql, &p);
    duckdb_pending_result pending;
    duckdb_pending_prepared_streaming(p, &pending);
    duckdb_result r;
    duckdb_execute_pending(pending, &r);
    idx_t rows = 0;
    while (rows < max_rows) {
        duckdb_data_chunk c = duckdb_fetch_chunk(r);
        if (!c) break;
        rows += duckdb_data_chunk_get_size(c);
        duckdb_destroy_data_chunk(&c);
    }
    duckdb_destroy_result(&r);
    duckdb_destroy_pending(&pending);
    duckdb_destroy_prepare(&p);
    return rows;
}

// DuckDB alone, streaming the first 10,000 rows of range(N): the floor the
// capped answer is measured against.
void BM_RangeFirst10kDirect(benchmark::State& state) {
    duckdb_database db;
    duckdb_connection conn;
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &conn);
    const std::string sql = "SELECT * FROM range(" + std::to_string(state.range(0)) + ")";
    for (auto _ : state) benchmark::DoNotOptimize(stream_direct(conn, sql.c_str(), 10'000));
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}
BENCHMARK(BM_RangeFirst10kDirect)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// DuckDB alone again, each query handed to a runtime worker as the
// dispatcher hands its commands. With its own thread pool busy, a truncated
// streaming query cost DuckDB 2-3 ms more when consecutive queries ran on
// different threads than on one (the runtime's workers used to take turns;
// now the one that went idle last takes the next task): this line shows that
// the hand-off leaves DuckDB's own time as it is.
void BM_RangeFirst10kDirectWorker(benchmark::State& state) {
    duckdb_database db;
    duckdb_connection conn;
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &conn);
    const std::string sql = "SELECT * FROM range(" + std::to_string(state.range(0)) + ")";
    for (auto _ : state) {
        benchmark::DoNotOptimize(on_runtime_worker([&] { return stream_direct(conn, sql.c_str(), 10'000); }));
    }
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}
BENCHMARK(BM_RangeFirst10kDirectWorker)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_RangeDispatcher(benchmark::State& state) {
    auto& f = fixture();
    const std::string sql = "SELECT * FROM range(" + std::to_string(state.range(0)) + ")";
    for (auto _ : state) {
        auto out = f.core->dispatcher->invoke_blocking("execute_query", {{"sql", sql}});
        if (!out.ok) state.SkipWithError(out.text.c_str());
        benchmark::DoNotOptimize(out.text.size());
    }
}
BENCHMARK(BM_RangeDispatcher)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The same on the calling thread, as the loopback bridge runs it: the
// runtime's hand-off is the difference to the line above.
void BM_RangeRunHere(benchmark::State& state) {
    auto& f = fixture();
    korvu::CommandCall call;
    call.command = "execute_query";
    call.arguments = {{"sql", "SELECT * FROM range(" + std::to_string(state.range(0)) + ")"}};
    for (auto _ : state) benchmark::DoNotOptimize(f.core->dispatcher->run_here(call));
}
BENCHMARK(BM_RangeRunHere)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The engine's capped call on the calling thread: the dispatcher's share is
// the difference to the line above.
void BM_RangeEngineCapped(benchmark::State& state) {
    auto& f = fixture();
    auto engine = f.core->app->engine->snapshot();
    const std::string sql = "SELECT * FROM range(" + std::to_string(state.range(0)) + ")";
    for (auto _ : state) {
        korvu::CancelToken token;
        benchmark::DoNotOptimize(engine->execute_capped(sql, korvu::ResultCaps{}, token));
    }
}
BENCHMARK(BM_RangeEngineCapped)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The engine's capped call handed to a runtime worker and awaited: DuckDB's
// first 10,000 rows plus their encoding under the same hand-off as the
// dispatcher's line, its peer.
void BM_RangeEngineCappedWorker(benchmark::State& state) {
    auto& f = fixture();
    auto engine = f.core->app->engine->snapshot();
    const std::string sql = "SELECT * FROM range(" + std::to_string(state.range(0)) + ")";
    for (auto _ : state) {
        benchmark::DoNotOptimize(on_runtime_worker([&] {
            korvu::CancelToken token;
            auto answer = engine->execute_capped(sql, korvu::ResultCaps{}, token);
            return answer ? answer->json.size() : 0;
        }));
    }
}
BENCHMARK(BM_RangeEngineCappedWorker)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The same under limits (the time-out watched), without the dispatcher.
void BM_RangeRunWithLimits(benchmark::State& state) {
    auto& f = fixture();
    auto engine = f.core->app->engine->snapshot();
    const std::string sql = "SELECT * FROM range(" + std::to_string(state.range(0)) + ")";
    for (auto _ : state) benchmark::DoNotOptimize(korvu::run_query_with_limits(engine, sql));
}
BENCHMARK(BM_RangeRunWithLimits)->Arg(100'000)->Arg(10'000'000)->UseRealTime()->Unit(benchmark::kMillisecond);

// 16 clients side by side: each direct client has a connection of its own on
// one database holding the same view.
constexpr const char* kSmallGroupBy =
    "SELECT bucket, count(*) AS n FROM (SELECT range % 13 AS bucket FROM range(20000)) GROUP BY bucket";

struct SharedDirect {
    duckdb_database db = nullptr;
    SharedDirect() { duckdb_open(nullptr, &db); }
};

void BM_ParallelGroupByDirect(benchmark::State& state) {
    static SharedDirect shared;
    duckdb_connection conn;
    duckdb_connect(shared.db, &conn);
    for (auto _ : state) {
        duckdb_result r;
        duckdb_query(conn, kSmallGroupBy, &r);
        benchmark::DoNotOptimize(duckdb_row_count(&r));
        duckdb_destroy_result(&r);
    }
    duckdb_disconnect(&conn);
}
BENCHMARK(BM_ParallelGroupByDirect)->Threads(16)->Threads(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ParallelGroupByDispatcher(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto out = f.core->dispatcher->invoke_blocking("execute_query", {{"sql", kSmallGroupBy}});
        if (!out.ok) state.SkipWithError(out.text.c_str());
        benchmark::DoNotOptimize(out.text.size());
    }
}
BENCHMARK(BM_ParallelGroupByDispatcher)->Threads(16)->Threads(64)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The encoding rate at the largest caps: 100,000 rows of 10 mixed columns,
// against DuckDB alone computing and streaming the same rows.
constexpr const char* kWideQuery =
    "SELECT range AS c0, range * 2 AS c1, range * 0.5 AS c2, 'text ' || range AS c3, range % 2 = 0 AS c4, "
    "DATE '2024-01-01' + (range % 1000)::INTEGER AS c5, (range % 100)::INTEGER AS c6, range * 1.25 AS c7, "
    "'k' || (range % 10) AS c8, TIMESTAMP '2024-01-01' + INTERVAL (range) SECOND AS c9 FROM range(100000)";

void BM_WideResultDirect(benchmark::State& state) {
    duckdb_database db;
    duckdb_connection conn;
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &conn);
    for (auto _ : state) benchmark::DoNotOptimize(stream_direct(conn, kWideQuery, std::numeric_limits<idx_t>::max()));
    duckdb_disconnect(&conn);
    duckdb_close(&db);
    state.counters["cells_per_s"] = benchmark::Counter(1'000'000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WideResultDirect)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WideResultAtMaximumCaps(benchmark::State& state) {
    auto& f = fixture();
    ::setenv("KORVUDB_QUERY_ROW_CAP", "100000", 1);
    ::setenv("KORVUDB_QUERY_BYTE_CAP", "52428800", 1);
    const std::string sql = kWideQuery;
    for (auto _ : state) {
        auto out = f.core->dispatcher->invoke_blocking("execute_query", {{"sql", sql}});
        if (!out.ok) state.SkipWithError(out.text.c_str());
        benchmark::DoNotOptimize(out.text.size());
    }
    ::unsetenv("KORVUDB_QUERY_ROW_CAP");
    ::unsetenv("KORVUDB_QUERY_BYTE_CAP");
    state.counters["cells_per_s"] = benchmark::Counter(1'000'000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WideResultAtMaximumCaps)->UseRealTime()->Unit(benchmark::kMillisecond);

// Resident memory in KiB: now ("VmRSS:") or at its peak ("VmHWM:").
long status_kib(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long out = -1;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) out = std::strtol(line + n, nullptr, 10);
    std::fclose(f);
    return out;
}

// The peak above what is resident now, while `run` runs. Writing 5 to
// clear_refs starts the peak again from the present.
template <class Run>
long peak_above_now_kib(Run&& run) {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const long idle = status_kib("VmRSS:");
    run();
    return status_kib("VmHWM:") - idle;
}

constexpr const char* kOversizedCell = "SELECT repeat('x', 1000000000) AS big";

void BM_OversizedCellPeakMemory(benchmark::State& state) {
    auto& f = fixture();
    constexpr long kByteCapKib = 5'242'880 / 1024;  // the default cap
    long direct = 0, through = 0;
    std::string reason;
    for (auto _ : state) {
        through = peak_above_now_kib([&] {
            auto out = f.core->dispatcher->invoke_blocking("execute_query", {{"sql", kOversizedCell}});
            if (!out.ok) state.SkipWithError(out.text.c_str());
            else reason = korvu::Json::parse(out.text)["truncation_reason"].dump();
        });
        // DuckDB alone: the cell it builds, streamed and dropped unread.
        direct = peak_above_now_kib([] {
            duckdb_database db;
            duckdb_connection conn;
            duckdb_open(nullptr, &db);
            duckdb_connect(db, &conn);
            benchmark::DoNotOptimize(stream_direct(conn, kOversizedCell, std::numeric_limits<idx_t>::max()));
            duckdb_disconnect(&conn);
            duckdb_close(&db);
        });
    }
    state.counters["peak_above_idle_MiB"] = static_cast<double>(through) / 1024;
    state.counters["duckdb_alone_MiB"] = static_cast<double>(direct) / 1024;
    state.counters["answer_beyond_duckdb_MiB"] = static_cast<double>(through - direct) / 1024;
    state.counters["goal_MiB"] = 2.0 * kByteCapKib / 1024;
    std::fprintf(stderr,
                 "oversized cell: peak %.1f MiB above idle; DuckDB alone %.1f MiB; the answer's own %.1f MiB; "
                 "goal <= %.1f MiB (2x the byte cap) beyond the cell; reason %s\n",
                 through / 1024.0, direct / 1024.0, (through - direct) / 1024.0, 2.0 * kByteCapKib / 1024,
                 reason.c_str());
}
BENCHMARK(BM_OversizedCellPeakMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each line's real time per iteration (the median when repeated) so the
// goals can be read against their peers measured in the same run.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    GoalReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            // Seconds per iteration, whatever unit the line prints in.
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const std::string name = run.run_name.str();
            if (median || !medians_.contains(name)) times_[name] = seconds;
            if (median) medians_.insert(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> time(const std::string& name) const {
        auto it = times_.find(name);
        if (it == times_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

// "at most" goals read the line against its peer; "at least" goals are
// throughputs, so the peer's time is read against the line's.
void print_goals(const GoalReporter& r) {
    std::printf("\ngoals, each line against its peer in this run:\n");
    auto ratio = [&](const char* what, const std::string& line, const std::string& peer, double goal, bool at_most) {
        auto a = r.time(line), b = r.time(peer);
        if (!a || !b || *a <= 0 || *b <= 0) return;
        const double x = at_most ? *a / *b : *b / *a;
        std::printf("  %-58s %6.2fx (goal %s %.2fx) %s\n", what, x, at_most ? "<=" : ">=", goal,
                    (at_most ? x <= goal : x >= goal) ? "met" : "NOT met");
    };
    ratio("Parquet group-by through the dispatcher / DuckDB", "BM_ExecuteQueryDispatcher", "BM_DuckDbDirect", 1.05,
          true);
    ratio("SELECT 1 on the calling thread (the bridge) / DuckDB", "BM_ExecuteSmallQueryRunHere",
          "BM_DuckDbDirectSmall", 1.2, true);
    ratio("SELECT 1 through the runtime / DuckDB handed to a worker", "BM_ExecuteSmallQueryDispatcher",
          "BM_DuckDbDirectSmallWorker", 1.2, true);
    for (const char* n : {"100000", "1000000", "10000000"}) {
        const std::string arg = std::string("/") + n;
        ratio(("range(" + std::string(n) + ") on the calling thread / first 10k + encoding").c_str(),
              "BM_RangeRunHere" + arg, "BM_RangeEngineCapped" + arg, 1.2, true);
        ratio(("range(" + std::string(n) + ") through the runtime / the same on a worker").c_str(),
              "BM_RangeDispatcher" + arg, "BM_RangeEngineCappedWorker" + arg, 1.2, true);
    }
    ratio("range(1e7) / range(1e5) through the runtime (flat in N)", "BM_RangeDispatcher/10000000",
          "BM_RangeDispatcher/100000", 1.2, true);
    ratio("16 clients' throughput / 16 direct connections", "BM_ParallelGroupByDispatcher/real_time/threads:16",
          "BM_ParallelGroupByDirect/real_time/threads:16", 0.25, false);
    ratio("64 clients' throughput / 64 direct connections", "BM_ParallelGroupByDispatcher/real_time/threads:64",
          "BM_ParallelGroupByDirect/real_time/threads:64", 0.5, false);
    if (auto wide = r.time("BM_WideResultAtMaximumCaps/real_time")) {
        const double rate = 1'000'000.0 / *wide;
        std::printf("  %-58s %6.2fM/s (goal >= 5M/s) %s\n", "cells encoded at the maximum caps", rate / 1e6,
                    rate >= 5e6 ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_goals(reporter);
    benchmark::Shutdown();
    return 0;
}
