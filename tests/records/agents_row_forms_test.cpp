// The agent rows' JSON forms: every row, filled in every column, reads back
// both ways, and its keys keep their case.
#include <gtest/gtest.h>

#include "tests/records/row_form_checks.hpp"
#include "app/records/agents_row_forms.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

template <class R>
class AgentsRowForm : public ::testing::Test {};
using AgentsRows = ::testing::Types<
    AgentPolicyRow, AgentTraceSpanRow>;
TYPED_TEST_SUITE(AgentsRowForm, AgentsRows);

TYPED_TEST(AgentsRowForm, BothWaysAndKeyCase) { expect_every_way_and_key_case<TypeParam>(); }

}  // namespace
}  // namespace korvu::records
