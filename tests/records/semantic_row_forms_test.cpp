// The semantic-layer and quality rows' JSON forms: every row, filled in every column, reads back
// both ways, and its keys keep their case.
#include <gtest/gtest.h>

#include "tests/records/row_form_checks.hpp"
#include "app/records/semantic_row_forms.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

template <class R>
class SemanticRowForm : public ::testing::Test {};
using SemanticRows = ::testing::Types<
    LineageEventRow, ColumnLineageEventRow, DqRuleSuggestionRow, SemanticContractRow,
    SemanticContractBindingRow, DqRuleRow, DqRunReportRow, AnomalyAlertRow>;
TYPED_TEST_SUITE(SemanticRowForm, SemanticRows);

TYPED_TEST(SemanticRowForm, BothWaysAndKeyCase) { expect_every_way_and_key_case<TypeParam>(); }

}  // namespace
}  // namespace korvu::records
