// The pipeline rows' JSON forms: every row, filled in every column, reads back
// both ways, and its keys keep their case.
#include <gtest/gtest.h>

#include "tests/records/row_form_checks.hpp"
#include "app/records/pipelines_row_forms.hpp"
#include "app/memory/pipelines/rows.hpp"

namespace korvu::records {
namespace {

using namespace testing_rows;

template <class R>
class PipelinesRowForm : public ::testing::Test {};
using PipelinesRows = ::testing::Types<
    PipelineSpecRow, PipelineRunRow, PipelineRunLogRow, RunTargetRow,
    ScdTemplateRow, SchemaChangeRequestRow, DryRunWorkspacePolicyRow, DryRunTempArtifactRow,
    SyncRemoteOriginRow, SyncConflictRow, SyncAuditLogRow>;
TYPED_TEST_SUITE(PipelinesRowForm, PipelinesRows);

TYPED_TEST(PipelinesRowForm, BothWaysAndKeyCase) { expect_every_way_and_key_case<TypeParam>(); }

class PipelineRowForms : public RowForms {};

TEST_F(PipelineRowForms, PipelineRunStatusFromTheRunsTable) {
    auto conn = kb->connection();
    ASSERT_TRUE(conn);
    auto none = (*conn)->query<PipelineRunStatusRow>("SELECT status, summary_json FROM pipeline_runs");
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(none->empty());

    exec(R"(INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json)
            VALUES ('r1', 'p1', 'full', 'succeeded', '{"rows":3}'))");
    // Columns found by name, whatever their place; NULL in a text field is empty text.
    auto row = read_one<PipelineRunStatusRow>(
        "SELECT summary_json, run_id, CASE WHEN 1 THEN NULL END AS status FROM pipeline_runs");
    EXPECT_EQ(row.status, "");
    EXPECT_EQ(row.summary_json, R"({"rows":3})");

    auto integer = (*conn)->query<PipelineRunStatusRow>("SELECT 5 AS status, summary_json FROM pipeline_runs");
    ASSERT_FALSE(integer);
    EXPECT_NE(integer.error().message().find("status"), std::string::npos);
    auto missing = (*conn)->query<PipelineRunStatusRow>("SELECT status FROM pipeline_runs");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("summary_json"), std::string::npos);
}

}  // namespace
}  // namespace korvu::records
