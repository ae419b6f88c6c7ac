// Compares the local-files engine with DuckDB's C API on the same files and query.
// Rows: $KORVU_BENCH_ROWS (default 10,000,000). The files are written once per run.
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "query_engine/local_files.hpp"

namespace {

// `{t}` stands for the table: a table name on the engine's side, a file-reading function call on
// the direct side. The rest of the text is shared, so both sides do the same aggregation.
const char* kQuery = "SELECT g, count(*), sum(x), avg(y), max(s) FROM {t} GROUP BY g ORDER BY g";

// 3 is the length of `{t}`. The placeholder must stay in `kQuery`: without it find returns npos
// and replace throws out_of_range.
std::string query_for(const std::string& table) {
    std::string q = kQuery;
    return q.replace(q.find("{t}"), 3, table);
}

// Holds the engine under test and a separate DuckDB connection, which first writes the data files
// and later runs the direct queries. The files must exist before the engine loads its tables.
struct Fixture {
    std::string dir;
    std::shared_ptr<korvu::LocalFilesEngine> engine;
    duckdb_database db = nullptr;
    duckdb_connection conn = nullptr;

    Fixture() {
        std::uint64_t rows = 10'000'000;
        if (const char* r = std::getenv("KORVU_BENCH_ROWS")) rows = std::strtoull(r, nullptr, 10);
        std::string templ = (std::filesystem::temp_directory_path() / "korvu-bench-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        dir = templ;
        duckdb_open(nullptr, &db);
        duckdb_connect(db, &conn);
        // Row i = 12345 gets g = 45, x = 12345, y = 345 * 0.5 = 172.5 and s = 'row2345'. With g a
        // remainder of 100, the query answers at most 100 rows, so scanning and grouping outweigh
        // fetching the answer.
        std::string data = "SELECT i % 100 AS g, i AS x, (i % 1000) * 0.5 AS y, 'row' || (i % 5000) AS s FROM range(" +
                           std::to_string(rows) + ") t(i)";
        // The two files have different stems, so the engine's tables `facts` and `facts_csv` stay
        // distinct.
        exec("COPY (" + data + ") TO '" + dir + "/facts.parquet' (FORMAT parquet)");
        exec("COPY (" + data + ") TO '" + dir + "/facts_csv.csv' (HEADER)");
        std::ostringstream sink;
        engine = korvu::LocalFilesEngine::create(dir).value();
        engine->set_output(sink);
        if (!engine->load_tables()) throw std::runtime_error("load_tables failed");
    }
    // The engine is let go before the files are removed, and the connection is closed before the
    // database it belongs to.
    ~Fixture() {
        engine.reset();
        duckdb_disconnect(&conn);
        duckdb_close(&db);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void exec(const std::string& sql) {
        duckdb_result r;
        if (duckdb_query(conn, sql.c_str(), &r) == DuckDBError) {
            // The message belongs to the result, so it is copied before the result is destroyed.
            std::string e = duckdb_result_error(&r);
            duckdb_destroy_result(&r);
            throw std::runtime_error(e);
        }
        duckdb_destroy_result(&r);
    }
    // The direct path reads every chunk of the answer, as the engine does before converting.
    std::size_t direct(const std::string& sql) {
        duckdb_result r;
        if (duckdb_query(conn, sql.c_str(), &r) == DuckDBError) throw std::runtime_error(duckdb_result_error(&r));
        std::size_t n = 0;
        // A null chunk marks the end of the answer. Each chunk fetched belongs to the caller and
        // is destroyed once its rows are counted.
        while (duckdb_data_chunk c = duckdb_fetch_chunk(r)) {
            n += duckdb_data_chunk_get_size(c);
            duckdb_destroy_data_chunk(&c);
        }
        duckdb_destroy_result(&r);
        return n;
    }
};

// Created on first use, ahead of the timed loop, so writing the files is not measured; all four
// benchmarks share it.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_EngineParquet(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.engine->execute_query(query_for("facts")).value().row_count);
}
void BM_DirectParquet(benchmark::State& state) {
    auto& f = fixture();
    // This connection has no tables or views of its own, so the query names the file directly.
    std::string sql = query_for("read_parquet('" + f.dir + "/facts.parquet')");
    for (auto _ : state) benchmark::DoNotOptimize(f.direct(sql));
}
void BM_EngineCsv(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.engine->execute_query(query_for("facts_csv")).value().row_count);
}
void BM_DirectCsv(benchmark::State& state) {
    auto& f = fixture();
    // The given header, delimiter and quote spare DuckDB guessing them, and column types are
    // detected from a sample of 1000 rows.
    std::string sql = query_for("read_csv('" + f.dir + "/facts_csv.csv', header=true, delim=',', quote='\"', sample_size=1000)");
    for (auto _ : state) benchmark::DoNotOptimize(f.direct(sql));
}

BENCHMARK(BM_EngineParquet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectParquet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectCsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
