// Column lineage of a spec of 200 SQL nodes with 20 projections each, against
// parsing the same 200 texts through the parser alone: the lineage adds the
// walk and one deparser call for the whole spec. Goal: lineage <= 2x parse.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/pipelines/spec_lineage.hpp"
#include "query_engine/sql/parser.hpp"

namespace {

constexpr int kNodes = 200;
constexpr int kProjections = 20;

// Bare and qualified columns, arithmetic, calls and CASE, in turn.
std::string node_sql(int node) {
    std::string sql = "SELECT ";
    for (int j = 0; j < kProjections; ++j) {
        if (j > 0) sql += ", ";
        switch (j % 5) {
            case 0: sql += fmt::format("c{}", j); break;
            case 1: sql += fmt::format("s.c{} AS q{}", j, j); break;
            case 2: sql += fmt::format("c{} * 2 + c{} AS e{}", j, j + 1, j); break;
            case 3: sql += fmt::format("lower(trim(c{})) AS f{}", j, j); break;
            default: sql += fmt::format("CASE WHEN c{} > {} THEN c{} ELSE 0 END AS k{}", j, node, j + 1, j); break;
        }
    }
    sql += node == 0 ? " FROM source_table s" : fmt::format(" FROM n{} s WHERE c0 IS NOT NULL", node - 1);
    return sql;
}

struct Spec {
    korvu::Json json = korvu::Json::object();
    std::vector<std::string> texts;
    Spec() {
        json["nodes"] = korvu::Json::array();
        json["edges"] = korvu::Json::array();
        for (int i = 0; i < kNodes; ++i) {
            texts.push_back(node_sql(i));
            json["nodes"].push_back({{"id", fmt::format("n{}", i)}, {"kind", "sql"}, {"sql", texts.back()}});
            if (i > 0) json["edges"].push_back({{"from", fmt::format("n{}", i - 1)}, {"to", fmt::format("n{}", i)}});
        }
    }
};

const Spec& spec() {
    static const Spec s;
    return s;
}

void BM_ParseOnly(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& text : spec().texts) {
            auto parsed = korvu::sql::parse_sql(text);
            if (!parsed) state.SkipWithError(parsed.error().message.c_str());
            benchmark::DoNotOptimize(parsed);
        }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ExtractLineage(benchmark::State& state) {
    std::size_t edges = 0;
    for (auto _ : state) {
        auto out = korvu::extract_column_lineage_from_spec("pipe_bench", spec().json);
        edges = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_ExtractLineage)->Unit(benchmark::kMillisecond);

}  // namespace
