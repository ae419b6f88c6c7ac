// The semantic layer rows' JSON forms: every row, filled in every column, reads back
// both ways, and its keys keep their case.
#include <gtest/gtest.h>

#include "tests/records/row_form_checks.hpp"
#include "app/records/semantic_layer_row_forms.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

template <class R>
class SemanticLayerRowForm : public ::testing::Test {};
using SemanticLayerRows = ::testing::Types<SemanticEntityRow, SemanticMetricRow, SemanticJoinRow, SemanticSynonymRow>;
TYPED_TEST_SUITE(SemanticLayerRowForm, SemanticLayerRows);

TYPED_TEST(SemanticLayerRowForm, BothWaysAndKeyCase) { expect_every_way_and_key_case<TypeParam>(); }

}  // namespace
}  // namespace korvu::records
