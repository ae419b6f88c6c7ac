// Schema drift of two schemas of 2,000 tables x 50 columns (a few tables
// dropped, added and retyped) against reading both schemas alone, one run
// each. Goal: the comparison within 2x of the two reads.
//
//   governance_bench [tables] [columns]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/governance/schema_drift.hpp"
#include "common/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string schema(int tables, int columns, bool current) {
    korvu::Json doc = {{"tables", korvu::Json::array()}};
    for (int t = 0; t < tables; ++t) {
        // Every 100th table is only in the stored schema, every 101st only in the current one.
        if (!current && t % 101 == 0) continue;
        if (current && t % 100 == 0) continue;
        korvu::Json cols = korvu::Json::array();
        for (int c = 0; c < columns; ++c) {
            const bool retyped = current && c == 7 && t % 10 == 0;
            const bool renamed = current && c == 3 && t % 13 == 0;
            cols.push_back({{"name", renamed ? "renamed_col_" + std::to_string(c) : "Col_" + std::to_string(c)},
                            {"data_type", retyped ? "TEXT" : (c % 2 ? "INTEGER" : "VARCHAR")}});
        }
        doc["tables"].push_back({{"name", "Table_" + std::to_string(t)}, {"columns", cols}});
    }
    return korvu::to_json_text(doc);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int tables = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 50;
    const std::string stored = schema(tables, columns, false);
    const std::string current = schema(tables, columns, true);

    auto start = Clock::now();
    const auto a = korvu::parse_schema_tables(stored);
    const auto b = korvu::parse_schema_tables(current);
    const double parse_ms = ms_since(start);

    start = Clock::now();
    const auto report = korvu::compute_schema_drift("bench", "ss_bench", stored, current);
    const double drift_ms = ms_since(start);

    std::printf("schema drift: %d tables x %d columns, %zu + %zu tables read, %zu drifts\n", tables, columns,
                a.tables.size(), b.tables.size(), report.drifts.size());
    std::printf("  read both alone      %9.1f ms\n", parse_ms);
    std::printf("  compute_schema_drift %9.1f ms  (%.2fx, goal <= 2x)\n", drift_ms, drift_ms / parse_ms);
    return 0;
}
