// Writing a list answer of 1,000 catalog datasets: straight into one buffer
// from the row declarations, against building the JSON value first and then
// writing its text. The two give the same bytes (checked before timing).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/records/answer.hpp"
#include "app/records/catalog_row_forms.hpp"

namespace {

using korvu::CatalogDatasetRow;

// Each row depends only on its index, so every run writes the same data. The different moduli mix
// filled and unfilled optional fields: row 0 gets a schema hash, both URIs, a snapshot id and a
// table format but no owner, while row 1 gets an owner and none of those.
std::vector<CatalogDatasetRow> catalog(std::size_t n) {
    std::vector<CatalogDatasetRow> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        CatalogDatasetRow r;
        const std::string id = std::to_string(i);
        // Zero padding keeps the id at 35 characters whatever the index: 42 becomes "ds_", thirty
        // zeros, then "42". The unsigned subtraction cannot wrap, since a 64-bit index has at most
        // 20 digits.
        r.dataset_id = "ds_" + std::string(32 - id.size(), '0') + id;
        r.name = "sales_orders_" + id;
        r.layer = i % 3 == 0 ? "bronze" : i % 3 == 1 ? "silver" : "gold";
        r.sink_uri = "s3://lake-bucket/warehouse/" + r.layer + "/sales_orders_" + id + "/";
        if (i % 2 == 0) r.schema_hash = std::string(64, 'a');
        r.version = static_cast<std::int64_t>(i % 17);
        if (i % 4 != 0) r.owner = "data-team@example.com";
        // The raw literal keeps its backslashes, so the field holds JSON text whose third tag
        // contains escaped quotes.
        r.tags_json = R"(["finance","daily","pii:\"none\""])";
        r.created_at = "2026-12-17T21:00:00Z";
        r.updated_at = "2026-12-17T21:30:00Z";
        if (i % 5 == 0) r.catalog_uri = "https://catalog.example.com/api/2.1/unity-catalog";
        if (i % 5 == 0) r.warehouse_uri = "s3://lake-bucket/warehouse";
        if (i % 7 == 0) r.last_snapshot_id = "8734627834627834" + id;
        if (i % 5 == 0) r.open_table_format = "iceberg";
        r.engine_table_binding = "main.sales.orders_" + id;
        rows.push_back(std::move(r));
    }
    return rows;
}

// The rows are built on the first call and shared by both benchmarks. Each one calls this ahead of
// its timed loop, which keeps construction out of the figures.
const std::vector<CatalogDatasetRow>& rows() {
    static const auto data = catalog(1000);
    return data;
}

void BM_OneBufferWriter(benchmark::State& state) {
    const auto& data = rows();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer = korvu::records::write_answer(data);
        bytes = answer.text.size();
        benchmark::DoNotOptimize(answer.text.data());
    }
    // Multiplying the last size by the iteration count gives the total because each pass writes
    // the same rows.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_OneBufferWriter)->Unit(benchmark::kMicrosecond);

void BM_EncodeThenText(benchmark::State& state) {
    const auto& data = rows();
    // This comparison runs outside the timed loop. SkipWithError only marks the run as failed and
    // does not leave the function, so the return is needed.
    if (korvu::to_json_text(korvu::records::encode(data)) != korvu::records::to_text(data)) {
        state.SkipWithError("the two writers disagree");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The temporary JSON value is built and destroyed within each pass, so both costs are part
        // of the measured time.
        const std::string text = korvu::to_json_text(korvu::records::encode(data));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeThenText)->Unit(benchmark::kMicrosecond);

}  // namespace
