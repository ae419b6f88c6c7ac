// One forced sketch rebuild (default sample limit) of a dataset bound to a
// 10M-row, 4-column Parquet file, against DuckDB's approx_count_distinct of
// the same four columns over the whole file. Goal: at most 1.5 times as long.
// One run each; prints both times and their ratio.
#include <duckdb.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "app/index_build/materialize_sketches.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/knowledge_base.hpp"
#include "query_engine/local_files.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The error text belongs to the result, so it is printed before the result is destroyed. The
// result is destroyed on failure too, as DuckDB requires.
bool run(duckdb_connection conn, const std::string& sql) {
    duckdb_result r;
    bool ok = duckdb_query(conn, sql.c_str(), &r) == DuckDBSuccess;
    if (!ok) std::fprintf(stderr, "%s: %s\n", sql.c_str(), duckdb_result_error(&r));
    duckdb_destroy_result(&r);
    return ok;
}

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the XXXXXX in place.
    char tmpl[] = "/tmp/korvu-sketch-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;
    // The Parquet file gets a subfolder of its own, so the engine is pointed at a folder that does
    // not hold knowledge.db.
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directories(data);
    const std::string parquet = (data / "events.parquet").string();

    duckdb_database db;
    duckdb_connection conn;
    if (duckdb_open(nullptr, &db) != DuckDBSuccess || duckdb_connect(db, &conn) != DuckDBSuccess) return 1;
    // The columns differ widely in distinct values: 10,000,000 ids, 100,000 users, 37 kinds and
    // 1,000 amounts. Row 123456, for example, has user_id 23456, kind_24 and amount 45.6.
    if (!run(conn, "COPY (SELECT range AS id, range % 100000 AS user_id, 'kind_' || (range % 37)::VARCHAR AS kind, "
                   "(range % 1000) / 10.0 AS amount FROM range(10000000)) TO '" +
                       parquet + "' (FORMAT parquet)"))
        return 1;

    auto start = std::chrono::steady_clock::now();
    if (!run(conn, "SELECT approx_count_distinct(id), approx_count_distinct(user_id), approx_count_distinct(kind), "
                   "approx_count_distinct(amount) FROM '" +
                       parquet + "'"))
        return 1;
    const double duckdb_ms = ms_since(start);

    auto kb = korvu::KnowledgeBase::open(dir / "knowledge.db");
    auto engine = korvu::LocalFilesEngine::create(data.string());
    // The checks short-circuit from left to right, so load_tables runs only on an engine that was
    // created. Loading stays outside both timed spans.
    if (!kb || !engine || !(*engine)->load_tables()) return 1;
    // The name matches the stem of events.parquet. The asset is registered before the rebuild,
    // which gets this same knowledge base.
    korvu::CatalogDatasetInput input{.dataset_id = "ds_events", .name = "events", .layer = "gold", .sink_uri = ""};
    if (!korvu::upsert_catalog_dataset(**kb, input)) return 1;
    auto schema = (*engine)->fetch_schema();
    if (!schema) return 1;
    std::unordered_map<std::string, korvu::TableInfo> tables;
    // Keyed by table name; if a name came twice, the later table would replace the earlier one.
    for (auto& t : schema->tables) tables.insert_or_assign(t.name, t);

    start = std::chrono::steady_clock::now();
    auto stats = korvu::materialize_workspace_sketches(korvu::kDefaultSketchSampleLimit, true, **kb, "bench", tables,
                                                       *engine, 600'000);
    const double rebuild_ms = ms_since(start);
    // A rebuild that scanned fewer than the four columns would look fast without doing the work
    // compared, so any other count ends the run with no ratio printed.
    if (!stats || stats->columns_scanned != 4) {
        std::fprintf(stderr, "rebuild failed\n");
        return 1;
    }
    std::printf("approx_count_distinct over 10M rows: %.1f ms\n", duckdb_ms);
    // The limit in this label is plain text, not read from kDefaultSketchSampleLimit, so a change
    // to the constant needs a change here as well.
    std::printf("forced sketch rebuild (limit 100000): %.1f ms\n", rebuild_ms);
    std::printf("ratio: %.2f (goal <= 1.5)\n", rebuild_ms / duckdb_ms);

    // The connection is closed before its database, and the folder goes last, once the timings are
    // printed.
    duckdb_disconnect(&conn);
    duckdb_close(&db);
    std::filesystem::remove_all(dir);
    return 0;
}
