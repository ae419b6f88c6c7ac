// Answer records: keys in order and case, null for absent values unless a key
// is left out, sorted maps, non-finite numbers as null, nested rows in their
// own forms.
#include <limits>

#include <gtest/gtest.h>

#include "app/records/answer_forms.hpp"
#include "app/records/json_text.hpp"

namespace korvu::records {
namespace {

// Fills answer records with a few chosen values and compares the JSON text they give. Values left
// at their defaults matter as much as those that are set, because they show which absent members
// become null and which lose their key. The first test goes through flat records, mostly as a
// table of text pairs, and the second covers records that hold lists of other records. Some
// records are written a second time after one more member is set, to show a key that was left out
// appear.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AnswerForms, AbsentValuesAreNullOrLeftOutAsEachKeySays) {
    // The version token is not set yet, and the first expected text has no key for it.
    PublishedTableHandle handle;
    handle.id = {"main", "sales", "orders"};
    handle.format = "iceberg";
    handle.storage_uri = "s3://b/t";
    handle.metadata_pointer = "s3://b/t/metadata/v1.json";
    // The first column has no comment and the second has one. An absent comment drops its key
    // instead of being written as null.
    handle.columns = {{"id", "bigint", {}, false}, {"note", "string", "free text", true}};
    // Given with region first but expected with bucket first, as the parameters are written in key
    // order.
    handle.parameters = {{"region", "eu"}, {"bucket", "b"}};

    // This record's keys are in camel case, such as updatedAtMs, while its C++ members use
    // underscores. Its absent members are written as null.
    AnalyticalSessionInfo session;
    session.epoch = 3;
    session.updated_at_ms = 1700000000000;
    session.schema_signature = "sig";

    CustomerExecutorSubmitResult submit;
    submit.mode = "http";
    submit.ok = true;
    // The member name and the key differ: stdout_text is written as "stdout". The error text was
    // not set and appears as an empty string, not as null.
    submit.stdout_text = "out";
    submit.warnings = {"w"};

    OpsMetrics ops;
    ops.success_rate = 1.0;
    // NaN has no JSON form and becomes null, while the rate of 1.0 beside it keeps its decimal
    // part.
    ops.avg_duration_ms = kNaN;

    NlSqlEvalResultRow eval;
    // Only the id and the pass flag are set. The unset text members come out as empty strings, but
    // the trace id, the dry-run result and the warnings come out as null, so the two kinds of
    // missing value stay distinct.
    eval.result_id = "r1";
    eval.pass = true;

