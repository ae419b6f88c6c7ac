// The analytics rows' JSON forms: every row, filled in every column, reads back
// both ways, and its keys keep their case.
#include <gtest/gtest.h>

#include "tests/records/row_form_checks.hpp"
#include "app/records/analytics_row_forms.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

template <class R>
class AnalyticsRowForm : public ::testing::Test {};
using AnalyticsRows = ::testing::Types<
    LogicalViewRow, KnowledgeTermRow, DashboardRow, DashboardCollectionRow,
    SavedQuestionRow, LayoutSnapshotRow, WidgetResultCacheRow, SqlLabSavedQueryRow>;
TYPED_TEST_SUITE(AnalyticsRowForm, AnalyticsRows);

TYPED_TEST(AnalyticsRowForm, BothWaysAndKeyCase) { expect_every_way_and_key_case<TypeParam>(); }

}  // namespace
}  // namespace korvu::records
