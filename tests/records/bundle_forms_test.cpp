// Bundled answers (graph, dry run, semantic workspace) and the JSON values
// built for larger documents: exact bytes, nulls in place, and values that
// write as the records' own texts.
#include <limits>

#include <gtest/gtest.h>

#include "app/records/answer.hpp"
#include "app/records/bundle_forms.hpp"
#include "app/records/value_forms.hpp"

namespace korvu {
namespace {

using records::to_text;

// The whole answer is compared with one literal, so member order, the lack of whitespace and the
// place of each null are all fixed. The three edges differ in payload (null, object, empty array)
// and in weight (0.5, not a number, 0.7).
TEST(BundleForms, CatalogGraphEdgesAndNodes) {
    CatalogGraphView view;
    // The attributes come back with "layer" ahead of "a", the order they were parsed in; an object
    // that sorted its keys would write "a" first and fail the comparison.
    view.nodes.push_back({{GraphNodeKind::CatalogDataset, "ds_1"}, "orders", Json::parse(R"({"layer":"bronze","a":1})")});
    view.nodes.push_back({{GraphNodeKind::PipelineRun, "run_1"}, "run", Json::object()});
    view.edges.push_back({GraphEdgeKind::PipelineConsumes, {GraphNodeKind::Pipeline, "p"},
                          {GraphNodeKind::CatalogDataset, "ds_1"}, 0.5f, nullptr});
    // JSON has no form for NaN, so the weight writes as null with its key kept; a reader of this
    // text must accept null where a number is usual.
    view.edges.push_back({GraphEdgeKind::SoftFk, {GraphNodeKind::Table, "a"}, {GraphNodeKind::Table, "b"},
                          std::numeric_limits<float>::quiet_NaN(), Json::parse(R"({"via":"b_id"})")});
    // 0.7f widened to double is about 0.699999988, so the expected 0.7 comes out only if the
    // weight is written with the shortest digits that identify the float. 0.5 is exact in binary
    // and could not show this.
    view.edges.push_back({GraphEdgeKind::RuleApplies, {GraphNodeKind::DqRule, "r"}, {GraphNodeKind::SinkProfile, "s"},
                          0.7f, Json::array()});
    view.summary = "1 datasets · 0 pipelines · 1 recent runs";
    EXPECT_EQ(to_text(view),
              R"({"nodes":[{"node":{"kind":"catalog_dataset","id":"ds_1"},"label":"orders",)"
              R"("attributes":{"layer":"bronze","a":1}},{"node":{"kind":"pipeline_run","id":"run_1"},"label":"run",)"
              R"("attributes":{}}],"edges":[{"kind":"pipeline_consumes","from":{"kind":"pipeline","id":"p"},)"
              R"("to":{"kind":"catalog_dataset","id":"ds_1"},"weight":0.5,"payload":null},{"kind":"soft_fk",)"
              R"("from":{"kind":"table","id":"a"},"to":{"kind":"table","id":"b"},"weight":null,)"
              R"("payload":{"via":"b_id"}},{"kind":"rule_applies","from":{"kind":"dq_rule","id":"r"},)"
              R"("to":{"kind":"sink_profile","id":"s"},"weight":0.7,"payload":[]}],)"
              R"("summary":"1 datasets · 0 pipelines · 1 recent runs"})");
}

TEST(BundleForms, DryRunReportValueAndText) {
    DryRunReport report;
    report.validation = {false, {"cycle detected"}, {}, 3, 3, 0, 0};
    report.estimates = {std::nullopt, 1000, std::nullopt, "heuristic"};
    report.policy_warnings = {"dry_run.allow_writes is true but workspace policy disallows temp writes"};
    const std::string text =
        R"({"validation":{"valid":false,"errors":["cycle detected"],"warnings":[],"node_count":3,"edge_count":3,)"
        R"("max_depth":0,"level_count":0},"estimates":{"duration_ms":null,"rows":1000,"bytes":null,)"
        R"("confidence":"heuristic"},"policy_warnings":["dry_run.allow_writes is true but workspace policy )"
        R"(disallows temp writes"]})";
    EXPECT_EQ(to_text(report), text);
    // The second route builds a JSON value first and then writes it. Holding both routes to one
    // literal means a member added to the direct writer must be added to the value builder at the
    // same position.
    EXPECT_EQ(to_json_text(records::to_value_dry_run_report(report)), text);

    Json estimates = records::to_value_dry_run_estimates(report.estimates);
    ASSERT_TRUE(estimates.is_object());
    // Sorted keys would begin with "bytes", so finding "duration_ms" first shows that the declared
    // order survives in the value, and that an absent duration still takes up its place.
    EXPECT_EQ(estimates.begin().key(), "duration_ms");
    EXPECT_TRUE(estimates["duration_ms"].is_null());

    // The writer appends to the string it is given. Text already there has to survive, which is
    // what lets a caller build a larger document in one buffer.
    std::string out = "prefix:";
    records::dag_validation_report_to_json(DagValidationReport{}, out);
    EXPECT_EQ(out, R"(prefix:{"valid":true,"errors":[],"warnings":[],"node_count":0,"edge_count":0,"max_depth":0,)"
                   R"("level_count":0})");
    EXPECT_EQ(to_json_text(records::to_value_dag_validation_report(report.validation)),
              to_text(report.validation));
}

