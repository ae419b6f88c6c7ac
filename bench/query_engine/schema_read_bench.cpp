// get_schema_info through the dispatcher over a folder of $KORVU_BENCH_TABLES
// files (default 2,000: CSV with dates and times, Parquet, JSON; ten columns
// each), which the page asks before every question. Goals: at most 100 ms at
// 2,000 tables, and at most 1.2x one catalog read of every column
// (`duckdb_columns()`) on DuckDB alone holding the same views, its rows
// fetched, at any size (stated for 10,000 tables). Registering the folder
// binds every file once and is reported beside it, not counted. The catalog
// read is kept between calls until a statement may have changed the catalog;
// a call right after such a change is reported beside the goal's line.
#include <duckdb.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/execution/query_forms.hpp"
#include "app/lib.hpp"
#include "app/state/app_state.hpp"
#include "app/platform/credential_store.hpp"
#include "common/json.hpp"
#include "query_engine/schema_types.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void write_files(const std::filesystem::path& dir, int tables) {
    duckdb_database db;
    duckdb_connection conn;
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &conn);
    for (int i = 0; i < tables; ++i) {
        const std::string stem = "t" + std::to_string(i);
        if (i % 3 == 0) {
            std::ofstream out(dir / (stem + ".csv"));
            out << "id,day,at,amount,units,region,channel,status,note,score\n";
            for (int r = 0; r < 20; ++r)
                out << r << ",2024-01-" << (r % 28 + 10) << ",2024-01-05 10:00:0" << r % 10 << "," << r * 1.5 << ","
                    << r << ",north,web,open,n" << r << "," << r % 7 << "\n";
        } else if (i % 3 == 1) {
            const std::string sql =
                "COPY (SELECT r AS id, DATE '2024-01-01' + r::INTEGER AS day, (r * 1.25)::DECIMAL(15,2) AS price, "
                "r::INTEGER AS units, 'x' || r AS label, TIMESTAMP '2024-01-01 00:00:00' AS at, [r] AS xs, "
                "{'a': r} AS s, r % 2 = 0 AS flag, r * 0.5 AS ratio FROM range(20) t(r)) TO '" +
                (dir / (stem + ".parquet")).string() + "' (FORMAT parquet)";
            duckdb_result res;
            if (duckdb_query(conn, sql.c_str(), &res) == DuckDBError) throw std::runtime_error(duckdb_result_error(&res));
            duckdb_destroy_result(&res);
        } else {
            std::ofstream out(dir / (stem + ".json"));
            for (int r = 0; r < 20; ++r)
                out << "{\"id\":" << r << ",\"when\":\"2024-03-01\",\"v\":" << r * 2.5
                    << ",\"who\":{\"name\":\"a\"},\"tags\":[\"x\"],\"ok\":true,\"n\":" << r
                    << ",\"c\":\"z\",\"d\":\"y\",\"e\":" << r % 3 << "}\n";
        }
    }
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}

// The yardstick: DuckDB alone with one view per file, read as the engine
// reads it, and the median of one `duckdb_columns()` read of the default
// schema with every cell fetched.
double duckdb_columns_median(const std::filesystem::path& dir, int tables, int runs) {
    duckdb_database db;
    duckdb_connection conn;
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &conn);
    auto exec = [&](const std::string& sql) {
        duckdb_result res;
        if (duckdb_query(conn, sql.c_str(), &res) == DuckDBError) throw std::runtime_error(duckdb_result_error(&res));
        duckdb_destroy_result(&res);
    };
    for (int i = 0; i < tables; ++i) {
        const std::string stem = "t" + std::to_string(i);
        std::string scan;
        if (i % 3 == 0)
            scan = "read_csv('" + (dir / (stem + ".csv")).string() +
                   "', header=true, delim=',', quote='\"', sample_size=1000)";
        else if (i % 3 == 1)
            scan = "read_parquet('" + (dir / (stem + ".parquet")).string() + "')";
        else
            scan = "read_json('" + (dir / (stem + ".json")).string() + "', format='auto', sample_size=1000)";
        exec("CREATE VIEW " + stem + " AS SELECT * FROM " + scan);
    }
    std::vector<double> times;
    std::size_t cells = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        duckdb_result res;
        duckdb_query(conn,
                     "SELECT table_name, column_name, data_type, is_nullable FROM duckdb_columns() "
                     "WHERE database_name = current_database() AND schema_name = current_schema()",
                     &res);
        cells = 0;
        while (duckdb_data_chunk chunk = duckdb_fetch_chunk(res)) {
            cells += duckdb_data_chunk_get_size(chunk) * 4;
            duckdb_destroy_data_chunk(&chunk);
        }
        duckdb_destroy_result(&res);
        times.push_back(ms_since(start));
    }
    duckdb_disconnect(&conn);
    duckdb_close(&db);
    std::sort(times.begin(), times.end());
    if (cells == 0) std::fprintf(stderr, "duckdb_columns() read no cells\n");
    return times[times.size() / 2];
}

}  // namespace

