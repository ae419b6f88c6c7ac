// The operations view's reads on 100,000 stored runs: `get_ops_metrics` and
// `list_recent_pipeline_runs` through the dispatcher against the same SQL and
// the same parsing (the summary reader the store uses) on SQLite alone. Goal: each command at most 1.2x its
// direct twin. Runs: $KORVU_BENCH_RUNS (default 100,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/runs.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"

namespace {

// Both sides of each comparison read the one database file built here: the commands through
// `core`, the direct twins through their own SQLite connection to `db_path`. The steps depend on
// each other: the folder comes first, then the knowledge base is opened and put in the core's
// slot, and only then are rows inserted through that same knowledge base. A failure to open or
// fill it aborts, so no benchmark times a half-filled table.
struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path db_path;
    std::unique_ptr<korvu::Core> core;

    Fixture() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string, not a literal.
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-ops-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        db_path = dir / "knowledge.db";
        core = korvu::build_core(std::make_shared<korvu::MemoryCredentialStore>());
        auto kb = korvu::KnowledgeBase::open(db_path);
        if (!kb) std::abort();
        *core->app->kb->lock() = *kb;
        long long runs = 100'000;
        // Text without a leading number parses as 0. The recursive query still emits its first row
        // before testing the limit, so 0 stores one run, not none.
        if (const char* v = std::getenv("KORVU_BENCH_RUNS")) runs = std::strtoll(v, nullptr, 10);
        auto conn = (*kb)->connection();
        if (!conn) std::abort();
        // Summaries shaped as the run lifecycle writes them, with the two
        // figures the metrics read on most runs.
        const std::string sql =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(runs) +
            ") INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json, run_target_id, created_at) "
            "SELECT 'pr_p' || (i % 50) || '_' || i, 'p' || (i % 50), 'execute', "
            "CASE WHEN i % 7 = 0 THEN 'failed' ELSE 'succeeded' END, "
            "json_object('phase', 'run_target_v2', 'lease_key', 'sink:p' || (i % 50), 'run_target_kind', 'local_stub', "
            "'run_target_id', 'rt_local_stub', 'pipeline_id', 'p' || (i % 50), 'step_count', 3, "
            "'parallel_schedule', json('{\"levels\":[[\"a\"],[\"b\",\"c\"]]}'), 'target_dataset_id', 'sales', "
            "'quarantine_enabled', json('false'), 'duration_ms', i % 5000, 'est_cost_usd', (i % 100) / 1000.0), "
            "'rt_local_stub', datetime('2026-01-01', '+' || i || ' seconds') FROM n";
        // Row i = 7 becomes run `pr_p7_7` of pipeline `p7`, failed because 7 % 7 is 0, with
        // duration 7 ms, cost 0.007 and a creation time seven seconds into 2026-01-01. Creation
        // times rise with i, so the newest runs are the last ones inserted.
        if (!(*conn)->execute_batch("BEGIN; " + sql + "; COMMIT;")) std::abort();
        // The number of alerts stays at 100 whatever the number of runs, so the alert count adds a
        // constant cost to both metrics benchmarks.
        if (!(*conn)->execute_batch(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                "INSERT INTO anomaly_alerts (alert_id, rule_id, run_id, message) SELECT 'a' || i, 'ar', 'r', 'slow' FROM n"))
            std::abort();
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The static is built on the first call, which each benchmark makes before its timed loop, so
// filling the database is never measured. Later calls share the same rows.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Read-only without the create flag: the file has to exist already, so the fixture must be built
// first. The caller owns the handle and closes it.
sqlite3* open_direct(const Fixture& f) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    return db;
}

// The view points into memory owned by SQLite and is valid only until the statement is stepped,
// reset or finalized, so callers must use or copy it before the next row. The text is fetched
// before its byte count, so that the count refers to the converted UTF-8 text. SQL NULL comes back
// as an empty view, the same as an empty string.
std::string_view column_text(sqlite3_stmt* stmt, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))) : std::string_view();
}

void BM_OpsMetricsCommand(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto out = f.core->dispatcher->invoke_blocking("get_ops_metrics", korvu::Json::object());
        if (!out.ok) state.SkipWithError(out.text.c_str());
        benchmark::DoNotOptimize(out.text.data());
    }
}

