// The workspace rows' JSON forms: every row, filled in every column, reads back
// both ways, and its keys keep their case.
#include <gtest/gtest.h>

#include "tests/records/row_form_checks.hpp"
#include "app/records/workspaces_row_forms.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

template <class R>
class WorkspacesRowForm : public ::testing::Test {};
using WorkspacesRows = ::testing::Types<
    WorkspaceRow, WorkspacePreferenceRow, StyleProfileRow, IdentitySessionRow,
    McpAllowlistEntryRow>;
TYPED_TEST_SUITE(WorkspacesRowForm, WorkspacesRows);

TYPED_TEST(WorkspacesRowForm, BothWaysAndKeyCase) { expect_every_way_and_key_case<TypeParam>(); }

}  // namespace
}  // namespace korvu::records
