// One local pipeline run through `run_pipeline_phase3_stub` (three aggregates
// over a Parquet file, five DQ rules) against the same eight queries on
// DuckDB alone. Goal: at most 1.10x. Rows: $KORVU_BENCH_ROWS (default
// 2,000,000; the goal is stated for 10,000,000).
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"

namespace {

// Each step reads a relation called `events`, so both sides must offer the Parquet file under that
// name. The first step is also the data the quality rules check.
const char* const kSteps[] = {
    "SELECT bucket, count(*) AS n, sum(amount) AS total FROM events GROUP BY bucket",
    "SELECT bucket, avg(amount) AS mean FROM events GROUP BY bucket",
    "SELECT max(amount) AS top, min(amount) AS low FROM events",
};

// The rules as stored, and the queries the gate renders from them over the
// first step, in rule order.
struct Rule {
    const char* id;
    const char* json;
};
// All five rules hold for the generated data once it has a row: buckets are remainders of 97, so
// there are 1 to 97 groups, none null and each listed once by GROUP BY, and amounts run from 0 to
// 999, so no total is negative. They are stored with severity `block`.
const Rule kRules[] = {
    {"r1", R"({"mode":"checks","checks":[{"id":"c","expectation":"row_count_min","min_value":1}]})"},
    {"r2", R"({"mode":"checks","checks":[{"id":"c","expectation":"row_count_max","max_value":1000}]})"},
    {"r3", R"({"mode":"checks","checks":[{"id":"c","expectation":"not_null","column":"bucket"}]})"},
    {"r4", R"({"mode":"checks","checks":[{"id":"c","expectation":"unique","column":"bucket"}]})"},
    {"r5", R"({"mode":"sql_assertion","assertion_sql":"SELECT COUNT(*) FROM {{data_sql}} d WHERE total < 0"})"},
};
// The first two texts are the same because the row-count minimum and maximum both need only the
// count, and it is run twice on purpose of matching the rules one to one. Each text embeds the
// whole first step, so its aggregation is computed again per query. With the three steps this
// makes the eight queries.
std::vector<std::string> dq_queries() {
    const std::string data = kSteps[0];
    const std::string cte = "WITH pipeline_data AS (" + data + ") ";
    return {cte + "SELECT COUNT(*) AS row_count FROM pipeline_data",
            cte + "SELECT COUNT(*) AS row_count FROM pipeline_data",
            cte + "SELECT COUNT(*) AS violations FROM pipeline_data WHERE bucket IS NULL",
            cte + "SELECT COUNT(*) AS duplicate_groups FROM (SELECT bucket, COUNT(*) AS cnt FROM pipeline_data GROUP BY "
                  "bucket HAVING COUNT(*) > 1) dup",
            "SELECT COUNT(*) FROM (" + data + ") d WHERE total < 0"};
}

// Writes the Parquet file with a temporary DuckDB instance, then builds the core, registers the
// folder and stores the rules and the pipeline. The file has to be complete before the folder is
// registered, and the pipeline stored before a run can name it.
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
        // A null path opens an in-memory database; it serves only to write the Parquet file and is
        // closed before the core is built.
        duckdb_open(nullptr, &db);
        duckdb_connect(db, &conn);
        duckdb_result r;
        unsigned long long rows = 2'000'000;
        if (const char* v = std::getenv("KORVU_BENCH_ROWS")) rows = std::strtoull(v, nullptr, 10);
        // For id 100 the bucket is 100 % 97 = 3 and the amount is 700 % 1000 = 700.
        const std::string sql = "COPY (SELECT range AS id, range % 97 AS bucket, (range * 7) % 1000 AS amount "
                                "FROM range(" + std::to_string(rows) + ")) TO '" + parquet + "' (FORMAT parquet)";
        duckdb_query(conn, sql.c_str(), &r);
        duckdb_destroy_result(&r);
        duckdb_disconnect(&conn);
        duckdb_close(&db);
        core = korvu::build_core(std::make_shared<korvu::MemoryCredentialStore>());
        // The database sits in a subfolder of `dir`, apart from the data file at the top level,
        // and is removed along with it.
        auto kb = korvu::KnowledgeBase::open(dir / "kb" / "knowledge.db");
        if (!kb) std::abort();
        *core->app->kb->lock() = *kb;
        core->dispatcher->invoke_blocking("configure_local_engine", {{"path", dir.string()}});
        auto conn_kb = (*kb)->connection();
        // ?1 is used twice, so two bound values fill the id, the name and the rule text.
        for (const auto& rule : kRules)
            (void)(*conn_kb)->execute("INSERT INTO dq_rules (rule_id, name, rule_json, severity) VALUES (?1, ?1, ?2, 'block')",
                                      std::string(rule.id), std::string(rule.json));
        korvu::Json nodes = korvu::Json::array();
        int i = 0;
        // The nodes get the ids s0, s1 and s2 in step order. The edge list stays empty because no
        // step reads another's output.
        for (const char* step : kSteps) nodes.push_back({{"id", "s" + std::to_string(i++)}, {"sql", step}});
        const korvu::Json spec = {{"version", 2}, {"nodes", nodes}, {"edges", korvu::Json::array()}};
        (void)(*conn_kb)->execute("INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES ('bench', 'bench', ?1)",
                                  spec.dump());
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built once, on the first benchmark's call and ahead of its timed loop, then shared by both
// benchmarks.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_QueriesOnDuckDbDirect(benchmark::State& state) {
    auto& f = fixture();
    duckdb_database db;
    duckdb_connection conn;
    duckdb_open(nullptr, &db);
    duckdb_connect(db, &conn);
    duckdb_result r;
    // A view stores no rows, so each of the eight queries scans the Parquet file again; a table
    // would move that cost out of the timed loop.
    duckdb_query(conn, ("CREATE VIEW events AS SELECT * FROM read_parquet('" + f.parquet + "')").c_str(), &r);
    duckdb_destroy_result(&r);
    // Assembled ahead of the loop, so building the strings is not timed.
    const auto dq = dq_queries();
    for (auto _ : state) {
        for (const char* step : kSteps) {
            duckdb_query(conn, step, &r);
            benchmark::DoNotOptimize(duckdb_row_count(&r));
            // `r` is reused by the next query, so each result is released first; otherwise every
            // iteration would leak eight of them.
            duckdb_destroy_result(&r);
        }
        for (const auto& q : dq) {
            duckdb_query(conn, q.c_str(), &r);
            benchmark::DoNotOptimize(duckdb_row_count(&r));
            duckdb_destroy_result(&r);
        }
    }
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}
BENCHMARK(BM_QueriesOnDuckDbDirect)->Unit(benchmark::kMillisecond);

// Each iteration is a whole run through the dispatcher, with `dryRun` false, of the pipeline
// stored as `bench`.
void BM_RunPipelinePhase3Stub(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto out = f.core->dispatcher->invoke_blocking("run_pipeline_phase3_stub", {{"pipelineId", "bench"}, {"dryRun", false}});
        // An ok answer alone is not enough: its text must also contain the quoted word succeeded,
        // or the benchmark reports the answer as an error instead of a time.
        if (!out.ok || out.text.find("\"succeeded\"") == std::string::npos) state.SkipWithError(out.text.c_str());
        benchmark::DoNotOptimize(out.text.size());
    }
}
BENCHMARK(BM_RunPipelinePhase3Stub)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
