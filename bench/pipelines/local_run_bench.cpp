// A local pipeline run over a large Parquet file (an extract SELECT, a
// CREATE TABLE ... AS group-by, three DQ rules) against the same SQL run
// straight in DuckDB, one whole process each, so that time and peak memory
// compare as the operating system counts them. Goal: the run takes at most
// 1.3x DuckDB's time and peaks at most 1.5x DuckDB's memory at 10,000,000 rows.
//
//   local_run_bench prepare DIR [ROWS]   writes DIR/events.parquet (default 10,000,000 rows)
//   local_run_bench run DIR              one run_pipeline_phase3_stub on DIR
//   local_run_bench duckdb DIR           the same statements on DuckDB alone
//
// Compare the two modes with any whole-process timer, e.g.
//   /usr/bin/time -v local_run_bench run DIR    and    /usr/bin/time -v local_run_bench duckdb DIR
// Each mode prints its own wall time and peak resident size as well.
#include <duckdb.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kExtract = "SELECT id, bucket, amount FROM events WHERE amount >= 10";
constexpr const char* kGold =
    "CREATE TABLE gold AS SELECT bucket, count(*) AS n, sum(amount) AS total FROM events GROUP BY bucket";

struct Rule {
    const char* id;
    const char* json;
};
const Rule kRules[] = {
    {"r1", R"({"mode":"checks","checks":[{"id":"c","expectation":"row_count_min","min_value":1}]})"},
    {"r2", R"({"mode":"checks","checks":[{"id":"c","expectation":"not_null","column":"id"}]})"},
    {"r3", R"({"mode":"sql_assertion","assertion_sql":"SELECT COUNT(*) FROM {{data_sql}} d WHERE amount < 0"})"},
};

// The queries the gate renders from the rules over the first step, in rule order.
std::vector<std::string> dq_queries() {
    const std::string cte = std::string("WITH pipeline_data AS (") + kExtract + ") ";
    return {cte + "SELECT COUNT(*) AS row_count FROM pipeline_data",
            cte + "SELECT COUNT(*) AS violations FROM pipeline_data WHERE id IS NULL",
            std::string("SELECT COUNT(*) FROM (") + kExtract + ") d WHERE amount < 0"};
}

bool query(duckdb_connection conn, const std::string& sql) {
    duckdb_result r;
    const bool ok = duckdb_query(conn, sql.c_str(), &r) != DuckDBError;
    if (!ok) std::fprintf(stderr, "%s: %s\n", sql.c_str(), duckdb_result_error(&r));
    duckdb_destroy_result(&r);
    return ok;
}

// A statement streamed and counted chunk by chunk, the way a client that
// only wants the count reads it.
bool drain(duckdb_connection conn, const std::string& sql, unsigned long long& rows) {
    duckdb_prepared_statement p = nullptr;
    if (duckdb_prepare(conn, sql.c_str(), &p) == DuckDBError) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), duckdb_prepare_error(p));
        duckdb_destroy_prepare(&p);
        return false;
    }
    duckdb_pending_result pending = nullptr;
    duckdb_result r;
    bool ok = duckdb_pending_prepared_streaming(p, &pending) != DuckDBError &&
              duckdb_execute_pending(pending, &r) != DuckDBError;
    if (ok) {
        while (duckdb_data_chunk chunk = duckdb_fetch_chunk(r)) {
            rows += duckdb_data_chunk_get_size(chunk);
            duckdb_destroy_data_chunk(&chunk);
        }
        duckdb_destroy_result(&r);
    }
    duckdb_destroy_pending(&pending);
    duckdb_destroy_prepare(&p);
    return ok;
}

int prepare(const fs::path& dir, unsigned long long rows) {
    fs::create_directories(dir);
    duckdb_database db;
    duckdb_connection conn;
    if (duckdb_open(nullptr, &db) == DuckDBError || duckdb_connect(db, &conn) == DuckDBError) return 1;
    const std::string sql = "COPY (SELECT range AS id, range % 97 AS bucket, (range * 7) % 1000 AS amount FROM range(" +
                            std::to_string(rows) + ")) TO '" + (dir / "events.parquet").string() +
                            "' (FORMAT parquet)";
    const bool ok = query(conn, sql);
    duckdb_disconnect(&conn);
    duckdb_close(&db);
    return ok ? 0 : 1;
}

int run_duckdb(const fs::path& dir) {
    duckdb_database db;
    duckdb_connection conn;
    if (duckdb_open(nullptr, &db) == DuckDBError || duckdb_connect(db, &conn) == DuckDBError) return 1;
    bool ok = query(conn, "CREATE VIEW events AS SELECT * FROM read_parquet('" + (dir / "events.parquet").string() + "')");
    unsigned long long rows = 0;
    ok = ok && drain(conn, kExtract, rows) && query(conn, kGold);
    for (const auto& q : dq_queries()) ok = ok && drain(conn, q, rows);
    duckdb_disconnect(&conn);
    duckdb_close(&db);
    return ok ? 0 : 1;
}

int run_korvu(const fs::path& dir) {
    // A knowledge base of its own each time, so that every run starts alike.
    std::string tmpl = (fs::temp_directory_path() / "korvu-localrun-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path kb_dir = tmpl;
    auto core = korvu::build_core(std::make_shared<korvu::MemoryCredentialStore>());
    auto kb = korvu::KnowledgeBase::open(kb_dir / "knowledge.db");
    if (!kb) return 1;
    *core->app->kb->lock() = *kb;
    auto configured = core->dispatcher->invoke_blocking("configure_local_engine", {{"path", dir.string()}});
    if (!configured.ok) {
        std::fprintf(stderr, "configure_local_engine: %s\n", configured.text.c_str());
        return 1;
    }
    {
        auto conn = (*kb)->connection();
        for (const auto& rule : kRules)
            (void)(*conn)->execute("INSERT INTO dq_rules (rule_id, name, rule_json, severity) VALUES (?1, ?1, ?2, 'block')",
                                   std::string(rule.id), std::string(rule.json));
        const korvu::Json nodes = korvu::Json::array({{{"id", "extract"}, {"sql", kExtract}}, {{"id", "gold"}, {"sql", kGold}}});
        const korvu::Json spec = {{"version", 2},
                                  {"nodes", nodes},
                                  {"edges", korvu::Json::array({{{"from", "extract"}, {"to", "gold"}}})}};
        (void)(*conn)->execute("INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES ('bench', 'bench', ?1)",
                               spec.dump());
    }
    auto out = core->dispatcher->invoke_blocking("run_pipeline_phase3_stub", {{"pipelineId", "bench"}, {"dryRun", false}});
    const bool ok = out.ok && out.text.find("\"succeeded\"") != std::string::npos;
    if (!ok) std::fprintf(stderr, "run: %s\n", out.text.c_str());
    core.reset();
    std::error_code ec;
    fs::remove_all(kb_dir, ec);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s prepare DIR [ROWS] | run DIR | duckdb DIR\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path dir = argv[2];
    const auto start = std::chrono::steady_clock::now();
    int rc = 2;
    if (mode == "prepare") rc = prepare(dir, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10'000'000ULL);
    else if (mode == "run") rc = run_korvu(dir);
    else if (mode == "duckdb") rc = run_duckdb(dir);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s: %.0f ms, peak %ld MiB, exit %d\n", mode.c_str(), ms, usage.ru_maxrss / 1024, rc);
    return rc;
}
