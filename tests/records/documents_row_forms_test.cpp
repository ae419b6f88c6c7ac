// The unstructured document rows' JSON forms: every row, filled in every column, reads back
// both ways, and its keys keep their case.
#include <gtest/gtest.h>

#include "tests/records/row_form_checks.hpp"
#include "app/records/documents_row_forms.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

template <class R>
class DocumentsRowForm : public ::testing::Test {};
using DocumentsRows = ::testing::Types<UnstructuredArtifactRow, UnstructuredChunkRow>;
TYPED_TEST_SUITE(DocumentsRowForm, DocumentsRows);

TYPED_TEST(DocumentsRowForm, BothWaysAndKeyCase) { expect_every_way_and_key_case<TypeParam>(); }

}  // namespace
}  // namespace korvu::records