// Two absent members behave differently: external_job_id keeps its key and writes null, while
// dry_run_report loses its key altogether. A change that treats both optionals alike breaks one of
// the expectations.
TEST(BundleForms, RunSubmissionCarriesTheDryRunReportOnlyWhenThereIsOne) {
    PipelineRunSubmission sub{"run_1", "queued", "p_1", std::nullopt, std::nullopt};
    EXPECT_EQ(to_text(sub), R"({"run_id":"run_1","status":"queued","pipeline_id":"p_1","external_job_id":null})");
    DryRunReport report;
    report.estimates.confidence = "heuristic";
    sub.external_job_id = "jr_9";
    sub.dry_run_report = records::to_value_dry_run_report(report);
    EXPECT_EQ(to_text(sub), R"({"run_id":"run_1","status":"queued","pipeline_id":"p_1","external_job_id":"jr_9",)"
                            R"("dry_run_report":)" + to_text(report) + "}");
}

TEST(BundleForms, SemanticWorkspaceLoad) {
    SemanticWorkspaceLoad load;
    load.snapshot.workspace.entities["orders"] = Entity{"orders", "d", "sales.orders", "id", {}, {}};
    const std::string zero(64, '0');
    // Distinct fill letters show which hash lands where: a for semantic_root, b for root, c for
    // the entity. The entity hashes are a list of name and hash pairs, whereas the workspace's
    // entities are an object keyed by name.
    load.snapshot.root = {std::string(64, 'a'), zero, zero, std::string(64, 'b'), {{"orders", std::string(64, 'c')}},
                          {}, {}};
    load.validation.issues.push_back({SemanticIssueSeverity::Warning, "metric", "revenue", "dangling_entity", "no such entity"});
    EXPECT_EQ(to_text(load),
              R"({"snapshot":{"workspace":{"entities":{"orders":{"name":"orders","description":"d",)"
              R"("canonical_table":"sales.orders","primary_key":"id","attributes":[],"joins":[]}},"metrics":{},)"
              R"("dimensions":{}},"root":{"semantic_root":")" + std::string(64, 'a') +
                  R"(","catalog_root":")" + zero + R"(","index_meta":")" + zero + R"(","root":")" +
                  std::string(64, 'b') + R"(","entity_hashes":[{"name":"orders","hash":")" + std::string(64, 'c') +
                  R"("}],"metric_hashes":[],"dimension_hashes":[]}},"validation":{"issues":[{"severity":"warning",)"
                  R"("kind":"metric","name":"revenue","code":"dangling_entity","message":"no such entity"}]}})");
    // The enum writer returns a complete JSON string, quotes included, so its result can go into a
    // document as it is.
    EXPECT_EQ(records::serialize_semantic_issue_severity(SemanticIssueSeverity::Error), R"("error")");
}

TEST(ValueForms, QueryErrorInfoAndGlueListings) {
    EXPECT_TRUE(records::to_value_query_execution_error_info(std::nullopt).is_null());
    QueryExecutionErrorInfo info{"timeout", "timeout", "Query timed out after 5000 ms", true};
    Json v = records::to_value_query_execution_error_info(info);
    EXPECT_EQ(to_json_text(v),
              R"({"code":"timeout","category":"timeout","message":"Query timed out after 5000 ms","retryable":true})");
    EXPECT_EQ(to_json_text(v), to_json_text(info.to_json()));

    EXPECT_EQ(to_json_text(records::to_value_glue_databases({})), "[]");
    EXPECT_EQ(to_json_text(records::to_value_glue_table_summaries({})), "[]");
    std::vector<GlueDatabase> dbs = {{"sales", std::nullopt, "s3://b/sales"}, {"raw", "landing", std::nullopt}};
    EXPECT_EQ(to_json_text(records::to_value_glue_databases(dbs)),
              R"([{"name":"sales","description":null,"location_uri":"s3://b/sales"},)"
              R"({"name":"raw","description":"landing","location_uri":null}])");
    // The first table fills every column and the second leaves four empty. 1700000000000 does not
    // fit in 32 bits and has to print as a plain integer, with no exponent.
    std::vector<GlueTableSummary> tables = {
        {"orders", "sales", "EXTERNAL_TABLE", "s3://b/o", "ICEBERG", 1700000000000},
        {"tmp", "sales", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(to_json_text(records::to_value_glue_table_summaries(tables)),
              R"([{"name":"orders","database":"sales","table_type":"EXTERNAL_TABLE","location":"s3://b/o",)"
              R"("format":"ICEBERG","updated_at_ms":1700000000000},{"name":"tmp","database":"sales",)"
              R"("table_type":null,"location":null,"format":null,"updated_at_ms":null}])");
}

TEST(ValueForms, RowValuesKeepEveryKeyInPlace) {
    UnifiedProposalRow p{};
    p.proposal_id = 12;
    p.priority = -1;
    Json v = records::to_value_unified_proposal_row(p);
    EXPECT_EQ(to_json_text(v), to_text(p));
    // Counting the members catches a key dropped for having no value: only two fields were
    // assigned, yet all 17 keys are there.
    EXPECT_EQ(v.size(), 17u);
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    // Positions count from zero, so these are the seventh to ninth keys. They hold null here and
    // must stay between their neighbours, in camelCase.
    EXPECT_EQ(keys[6], "owner");
    EXPECT_EQ(keys[7], "sourceTool");
    EXPECT_EQ(keys[8], "sourceRunId");
    for (const char* key : {"owner", "sourceTool", "sourceRunId"}) EXPECT_TRUE(v[key].is_null()) << key;

    // The manifest's dataset list is the rows' compact forms joined by commas.
    CatalogDatasetRow a{}, b{};
    a.dataset_id = "ds_a";
    b.dataset_id = "ds_b";
    b.version = 3;
    std::vector<CatalogDatasetRow> rows = {a, b};
    EXPECT_EQ(to_json_text(records::to_value_list(rows)), "[" + to_text(a) + "," + to_text(b) + "]");
    EXPECT_EQ(to_json_text(records::to_value_catalog_dataset_row(b)), to_text(b));
}

}  // namespace
}  // namespace korvu
