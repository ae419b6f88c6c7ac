// The catalog rows' JSON forms: every row, filled in every column, reads back
// both ways, and its keys keep their case.
#include <gtest/gtest.h>

#include "tests/records/row_form_checks.hpp"
#include "app/records/catalog_row_forms.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

template <class R>
class CatalogRowForm : public ::testing::Test {};
using CatalogRows = ::testing::Types<
    CatalogDatasetRow, PublishedAssetRow, CatalogSnapshotRow, CatalogZonePromotionRow,
    SinkProfileRow, IngestRegistrationRow>;
TYPED_TEST_SUITE(CatalogRowForm, CatalogRows);

TYPED_TEST(CatalogRowForm, BothWaysAndKeyCase) { expect_every_way_and_key_case<TypeParam>(); }

}  // namespace
}  // namespace korvu::records
