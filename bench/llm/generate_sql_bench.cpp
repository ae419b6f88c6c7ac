// What `generate_sql` adds to the model request it makes: the command through
// the dispatcher on a knowledge base with a glossary, a semantic layer and 200
// catalog datasets, answered by the loopback fake at once, against a bare POST
// of the very request body it sent. Prints the p50 of each and the overhead.
//
// Goal: overhead p50 at most 5 ms. The prompt cache is off, so the leader's
// pause for joinable calls does not enter the figure; the knowledge base's
// commits (usage row, memory row, evidence snapshot) do: run with
// TMPDIR=/dev/shm to leave the disk out.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "bench/llm/generate_sql_harness.hpp"

using namespace korvu;

namespace {

constexpr int kRuns = 200;
constexpr const char* kSchema =
    R"({"engine_kind":"local_datafusion","tables":[{"name":"sales","columns":[{"name":"region"},{"name":"amount"}]}]})";

}  // namespace

int main() {
    bench::GenerateSqlHarness harness(
        "```sql\nSELECT region, SUM(amount) FROM sales GROUP BY region\n```\n[CHART_TYPE: bar]", {}, true);
    {
        auto conn = *harness.kb().connection();
        std::string sql = "INSERT INTO knowledge (term, definition) VALUES ('GMV', 'sum of amount');";
        for (int i = 0; i < 200; ++i)
            sql += fmt::format("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES "
                               "('ds{0}', 'dataset {0}', 'silver', 's3://bucket/ds{0}');",
                               i);
        sql += "INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql) VALUES "
               "('m1', 'any', 'revenue', 'SUM(amount)');";
        (void)conn->execute_batch(sql);
    }

    const Json args = {{"messages", Json::array({{{"role", "user"}, {"content", "revenue by region"}}})},
                       {"schema", kSchema}};
    const double c = bench::p50(harness.time_command(kRuns, args));
    const double b = bench::p50(harness.time_bare_post(kRuns));
    std::printf("generate_sql p50 %.3f ms, bare POST p50 %.3f ms, overhead p50 %.3f ms (goal <= 5 ms)\n", c, b, c - b);
    return 0;
}
