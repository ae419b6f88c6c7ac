// execute_query through the dispatcher against DuckDB alone on the same
// Parquet file (goal: at most 1.10x), and the cost of a query job's submit
// and poll round. Rows: $KORVU_BENCH_ROWS (default 10,000,000); each query
// carries a fixed cost of a few hundred microseconds (statement check, a hop to
// a call thread, the answer's JSON), which small files make look large.
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/lib.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "app/execution/active_engine.hpp"
#include "query_engine/engine.hpp"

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
        unsigned long long rows = 10'000'000;
        if (const char* r = std::getenv("KORVU_BENCH_ROWS")) rows = std::strtoull(r, nullptr, 10);
        const std::string sql = "COPY (SELECT range AS id, range % 97 AS bucket, (range * 7) % 1000 AS amount "
                                "FROM range(" + std::to_string(rows) + ")) TO '" + parquet + "' (FORMAT parquet)";
        duckdb_query(conn, sql.c_str(), &r);
        duckdb_destroy_result(&r);
        duckdb_disconnect(&conn);
        duckdb_close(&db);
        core = korvu::build_core(std::make_shared<korvu::MemoryCredentialStore>());
        core->dispatcher->invoke_blocking("configure_local_engine", {{"path", dir.string()}});
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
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
    for (auto _ : state) {
        duckdb_query(conn, kQuery, &r);
        benchmark::DoNotOptimize(duckdb_row_count(&r));
        duckdb_destroy_result(&r);
    }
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
    for (auto _ : state) benchmark::DoNotOptimize(engine->execute_query(kQuery));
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

// The same small query on the engine alone and under limits (on a call
// thread, with the time-out watched): the price of the hop between threads.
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

}  // namespace

BENCHMARK_MAIN();
