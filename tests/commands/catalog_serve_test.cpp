// The catalog's commands over the loopback bridge of a real
// `korvu_desktop --serve`: a lake is provisioned, a promotion recorded and
// refused finalisation without its gate, and the graph and detail read back.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/serve_fixture.hpp"

namespace korvu {
namespace {

using CatalogOverServe = testsupport::ServeFixture;

TEST_F(CatalogOverServe, AProvisionedLakeIsPromotedOnlyThroughItsGate) {
    Json lake = invoke("lake_provision", {{"input", {{"requestId", "r1"}, {"baseUri", "s3://lake"},
                                                     {"datasetPrefix", "sales"}, {"zones", {"raw", " Gold "}}}}});
    ASSERT_EQ(lake["ok"], true) << lake.dump();
    EXPECT_EQ(lake["value"][1]["datasetId"], "sales_Gold");
    Json promoted = invoke("upsert_catalog_zone_promotion",
                           {{"input", {{"promotionId", "p1"}, {"datasetId", "sales_raw"}, {"fromZone", "raw"},
                                       {"toZone", "Gold"}}}});
    ASSERT_EQ(promoted["ok"], true) << promoted.dump();
    EXPECT_EQ(invoke("finalize_zone_promotion", {{"input", {{"requestId", "q"}, {"promotionId", "p1"}}}}),
              Json({{"ok", false},
                    {"error", "Promotion p1 is blocked by DQ gate (status=unknown). Approve a dq_gate proposal with "
                              "pass status before finalize."}}));
    Json detail = invoke("get_catalog_dataset_detail", {{"datasetId", "sales_raw"}});
    EXPECT_EQ(detail["value"]["promotions"][0]["toAssetId"], nullptr);
    EXPECT_EQ(invoke("get_catalog_graph", Json::object())["value"]["summary"],
              "2 datasets \u00b7 0 pipelines \u00b7 0 recent runs");
    EXPECT_EQ(invoke("lineage_for_column", {{"datasetId", "sales_raw"}, {"columnName", "*"}})["value"][0]["edgeKind"],
              "zone_promotion");
}

}  // namespace
}  // namespace korvu
