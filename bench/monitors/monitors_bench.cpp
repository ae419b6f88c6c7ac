// `run_monitors` with 200 monitors on a folder of Parquet files (10 million
// rows in four files by default) against the same 200 queries run directly
// on the engine, one run each. Goal: the run within 1.1x of the direct
// queries (the read-only check, the caps and the alert rows included).
//
//   monitors_bench [rows] [monitors]
#include <duckdb.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/execution/active_engine.hpp"
#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "query_engine/local_files.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Shared by the writer and monitor_sql(), which must agree on the tables orders_0 to orders_3.
constexpr int kFiles = 4;

// The name must end in XXXXXX, which mkdtemp overwrites in place; hence the mutable string. The
// returned pointer refers to tmpl, and the path copies it before tmpl is gone.
fs::path make_dir(const char* name) {
    std::string tmpl = (fs::temp_directory_path() / name).string();
    return mkdtemp(tmpl.data());
}

// Splits the ids into adjacent ranges, one per file, using an in-memory DuckDB of its own. With
// 10,000,000 rows, file 1 holds ids 2,500,000 to 4,999,999. The division rounds down, so 10 rows
// become four files of two.
void write_parquet_folder(const fs::path& folder, long rows) {
    duckdb_database db;
    duckdb_connection conn;
    if (duckdb_open(nullptr, &db) != DuckDBSuccess || duckdb_connect(db, &conn) != DuckDBSuccess) std::exit(1);
    for (int f = 0; f < kFiles; ++f) {
        const std::string sql = fmt::format(
            "COPY (SELECT range AS id, range % 7 AS bucket, (range % 1000) / 10.0 AS amount FROM range({}, {})) "
            "TO '{}' (FORMAT parquet)",
            rows / kFiles * f, rows / kFiles * (f + 1), (folder / fmt::format("orders_{}.parquet", f)).string());
        duckdb_result r;
        if (duckdb_query(conn, sql.c_str(), &r) != DuckDBSuccess) {
            std::fprintf(stderr, "parquet: %s\n", duckdb_result_error(&r));
            std::exit(1);
        }
        duckdb_destroy_result(&r);
    }
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}

// Depends on i alone, so the stored monitors and the direct loop run identical SQL. For i = 5 it
// gives max(id) from orders_1 where bucket < 6. File, bucket and form repeat together after 4 * 7
// * 3 = 84, so i = 84 yields the query of i = 0 again.
std::string monitor_sql(int i) {
    const int file = i % kFiles, bucket = i % 7;
    switch (i % 3) {
        case 0: return fmt::format("SELECT count(*) FROM orders_{} WHERE bucket = {}", file, bucket);
        case 1: return fmt::format("SELECT avg(amount) FROM orders_{} WHERE bucket <> {}", file, bucket);
        // The + 1 keeps the filter from being empty: bucket 0 would otherwise ask for bucket < 0,
        // match no row and give NULL.
        default: return fmt::format("SELECT max(id) FROM orders_{} WHERE bucket < {}", file, bucket + 1);
    }
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 10'000'000;
    const int monitors = argc > 2 ? std::atoi(argv[2]) : 200;
    const fs::path root = make_dir("korvu-monitors-bench-XXXXXX");
    const fs::path data = root / "data";
    fs::create_directories(data);
    auto start = Clock::now();
    write_parquet_folder(data, rows);
    const double write_ms = ms_since(start);

    auto core = korvu::build_core(std::make_shared<korvu::MemoryCredentialStore>());
    auto kb = korvu::KnowledgeBase::open(root / "knowledge.db");
    if (!kb) return std::fprintf(stderr, "knowledge base: %s\n", kb.error().message().c_str()), 1;
    *core->app->kb->lock() = *kb;
    auto engine = korvu::LocalFilesEngine::create(data.string());
    if (!engine || !(*engine)->load_tables()) return std::fprintf(stderr, "engine did not open\n"), 1;
    // The engine made active here is the same object the direct loop calls, so both timings work
    // on the same loaded tables.
    korvu::set_active_engine(*core->app, *engine);

    for (int i = 0; i < monitors; ++i) {
        // Counts, averages of amounts from 0.0 to 99.9 and ids are never below 0, so "gt" -1 holds
        // for each query that finds rows. The timed run thus includes the work of firing alerts.
        auto out = core->dispatcher->invoke_blocking(
            "upsert_monitor_spec", {{"monitorId", fmt::format("m{}", i)},
                                    {"name", fmt::format("monitor {}", i)},
                                    {"querySql", monitor_sql(i)},
                                    {"condition", "gt"},
                                    {"threshold", -1}});
        if (!out.ok) return std::fprintf(stderr, "upsert: %s\n", out.text.c_str()), 1;
    }

    start = Clock::now();
    int failed = 0;
    // A failed query is counted and printed at the end instead of stopping the loop.
    for (int i = 0; i < monitors; ++i) failed += (*engine)->execute_query(monitor_sql(i)) ? 0 : 1;
    const double direct_ms = ms_since(start);

    start = Clock::now();
    auto run = core->dispatcher->invoke_blocking("run_monitors", korvu::Json::object());
    const double run_ms = ms_since(start);
    if (!run.ok) return std::fprintf(stderr, "run_monitors: %s\n", run.text.c_str()), 1;
    // Counts the top-level elements of the JSON reply, printed below as the monitors that fired.
    const auto fired = korvu::Json::parse(run.text).size();

    std::printf("monitors: %d on %ld Parquet rows in %d files (written in %.0f ms), %zu fired, %d direct failures\n",
                monitors, rows, kFiles, write_ms, fired, failed);
    std::printf("  queries on the engine %9.1f ms\n", direct_ms);
    // With 1,000 ms direct and 1,080 ms for the run this prints 1.08x, within the goal.
    std::printf("  run_monitors          %9.1f ms  (%.2fx, goal <= 1.1x)\n", run_ms, run_ms / direct_ms);
    // Releases the app before the directory that holds its knowledge.db is deleted.
    core.reset();
    fs::remove_all(root);
    return 0;
}