// Reads every run row and folds it into `m` with the shared reader, then counts alerts in a second
// statement. Preparing both statements is inside the loop and so part of the measured time.
void BM_OpsMetricsSqliteDirect(benchmark::State& state) {
    auto& f = fixture();
    sqlite3* db = open_direct(f);
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT status, summary_json FROM pipeline_runs", -1, &stmt, nullptr);
        // Fresh totals per iteration; declared outside the loop, they would add up across
        // iterations.
        korvu::OpsMetrics m;
        std::int64_t ok = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) korvu::add_run_to_ops_metrics(m, column_text(stmt, 0), column_text(stmt, 1), ok);
        sqlite3_finalize(stmt);
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM anomaly_alerts", -1, &stmt, nullptr);
        // COUNT(*) without GROUP BY yields exactly one row, even for an empty table, so one step
        // is enough.
        sqlite3_step(stmt);
        const std::int64_t alerts = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        // `avg_duration_ms` holds a sum until it is divided here: runs of 100 and 300 ms leave
        // 400, reported as 200. With no runs n is 0, and the conditionals below answer 1.0 and 0.0
        // instead of dividing.
        const double n = static_cast<double>(m.total_runs);
        const korvu::Json out = {{"total_runs", m.total_runs},
                                 {"success_rate", m.total_runs ? double(ok) / n : 1.0},
                                 {"avg_duration_ms", m.total_runs ? m.avg_duration_ms / n : 0.0},
                                 {"total_cost_usd", m.total_cost_usd},
                                 {"active_anomalies", alerts}};
        // The command answers with text, so the twin has to pay for serialising its figures too.
        benchmark::DoNotOptimize(out.dump());
    }
    sqlite3_close(db);
}

void BM_RecentRunsCommand(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // The limit must equal the 80 bound in the direct twin, or the two would sort and return
        // different amounts.
        auto out = f.core->dispatcher->invoke_blocking("list_recent_pipeline_runs", {{"limit", 80}});
        if (!out.ok) state.SkipWithError(out.text.c_str());
        benchmark::DoNotOptimize(out.text.data());
    }
}

void BM_RecentRunsSqliteDirect(benchmark::State& state) {
    auto& f = fixture();
    sqlite3* db = open_direct(f);
    // Indexed by result column, so the order must follow the SELECT list below; a swapped pair
    // would put values under the wrong keys.
    static const char* kColumns[] = {"run_id",     "pipeline_id",   "mode",          "status",
                                     "summary_json", "quarantine_partition", "created_at", "run_target_id",
                                     "external_job_id", "last_polled_at"};
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        // Sorting on datetime(created_at) orders by a computed value, which an ordinary index on
        // the bare column cannot supply.
        sqlite3_prepare_v2(db,
                           "SELECT run_id, pipeline_id, mode, status, summary_json, quarantine_partition, created_at, "
                           "run_target_id, external_job_id, last_polled_at FROM pipeline_runs "
                           "ORDER BY datetime(created_at) DESC LIMIT ?1",
                           -1, &stmt, nullptr);
        sqlite3_bind_int64(stmt, 1, 80);
        korvu::Json rows = korvu::Json::array();
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            korvu::Json row = korvu::Json::object();
            // The bound is the length of both `kColumns` and the SELECT list, and all three change
            // together. SQL NULL becomes JSON null, which keeps it apart from an empty string.
            for (int i = 0; i < 10; ++i)
                row[kColumns[i]] = sqlite3_column_type(stmt, i) == SQLITE_NULL
                                       ? korvu::Json(nullptr)
                                       : korvu::Json(std::string(column_text(stmt, i)));
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(rows.dump());
    }
    sqlite3_close(db);
}

}  // namespace

// Wall time counts any waiting on other threads, which the calling thread's CPU time would leave
// out. The three-second minimum gives slow iterations more repeats to average over.
BENCHMARK(BM_OpsMetricsCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_OpsMetricsSqliteDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_RecentRunsCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_RecentRunsSqliteDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
