// One evidence pack over a 500-table schema of 30 columns each (two of them
// keys to other tables) and 500 catalog entries; parsing the schema text alone
// is printed beside it. Goal: a pack in at most 50 ms.
//
// Beside it, a warehouse of 2,000 tables of 40 columns whose first six names
// every table holds (`id`, `status`, `amount`, ...), each with a key to the
// table before: the pack from the schema value a command has read, and the
// reading of that value from the text, which is the rest of its cost.
#include "app/evidence/evidence.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "app/records/schema_value.hpp"

namespace {

std::string table_name(int t) { return "entity_" + std::to_string(t); }

const std::string& schema_text() {
    static const std::string text = [] {
        nlohmann::ordered_json tables = nlohmann::ordered_json::array();
        for (int t = 0; t < 500; ++t) {
            nlohmann::ordered_json columns = nlohmann::ordered_json::array();
            columns.push_back({{"name", "id"}, {"data_type", "BIGINT"}});
            columns.push_back({{"name", table_name((t * 7 + 1) % 500) + "_id"}, {"data_type", "BIGINT"}});
            columns.push_back({{"name", table_name((t * 13 + 5) % 500) + "_id"}, {"data_type", "BIGINT"}});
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
        korvu::EvidenceRequest copy = base;
        state.ResumeTiming();
        benchmark::DoNotOptimize(korvu::build_schema_evidence(std::move(copy)));
    }
}
BENCHMARK(BM_BuildSchemaEvidence)->Unit(benchmark::kMillisecond);

const std::string& warehouse_text() {
    static const std::string text = [] {
        static const char* shared[] = {"id", "status", "created_at", "updated_at", "amount", "currency"};
        nlohmann::ordered_json tables = nlohmann::ordered_json::array();
        for (int t = 0; t < 2000; ++t) {
            nlohmann::ordered_json columns = nlohmann::ordered_json::array();
            if (t > 0) columns.push_back({{"name", "fact_" + std::to_string(t - 1) + "_id"}, {"data_type", "BIGINT"}});
            for (const char* name : shared) columns.push_back({{"name", name}, {"data_type", "VARCHAR"}});
            while (columns.size() < 40)
                columns.push_back({{"name", "f" + std::to_string(t) + "_" + std::to_string(columns.size())},
                                   {"data_type", "DOUBLE"}});
            tables.push_back({{"name", "fact_" + std::to_string(t)}, {"columns", columns}});
        }
        return nlohmann::ordered_json{{"engine_kind", "duckdb"}, {"tables", tables}}.dump();
    }();
    return text;
}

void BM_ReadWarehouseSchema(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(korvu::read_schema_value(warehouse_text()));
}
BENCHMARK(BM_ReadWarehouseSchema)->Unit(benchmark::kMillisecond);

void BM_BuildWarehouseEvidence(benchmark::State& state) {
    const korvu::SharedSchema schema = korvu::share_schema(warehouse_text());
    for (auto _ : state) {
        korvu::EvidenceRequest r;
        r.question = "amount of fact 1234 by status";
        r.schema = schema;
        benchmark::DoNotOptimize(korvu::build_schema_evidence(std::move(r)));
    }
}
BENCHMARK(BM_BuildWarehouseEvidence)->Unit(benchmark::kMillisecond);

}  // namespace
