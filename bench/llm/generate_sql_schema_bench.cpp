// What a question costs before and after the model call when the schema is
// large: `generate_sql` through the dispatcher with the app's evidence builder
// on a 2,000-table, 40-column schema of distinct column names, answered at
// once by the loopback fake, against a bare POST of the very request it sent. The difference is the
// prompt build and the checks of the answer (reading the schema, pruning,
// engine notes, reference checks).
//
// Goal: the difference at least 2x smaller than when every stop of the
// question road read the schema text again.
#include <cstdio>
#include <string>

#include "bench/llm/generate_sql_harness.hpp"

using namespace korvu;

namespace {

constexpr int kRuns = 15;

std::string large_schema() {
    static const char* types[] = {"integer", "text", "timestamp", "numeric", "boolean", "date"};
    Json tables = Json::array();
    for (int t = 0; t < 2000; ++t) {
        Json columns = Json::array();
        // Distinct names but for one key to the table before: the pairing of
        // tables by a shared column name is another benchmark's matter.
        for (int c = 0; c < 40; ++c)
            columns.push_back({{"name", c == 0 && t > 0 ? "sales_table_" + std::to_string(t - 1) + "_id"
                                                        : "t" + std::to_string(t) + "_field_" + std::to_string(c)},
                               {"data_type", types[(t + c) % 6]},
                               {"nullable", true}});
        tables.push_back({{"name", "sales_table_" + std::to_string(t)},
                          {"description", "Generated table number " + std::to_string(t)},
                          {"columns", columns}});
    }
    return Json{{"engine_kind", "local_datafusion"}, {"tables", tables}}.dump();
}

}  // namespace

int main() {
    bench::GenerateSqlHarness harness(
        "```sql\nSELECT t1234_field_1, SUM(t1234_field_2) FROM sales_table_1234 GROUP BY t1234_field_1\n```\n"
        "[CHART_TYPE: bar]",
        schema_evidence_seams(), false);
    const std::string schema = large_schema();
    const Json args = {
        {"messages", Json::array({{{"role", "user"}, {"content", "total field 2 of sales table 1234 by field 1"}}})},
        {"schema", schema}};
    const double c = bench::p50(harness.time_command(kRuns, args));
    const double b = bench::p50(harness.time_bare_post(kRuns));
    std::printf("schema %zu bytes, 2000 tables x 40 columns\n", schema.size());
    std::printf("generate_sql p50 %.1f ms, bare POST p50 %.2f ms, prompt build and checks p50 %.1f ms\n", c, b,
                c - b);
    return 0;
}
