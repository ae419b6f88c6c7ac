// One evidence pack over a 500-table schema of 30 columns each (two of them
// keys to other tables) and 500 catalog entries; parsing the schema text alone
// is printed beside it. Goal: a pack in at most 50 ms.
#include "app/graph_index/evidence.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// Schema, key columns and catalog entries all take their table names from here, so the three agree
// by exact text.
std::string table_name(int t) { return "entity_" + std::to_string(t); }

const std::string& schema_text() {
    // Built once, on the first call. Both benchmarks make that call before their timed loops, so
    // generating the text is never measured.
    static const std::string text = [] {
        nlohmann::ordered_json tables = nlohmann::ordered_json::array();
        for (int t = 0; t < 500; ++t) {
            nlohmann::ordered_json columns = nlohmann::ordered_json::array();
            columns.push_back({{"name", "id"}, {"data_type", "BIGINT"}});
            // Keys are spread by arithmetic: table 42 gets entity_295_id (42 * 7 + 1 = 295) and
            // entity_51_id (551 % 500). Neither formula ever yields the table's own number, and
            // each reaches every table exactly once.
            columns.push_back({{"name", table_name((t * 7 + 1) % 500) + "_id"}, {"data_type", "BIGINT"}});
            columns.push_back({{"name", table_name((t * 13 + 5) % 500) + "_id"}, {"data_type", "BIGINT"}});
            // Starting at 3 counts the id and the two keys, giving 30 columns in all. The table
            // number in the name keeps these columns distinct across tables.
            for (int c = 3; c < 30; ++c)
                columns.push_back({{"name", "attr_" + std::to_string(t) + "_" + std::to_string(c)},
                                   {"data_type", c % 3 == 0 ? "VARCHAR" : "DOUBLE"}});
            tables.push_back({{"name", table_name(t)}, {"columns", columns}});
        }
        return nlohmann::ordered_json{{"engine_kind", "duckdb"}, {"tables", tables}}.dump();
    }();
    return text;
}

korvu::EvidenceRequest request() {
    korvu::EvidenceRequest r;
    r.question = "revenue of entity 42 by entity 7 attributes";
    r.schema_json = schema_text();
    for (int t = 0; t < 500; ++t)
        r.catalog_entries.push_back({"ds_" + std::to_string(t), table_name(t), "gold", "s3://bucket/" + table_name(t),
                                     std::nullopt});
    return r;
}

void BM_ParseSchemaText(benchmark::State& state) {
    const std::string& text = schema_text();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}
BENCHMARK(BM_ParseSchemaText)->Unit(benchmark::kMillisecond);

void BM_BuildSchemaEvidence(benchmark::State& state) {
    const korvu::EvidenceRequest base = request();
    for (auto _ : state) {
        state.PauseTiming();
        // The request is handed over with std::move, so each iteration needs a fresh one. Copying
        // the large schema text happens while the clock is paused.
        korvu::EvidenceRequest copy = base;
        state.ResumeTiming();
        benchmark::DoNotOptimize(korvu::build_schema_evidence(std::move(copy)));
    }
}
BENCHMARK(BM_BuildSchemaEvidence)->Unit(benchmark::kMillisecond);

}  // namespace
