// The execute_query agent tool against the execute_query command on one
// Parquet aggregate (rows: $KORVU_BENCH_ROWS, default 10,000,000). The tool
// adds the statement check, the step lookup and the envelope; the goal is at
// most 1.05x the command. Prints the median of five runs of each.
#include <duckdb.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/agent_tools/tool_frame.hpp"
#include "app/lib.hpp"
#include "app/memory/agents/runs.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"

namespace {

// Both sides run this same text: the command receives it as an argument, the tool through the
// stored step.
constexpr const char* kQuery = "SELECT bucket, count(*) AS n, sum(amount) AS total FROM events GROUP BY bucket ORDER BY bucket";

// Times five runs and returns the middle one, so a single slow run does not count: 9, 5, 7, 30 and
// 6 ms sort to 5, 6, 7, 9, 30 and give 7. One failed run discards the rest and returns -1, which
// no real time can be.
double median_ms(const std::function<bool()>& run) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run()) return -1;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Index 2 is the middle of exactly five times and has to change with the loop count.
    return times[2];
}

}  // namespace

int main() {
    using namespace korvu;
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-tools-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
    // buffer.
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    const std::filesystem::path data = dir / "data";
    std::filesystem::create_directories(data);
    unsigned long long rows = 10'000'000;
    if (const char* r = std::getenv("KORVU_BENCH_ROWS")) rows = std::strtoull(r, nullptr, 10);
    {
        duckdb_database db;
        duckdb_connection conn;
        duckdb_open(nullptr, &db);
        duckdb_connect(db, &conn);
        duckdb_result r;
        // Arithmetic on the row number makes the same data on each run: row 150 gets bucket 53 and
        // amount 50.
        const std::string sql = "COPY (SELECT range AS id, range % 97 AS bucket, (range * 7) % 1000 AS amount FROM range(" +
                                std::to_string(rows) + ")) TO '" + (data / "events.parquet").string() + "' (FORMAT parquet)";
        duckdb_query(conn, sql.c_str(), &r);
        duckdb_destroy_result(&r);
        duckdb_disconnect(&conn);
        duckdb_close(&db);
    }
    auto core = build_core(std::make_shared<MemoryCredentialStore>());
    auto kb = KnowledgeBase::open(dir / "knowledge.db");
    if (!kb) return std::fprintf(stderr, "%s\n", kb.error().message().c_str()), 1;
    *core->app->kb->lock() = *kb;
    core->dispatcher->invoke_blocking("configure_local_engine", {{"path", data.string()}});

    // The run and its completed step 1 carry the query in the step's result. The tool call below
    // has empty arguments, so the statement can only come from here.
    const std::string run_id = "arun_bench";
    (void)insert_agent_run(**kb, run_id, "bench", "sig", "sql_bi", false);
    (void)upsert_agent_step(**kb, run_id, 1, "Generate SQL", "generate_sql", "{}", "completed", false);
    (void)update_agent_step_status(**kb, run_id, 1, "completed", to_json_text(Json{{"sql", kQuery}}), std::nullopt);
    auto run = get_agent_run(**kb, run_id);
    // The look-up itself can fail, or succeed without finding a run; both end the benchmark.
    if (!run || !*run) return std::fprintf(stderr, "no run\n"), 1;
    tools::ToolCall call{"execute_query", run_id, "{}", Json::object(), **run, false, kb->get(), {core->app, core->llm}};

    auto command = [&] { return core->dispatcher->invoke_blocking("execute_query", {{"sql", kQuery}}).ok; };
    auto arm = [&] { return tools::dispatch_tool(call).has_value(); };
    command();  // warm the file cache once for both
    const double command_ms = median_ms(command);
    const double arm_ms = median_ms(arm);
    std::printf("rows=%llu command=%.2f ms tool=%.2f ms ratio=%.3f (goal <= 1.05)\n", rows, command_ms, arm_ms,
                arm_ms / command_ms);
    // The core works on files under the directory, so it goes before they are removed.
    core.reset();
    std::error_code ec;
    // The error_code form keeps a failed clean-up from throwing and hiding the result.
    std::filesystem::remove_all(dir, ec);
    // Only a failed run sets the exit code; a missed goal shows in the printed ratio alone.
    return command_ms < 0 || arm_ms < 0 ? 1 : 0;
}
