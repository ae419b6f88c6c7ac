// What a question costs before and after the model call when the schema is
// large: `generate_sql` through the dispatcher with the app's evidence builder
// on two 2,000-table, 40-column schemas, answered at once by the loopback
// fake, against a bare POST of the very request it sent. The difference is
// the prompt build and the checks of the answer (reading the schema, pruning,
// the evidence pack, engine notes, reference checks).
//
// One schema has distinct column names but for one key to the table before;
// the other has six names that every table holds (`id`, `status`,
// `created_at`, ...), as warehouses do, which once paired every table with
// every other. Each runs in a process of its own and prints the resident
// memory growth of its first call (its peak over the memory before it) and
// what stays resident after its calls. The first call reads the 5 MB text
// and derives what the stops keep of it (terms, key index, facts); the calls
// after it find that value kept, so the first call is printed on its own,
// beside one bare read of the text (read and free).
//
// Goals: the difference p50 at most 50 ms; peak growth per call at most 64 MB.
//
// A third process asks over a very wide source, 10,000 tables of three
// columns (about 1.5 MB of schema text), with the arguments sent as the page
// sends them: one JSON text, read as the loopback bridge reads a request body,
// then the call. Goal: the command's own time (the difference above) p50 at
// most 30 ms.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/llm/generate_sql_harness.hpp"

using namespace korvu;

namespace {

constexpr int kRuns = 15;
constexpr int kTables = 2000;

const char* const kTypes[] = {"integer", "text", "timestamp", "numeric", "boolean", "date"};

std::string table_name(int t) { return "sales_table_" + std::to_string(t); }

// Column c of table t: a key to the table before, then either distinct names
// or, for the first six columns, names every table holds.
std::string column_name(int t, int c, bool shared) {
    static const char* common[] = {"id", "status", "created_at", "updated_at", "amount", "currency"};
    if (c == 0 && t > 0) return table_name(t - 1) + "_id";
    if (shared && c >= 1 && c <= 6) return common[c - 1];
    return "t" + std::to_string(t) + "_field_" + std::to_string(c);
}

std::string large_schema(bool shared) {
    Json tables = Json::array();
    for (int t = 0; t < kTables; ++t) {
        Json columns = Json::array();
        for (int c = 0; c < 40; ++c)
            columns.push_back(
                {{"name", column_name(t, c, shared)}, {"data_type", kTypes[(t + c) % 6]}, {"nullable", true}});
        tables.push_back({{"name", table_name(t)},
                          {"description", "Generated table number " + std::to_string(t)},
                          {"columns", columns}});
    }
    return Json{{"engine_kind", "local_datafusion"}, {"tables", tables}}.dump();
}

// VmRSS and VmHWM of this process, in MB.
struct Memory {
    double resident = 0;
    double peak = 0;
};

Memory memory() {
    Memory m;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) m.resident = std::stod(line.substr(6)) / 1024.0;
        if (line.starts_with("VmHWM:")) m.peak = std::stod(line.substr(6)) / 1024.0;
    }
    return m;
}

// The peak mark starts again from the memory in use now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void run(const char* label, bool shared) {
    bench::GenerateSqlHarness harness(
        "```sql\nSELECT t1234_field_8, SUM(t1234_field_9) FROM sales_table_1234 GROUP BY t1234_field_8\n```\n"
        "[CHART_TYPE: bar]",
        schema_evidence_seams(), false);
    const std::string schema = large_schema(shared);
    const Json args = {
        {"messages", Json::array({{{"role", "user"}, {"content", "total field 2 of sales table 1234 by field 1"}}})},
        {"schema", schema}};
    reset_peak();
    const Memory before = memory();
    const double cold = harness.time_command(1, args).front();
    const Memory first = memory();
    const double c = bench::p50(harness.time_command(kRuns, args));
    const Memory after = memory();
    malloc_trim(0);
    const Memory trimmed = memory();
    const double b = bench::p50(harness.time_bare_post(kRuns));
    const double read = bench::p50(bench::time_runs(kRuns, [&] { (void)read_schema_value(schema); }));
    std::printf("%s: schema %zu bytes, %d tables x 40 columns\n", label, schema.size(), kTables);
    std::printf("  generate_sql p50 %.1f ms, bare POST p50 %.2f ms, prompt build and checks p50 %.1f ms (goal <= 50 ms)\n",
                c, b, c - b);
    std::printf("  first call, which reads the text and derives what is kept of it, %.1f ms; one bare read of the text p50 %.1f ms\n",
                cold, read);
    std::printf("  first call: peak growth %.0f MB (goal <= 64 MB); resident after it %+.0f MB, after %d calls %+.0f MB\n",
                first.peak - before.resident, first.resident - before.resident, kRuns + 1,
                after.resident - before.resident);
    std::printf("  resident after the allocator gives back its free pages %+.0f MB\n", trimmed.resident - before.resident);
}

constexpr int kWideTables = 10000;

std::string wide_schema() {
    Json tables = Json::array();
    for (int t = 0; t < kWideTables; ++t) {
        const std::string n = std::to_string(t);
        tables.push_back({{"name", "sales_table_" + n},
                          {"columns",
                           Json::array({{{"name", "id"}, {"data_type", "integer"}},
                                        {{"name", "t" + n + "_amount"}, {"data_type", "numeric"}},
                                        {{"name", "t" + n + "_region"}, {"data_type", "text"}}})}});
    }
    return Json{{"engine_kind", "local_datafusion"}, {"tables", tables}}.dump();
}

void run_wide() {
    bench::GenerateSqlHarness harness(
        "```sql\nSELECT t1234_region, SUM(t1234_amount) FROM sales_table_1234 GROUP BY t1234_region\n```\n"
        "[CHART_TYPE: bar]",
        schema_evidence_seams(), false);
    const std::string schema = wide_schema();
    const std::string args_text =
        Json{{"messages", Json::array({{{"role", "user"}, {"content", "amount of sales table 1234 by region"}}})},
             {"schema", schema}}
            .dump();
    const double cold = harness.time_command_text(1, args_text).front();
    const double c = bench::p50(harness.time_command_text(kRuns, args_text));
    const double b = bench::p50(harness.time_bare_post(kRuns));
    const double args_read = bench::p50(
        bench::time_runs(kRuns, [&] { (void)read_call_arguments("generate_sql", args_text); }));
    std::printf("wide source: schema %zu bytes, %d tables x 3 columns, arguments as one %zu-byte text\n",
                schema.size(), kWideTables, args_text.size());
    std::printf("  generate_sql p50 %.1f ms, bare POST p50 %.2f ms, own time p50 %.1f ms (goal <= 30 ms); first call %.1f ms\n",
                c, b, c - b, cold);
    std::printf("  of which the arguments' text read alone p50 %.1f ms\n", args_read);
}

}  // namespace

// `generate_sql_schema_bench wide` runs the wide source alone (for a profiler).
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "wide") {
        run_wide();
        return 0;
    }
    {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            run_wide();
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    for (bool shared : {false, true}) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            run(shared ? "shared names" : "distinct names", shared);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    return 0;
}