    // Holds finished text instead of the record, so records of different types fit in one table.
    struct Case {
        std::string text;
        std::string expected;
    };
    // The texts are made while this list is built, so the later change to handle does not affect
    // them. The three hand-filled estimates cover a result with all its numbers, a failure with an
    // error message, and a cost of NaN, which is written as null just like an absent one.
    for (const auto& c : {
             Case{to_text(handle),
                  R"({"id":{"catalog":"main","database":"sales","table":"orders"},"format":"iceberg","storage_uri":"s3://b/t",)"
                  R"("metadata_pointer":"s3://b/t/metadata/v1.json","columns":[{"name":"id","data_type":"bigint","nullable":false},)"
                  R"({"name":"note","data_type":"string","comment":"free text","nullable":true}],)"
                  R"("parameters":{"bucket":"b","region":"eu"}})"},
             Case{to_text(session),
                  R"({"epoch":3,"updatedAtMs":1700000000000,"engineKind":null,"schemaSignature":"sig","tableNames":[],)"
                  R"("activeProfileKey":null,"activeLabel":null})"},
             Case{to_text(submit), R"({"mode":"http","ok":true,"stdout":"out","stderr":"","warnings":["w"],"jobId":null,)"
                                   R"("statusUrl":null,"rawStatus":null})"},
             Case{to_text(ops), R"({"total_runs":0,"success_rate":1.0,"avg_duration_ms":null,"total_cost_usd":0.0,"active_anomalies":0})"},
             Case{to_text(empty_sql_dry_run_estimate("trino_explain_skipped")),
                  R"({"ok":true,"error":null,"estimated_bytes":null,"estimated_rows":null,"cost_usd_proxy":null,)"
                  R"("engine":"trino_explain_skipped"})"},
             Case{to_text(SqlDryRunEstimate{true, std::nullopt, 1048576, 10, 0.005, "duckdb"}),
                  R"({"ok":true,"error":null,"estimated_bytes":1048576,"estimated_rows":10,"cost_usd_proxy":0.005,)"
                  R"("engine":"duckdb"})"},
             Case{to_text(SqlDryRunEstimate{false, "Parser Error: x", std::nullopt, std::nullopt, kNaN, "duckdb"}),
                  R"({"ok":false,"error":"Parser Error: x","estimated_bytes":null,"estimated_rows":null,)"
                  R"("cost_usd_proxy":null,"engine":"duckdb"})"},
             Case{to_text(RegisteredBronzeDataset{"ds_1", "orders", "s3://b/o"}),
                  R"({"dataset_id":"ds_1","name":"orders","sink_uri":"s3://b/o"})"},
             Case{to_text(LocalLlmProductizationStatus{"none", false, {"a", "b"}}),
                  R"({"engine":"none","llamacpp_gemma_included":false,"notes":["a","b"]})"},
             Case{to_text(IdentityProviderEntry{"auth0", "Auth0", false}),
                  R"({"id":"auth0","display_name":"Auth0","configured":false})"},
             Case{to_text(eval), R"({"result_id":"r1","case_id":"","run_tag":"","pass":true,"generated_sql":"","trace_id":null,)"
                                 R"("iterations":0,"dry_run_ok":null,"soft_warnings":null,"created_at":""})"},
         })
        EXPECT_EQ(c.text, c.expected);
    ConnectionDeleteReport deleted{true, 3};
    EXPECT_EQ(to_text(deleted), R"({"deleted_profile":true,"deleted_datasets":3})");
    // The line break inside the snippet has to be escaped in the answer, since a JSON string
    // cannot contain a raw one.
    McpServerStatus mcp{true, "http://127.0.0.1:53180/mcp", 53180, "{\n}"};
    EXPECT_EQ(to_text(mcp), R"({"running":true,"url":"http://127.0.0.1:53180/mcp","port":53180,)"
                            R"("claude_desktop_config_snippet":"{\n}"})");
    // Here the absent time and parent are written as null, unlike the column comment above, whose
    // key disappears: the choice is made for each key.
    EXPECT_EQ(to_text(OpenTableSnapshot{"42", {}, {}}), R"({"snapshot_id":"42","committed_at_ms":null,"parent_snapshot_id":null})");
    EXPECT_EQ(to_text(SnapshotDiffSummary{"1", "1", {}, {}}),
              R"({"from_snapshot_id":"1","to_snapshot_id":"1","added_files":[],"removed_files":[]})");
    // Sets one of the capability flags; the others are expected as false, so a flag written under
    // the wrong key would show.
    ConnectorCapabilitiesReport probe;
    probe.capabilities.provider = "duckdb";
    probe.capabilities.query_language = "sql";
    probe.capabilities.snapshot_ops = true;
    EXPECT_EQ(to_text(probe),
              R"({"engine_kind":null,"capabilities":{"provider":"duckdb","query_language":"sql",)"
              R"("supports_schema_introspection":false,"supports_sql_generation":false,"supports_window_functions":false,)"
              R"("supports_timeseries_analysis":false,"supports_forecasting":false,"supports_ml_experimental":false,)"
              R"("lake_zones":false,"open_table_read":false,"snapshot_ops":true,"hdfs_probe":false,"bigquery_batch":false}})");
    // The dropped tables keep the order they were given, b before a, while the reasons are sorted
    // with a before b. An empty list of kept tables is still written.
    PrunedSchemaContext pruned{R"({"tables":[]})", "kept 0", {}, {"b", "a"}, {{"b", "unused"}, {"a", "unused"}}};
    EXPECT_EQ(to_text(pruned), R"({"schema_json":"{\"tables\":[]}","summary":"kept 0","kept_tables":[],)"
                               R"("dropped_tables":["b","a"],"reasons":{"a":"unused","b":"unused"}})");
    EXPECT_EQ(to_text(SemanticValidationReport{}), R"({"issues":[]})");
    // Once set, the token appears as the last key, after the parameters. Comparing just the end is
    // enough, as the rest was checked above.
    handle.version_token = "v7";
    EXPECT_TRUE(to_text(handle).ends_with(R"(,"version_token":"v7"})"));
}

TEST(AnswerForms, OverviewNestsSummariesAndRowsKeepTheirForms) {
    LakehouseOverview overview;
    // Layers are added before connections, yet the expected text starts with connections: the
    // order comes from the record's form, not from the order of filling.
    overview.layers.push_back({"bronze", 2, {{"ds1", "orders", "bronze", "s3://l/orders"}}});
    overview.connections.push_back({"p1", "Prod", "postgresql", true, {}});
    overview.next_action = "connect_source";
    EXPECT_EQ(to_text(overview),
              R"({"connections":[{"profile_id":"p1","label":"Prod","provider":"postgresql","has_secret":true,"last_used_at":null}],)"
              R"("layers":[{"layer":"bronze","count":2,"sample":[{"dataset_id":"ds1","name":"orders","layer":"bronze",)"
              R"("sink_uri":"s3://l/orders"}]}],"pipelines":[],"contracts":{"total":0,"with_owner":0,)"
              R"("with_consumption_threshold":0,"covered_datasets":0},"run_target_count":0,"next_action":"connect_source",)"
              R"("next_action_hint":""})");

    PipelineStubRunResult stub;
    stub.run_id = "run1";
    stub.status = "succeeded";
    // Only the id is filled, and only the start of the text is compared, so this check does not
    // depend on the report row's later columns.
    DqRunReportRow report;
    report.id = 7;
    stub.dq_reports.push_back(report);
    const std::string text = to_text(stub);
    EXPECT_TRUE(text.starts_with(R"({"run_id":"run1","status":"succeeded","dry_run":false,"dq_reports":[{"id":7,"run_id":"",)"))
        << text;
    // Looks for the longer name, because the key dry_run is present in the text and must not count
    // as a match.
    EXPECT_EQ(text.find("dry_run_report"), std::string::npos) << text;
    // The keys keep the order b, a in which they were inserted. A raw JSON value is written as it
    // stands, unlike the string maps, which are sorted.
    stub.dry_run_report = Json::object({{"b", 1}, {"a", 2}});
    EXPECT_TRUE(to_text(stub).ends_with(R"(,"dry_run_report":{"b":1,"a":2}})"));

    BronzeAutoRegistrationReport bronze;
    bronze.registered.push_back({"ds9", "t", "s3://x"});
    bronze.already_present = 4;
    // The empty error list is written as an array, while the missing profile and engine are null.
    EXPECT_EQ(to_text(bronze), R"({"registered":[{"dataset_id":"ds9","name":"t","sink_uri":"s3://x"}],"already_present":4,)"
                               R"("errors":[],"profile_key":null,"engine_kind":null})");
}

}  // namespace
}  // namespace korvu::records
