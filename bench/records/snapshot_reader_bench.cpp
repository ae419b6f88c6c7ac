// Reading the text of a 10,000-dataset sync snapshot into its record, against
// nlohmann parsing the same text into a JSON value (which still leaves every
// field to be read by hand). Goal: the record reader within 1.5x of the
// parse. The reader's result is checked once before timing.
#include <benchmark/benchmark.h>

#include <string>

#include "app/memory/pipelines/sync.hpp"
#include "app/records/store_forms.hpp"
#include "app/records/pipelines_row_forms.hpp"
#include "app/records/semantic_row_forms.hpp"

namespace {

using korvu::CatalogDatasetRow;

// Fills a snapshot with rows derived from their index and returns its text, so both readers get
// identical input on every run.
std::string snapshot_text(std::size_t n) {
    korvu::SyncSnapshot snapshot;
    snapshot.datasets.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        CatalogDatasetRow r;
        const std::string id = std::to_string(i);
        r.dataset_id = "ds_" + std::string(32 - id.size(), '0') + id;
        r.name = "sales_orders_" + id;
        // The layer cycles with the index and also feeds the path below: row 4 is silver, so its
        // sink_uri contains "/silver/sales_orders_4/".
        r.layer = i % 3 == 0 ? "bronze" : i % 3 == 1 ? "silver" : "gold";
        r.sink_uri = "s3://lake-bucket/warehouse/" + r.layer + "/sales_orders_" + id + "/";
        if (i % 2 == 0) r.schema_hash = std::string(64, 'a');
        r.version = static_cast<std::int64_t>(i % 17);
        if (i % 4 != 0) r.owner = "data-team@example.com";
        r.tags_json = R"(["finance","daily","pii:\"none\""])";
        r.created_at = "2026-12-17T21:00:00Z";
        r.updated_at = "2026-12-17T21:30:00Z";
        if (i % 5 == 0) r.catalog_uri = "https://catalog.example.com/api/2.1/unity-catalog";
        // Rows 0, 7, 14 and so on carry a snapshot id, with the index appended to make it
        // distinct; the others leave the field unset.
        if (i % 7 == 0) r.last_snapshot_id = "8734627834627834" + id;
        r.engine_table_binding = "main.sales.orders_" + id;
        snapshot.datasets.push_back(std::move(r));
    }
    snapshot.captured_at = "2026-12-17T21:30:00Z";
    snapshot.actor = "local_user";
    return korvu::records::to_text(snapshot);
}

// Keeps one copy of the text for both benchmarks. The static is initialised on the first call,
// which each benchmark makes before its loop.
const std::string& text() {
    static const std::string t = snapshot_text(10000);
    return t;
}

void BM_SnapshotRecordReader(benchmark::State& state) {
    const auto& t = text();
    auto check = korvu::read_sync_snapshot(t);
    // The result is tested before its size is read, as a failed read has no datasets to look at.
    // Passing here is also what lets the loop dereference its own results without testing them,
    // since it reads the same unchanged text.
    if (!check || check->datasets.size() != 10000) {
        state.SkipWithError("the snapshot text does not read back");
        return;
    }
    for (auto _ : state) {
        // The snapshot lives for one pass, so freeing its 10,000 rows is timed along with reading
        // them.
        auto snapshot = korvu::read_sync_snapshot(t);
        benchmark::DoNotOptimize(snapshot->datasets.data());
    }
    // Counts input bytes, as the nlohmann benchmark does, so the two throughput figures compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_SnapshotRecordReader)->Unit(benchmark::kMillisecond);

void BM_SnapshotNlohmannParse(benchmark::State& state) {
    const auto& t = text();
    for (auto _ : state) {
        auto value = korvu::Json::parse(t);
        // Size is cheap here, being just the number of top-level members; using it keeps the
        // parsed value from being optimised away.
        benchmark::DoNotOptimize(value.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_SnapshotNlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
