// The LLM rows' JSON forms: every row, filled in every column, reads back
// both ways, and its keys keep their case.
#include <gtest/gtest.h>

#include "tests/records/row_form_checks.hpp"
#include "app/records/llm_row_forms.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

template <class R>
class LlmRowForm : public ::testing::Test {};
using LlmRows = ::testing::Types<
    WorkspaceLlmSettingsRow, WorkspaceMemoryFactRow, LlmUsageByModelRow, BenchmarkMetricRow>;
TYPED_TEST_SUITE(LlmRowForm, LlmRows);

TYPED_TEST(LlmRowForm, BothWaysAndKeyCase) { expect_every_way_and_key_case<TypeParam>(); }

}  // namespace
}  // namespace korvu::records
