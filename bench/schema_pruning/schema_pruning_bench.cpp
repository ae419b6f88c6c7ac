// Pruning a large schema against parsing its text alone: the pruner should
// cost at most about three parses.
#include "app/schema_pruning/schema_pruning.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// Generates the schema text once, on first use: 2,000 tables of 40 columns, or 80,000 column
// entries. Both benchmarks fetch it before their loops, so generation is not timed.
const std::string& large_schema() {
    static const std::string text = [] {
        static const char* types[] = {"integer", "text", "timestamp", "numeric", "boolean", "date"};
        nlohmann::ordered_json tables = nlohmann::ordered_json::array();
        for (int t = 0; t < 2000; ++t) {
            nlohmann::ordered_json columns = nlohmann::ordered_json::array();
            // Columns 0, 7, 14, 21, 28 and 35 end in "_id" and the rest in "_value". Adding the
            // table number shifts the type cycle, so column 0 is integer in table 0 and text in
            // table 1.
            for (int c = 0; c < 40; ++c)
                columns.push_back({{"name", "field_" + std::to_string(c) + (c % 7 == 0 ? "_id" : "_value")},
                                   {"data_type", types[(t + c) % 6]},
                                   {"nullable", true}});
            tables.push_back({{"name", "sales_table_" + std::to_string(t)},
                              {"description", "Generated table number " + std::to_string(t)},
                              {"columns", columns}});
        }
        return nlohmann::ordered_json{{"engine_kind", "duckdb"}, {"tables", tables}}.dump();
    }();
    return text;
}

void BM_ParseSchemaText(benchmark::State& state) {
    const std::string& text = large_schema();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(BM_ParseSchemaText)->Unit(benchmark::kMillisecond);

// The request is built once and reused by each pass. Its goal words and pinned name match
// generated tables, whose numbers run from 0 to 1999, so both 1234 and 42 exist.
void BM_PruneSchemaForGoal(benchmark::State& state) {
    const std::string& text = large_schema();
    korvu::SchemaPruneRequest request{.goal = "total sales value of table 1234 by field 7 since date"};
    request.synonyms = {{"sales", "revenue turnover"}};
    request.pinned_tables = {"sales_table_42"};
    for (auto _ : state) benchmark::DoNotOptimize(korvu::prune_schema_for_goal(text, request));
}
BENCHMARK(BM_PruneSchemaForGoal)->Unit(benchmark::kMillisecond);

}  // namespace
