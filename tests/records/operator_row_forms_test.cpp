// The operator-plane rows' JSON forms: every row, filled in every column, reads back
// both ways, and its keys keep their case.
#include <gtest/gtest.h>

#include "tests/records/row_form_checks.hpp"
#include "app/records/operator_row_forms.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

template <class R>
class OperatorRowForm : public ::testing::Test {};
using OperatorRows = ::testing::Types<
    OperatorPlaneSessionRow, UnifiedProposalRow, UnifiedProposalRevisionRow, OperatorPlaneProposalRow,
    SemanticPolicyBindingRow, PolicyTagRow, PolicyTagAssignmentRow, AclGrantRow,
    MaskingTransformRow>;
TYPED_TEST_SUITE(OperatorRowForm, OperatorRows);

TYPED_TEST(OperatorRowForm, BothWaysAndKeyCase) { expect_every_way_and_key_case<TypeParam>(); }

}  // namespace
}  // namespace korvu::records