int main() {
    int tables = 2000;
    if (const char* t = std::getenv("KORVU_BENCH_TABLES")) tables = std::atoi(t);
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const std::filesystem::path dir = tmpl;
    write_files(dir, tables);

    auto core = korvu::build_core(std::make_shared<korvu::MemoryCredentialStore>());
    auto start = Clock::now();
    auto configured = core->dispatcher->invoke_blocking("configure_local_engine", {{"path", dir.string()}});
    const double register_ms = ms_since(start);
    if (!configured.ok) {
        std::fprintf(stderr, "configure_local_engine failed: %s\n", configured.text.c_str());
        return 1;
    }

    // The answer is parsed once, after the runs: freeing a tree of every
    // column between runs left the allocator's clean-up to the next run.
    std::vector<double> runs;
    std::size_t listed = 0;
    for (int i = 0; i < 7; ++i) {
        start = Clock::now();
        auto answer = core->dispatcher->invoke_blocking("get_schema_info", korvu::Json::object());
        runs.push_back(ms_since(start));
        if (!answer.ok) {
            std::fprintf(stderr, "get_schema_info failed: %s\n", answer.text.c_str());
            return 1;
        }
        if (i == 6) listed = korvu::Json::parse(answer.text)["tables"].size();
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    // The catalog read is kept until a statement may have changed it: these
    // runs each follow a change, so they pay the whole catalog read.
    std::vector<double> changed_runs;
    for (int i = 0; i < 7; ++i) {
        auto change = core->dispatcher->invoke_blocking(
            "execute_query", {{"sql", "CREATE OR REPLACE VIEW bench_marker AS SELECT " + std::to_string(i) + " AS x"}});
        if (!change.ok) {
            std::fprintf(stderr, "the catalog change failed: %s\n", change.text.c_str());
            return 1;
        }
        start = Clock::now();
        auto answer = core->dispatcher->invoke_blocking("get_schema_info", korvu::Json::object());
        changed_runs.push_back(ms_since(start));
        if (!answer.ok) return 1;
    }
    std::sort(changed_runs.begin(), changed_runs.end());
    const double changed_median = changed_runs[changed_runs.size() / 2];
    // Where the command's time goes: the engine's listing (its catalog
    // reads), then the types' normal names and the answer's text.
    std::vector<double> listing_runs, answer_runs;
    if (auto engine = core->app->engine->snapshot()) {
        for (int i = 0; i < 7; ++i) {
            start = Clock::now();
            auto schema = engine->fetch_schema();
            listing_runs.push_back(ms_since(start));
            if (!schema) break;
            start = Clock::now();
            korvu::normalize_schema_types(*schema);
            auto text = korvu::schema_answer_text(*schema);
            answer_runs.push_back(ms_since(start));
        }
    }
    auto median_of = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::printf("folder registration, %d files: %.0f ms (not counted)\n", tables, register_ms);
    std::printf("get_schema_info, %zu tables: median %.1f ms, best %.1f ms (goal: <= 100 ms at 2,000 tables) %s\n",
                listed, median, runs.front(), median <= 100.0 ? "met" : "MISSED");
    std::printf("  of which the engine's listing median %.1f ms, type names and answer text median %.1f ms\n",
                median_of(listing_runs), median_of(answer_runs));
    core.reset();
    const double yardstick = duckdb_columns_median(dir, tables, 7);
    std::printf("one duckdb_columns() read on DuckDB alone: median %.1f ms; get_schema_info / it %.2fx (goal <= 1.20x) %s\n",
                yardstick, median / yardstick, median <= 1.2 * yardstick ? "met" : "MISSED");
    std::printf("get_schema_info right after a catalog change: median %.1f ms; / duckdb_columns() %.2fx\n",
                changed_median, changed_median / yardstick);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
