// The published-asset commands over the loopback bridge of a real
// `korvu_desktop --serve`: a local Delta table is registered, listed, diffed
// and read at a version, and an unknown asset is refused with its own text.
#include <gtest/gtest.h>

#include "tests/lakehouse/tables.hpp"
#include "tests/support/serve_fixture.hpp"

namespace korvu {
namespace {

using PublishedAssetsOverServe = testsupport::ServeFixture;

TEST_F(PublishedAssetsOverServe, ADeltaAssetIsListedDiffedAndReadAtAVersion) {
    const auto table = dir_.path() / "orders";
    lakehouse_test::write_orders_table(table);
    ASSERT_EQ(invoke("upsert_catalog_dataset",
                     {{"dataset", {{"datasetId", "d"}, {"name", "d"}, {"layer", "gold"}, {"sinkUri", table.string()}}}})["ok"],
              true);
    Json registered = invoke("upsert_published_asset", {{"asset", {{"assetId", "orders"}, {"datasetId", "d"}, {"name", "orders"},
                                                                   {"sinkUri", table.string()}, {"tableFormat", "delta"}}}});
    ASSERT_EQ(registered["ok"], true) << registered.dump();

    EXPECT_EQ(invoke("list_open_table_snapshots_published_asset", {{"assetId", "orders"}})["value"],
              lakehouse_test::kOrdersSnapshots);
    EXPECT_EQ(invoke("diff_open_table_snapshots_published_asset",
                     {{"assetId", "orders"}, {"fromSnapshotId", "2"}, {"toSnapshotId", "3"}})["value"]["removed_files"],
              Json({"a.parquet"}));
    Json read = invoke("peek_open_table_published_asset", {{"assetId", "orders"}, {"snapshotId", "1"}, {"rowLimit", 5}});
    ASSERT_EQ(read["ok"], true) << read.dump();
    EXPECT_EQ(read["value"]["columns"], Json({"id", "src"}));
    EXPECT_EQ(read["value"]["row_count"], 5);
    EXPECT_EQ(read["value"]["rows"][4], Json({4, "b"}));
    EXPECT_EQ(invoke("peek_open_table_published_asset", {{"assetId", "nope"}, {"snapshotId", nullptr}}),
              Json({{"ok", false}, {"error", "Unknown asset_id nope"}}));
}

}  // namespace
}  // namespace korvu
