// Specs, run targets, DQ rules and SCD templates as the page stores them, and
// the manifest that carries them out.
#include <string>
#include <vector>

#include "tests/commands/handlers_pipelines/fixture.hpp"

namespace korvu::pipeline_commands {
namespace {

using PipelineDefinitions = PipelineCommands;

// Stores pipeline definitions through the commands and checks both the row each command answers
// and what SQL then finds in the table. The tests share a pattern: open the base, upsert, read
// back, send input that must be refused and confirm that the stored row did not change. Later
// tests add run figures and alerts, then the export that gathers the stored definitions into one
// text. The spec below is spread over several lines on purpose, so that a stored copy without line
// breaks proves it was rewritten.
const char* kSpec = R"({
  "version": 2,
  "nodes": [{"id": "a", "sql": "SELECT 1 AS x"}],
  "edges": []
})";

// With a null owner the key is left out of the arguments altogether and is not sent as null.
Json spec_args(const std::string& id, const std::string& spec, Json owner = nullptr) {
    Json a = {{"pipelineId", id}, {"name", "Orders"}, {"specJson", spec}};
    if (!owner.is_null()) a["owner"] = owner;
    return a;
}

TEST_F(PipelineDefinitions, SpecUpsertStoresTheNormalisedFormAndKeepsWhatItDoesNotWrite) {
    open_kb();
    auto row = value("upsert_pipeline_spec", spec_args("p1", kSpec, "ana"));
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{"pipeline_id", "name", "spec_json", "owner", "updated_at", "run_target_id"}));
    EXPECT_NE(row["spec_json"], kSpec);
    EXPECT_EQ(row["spec_json"].get<std::string>().find('\n'), std::string::npos);
    EXPECT_EQ(row["owner"], "ana");

    // The answer is null, so the effect is read from the next upsert, whose row carries the run
    // target.
    EXPECT_EQ(value("set_pipeline_run_target", {{"pipelineId", "p1"}, {"runTargetId", "rt_aws_glue"}}), nullptr);
    // An upsert without owner clears it; the run target it never writes stays.
    row = value("upsert_pipeline_spec", spec_args("p1", kSpec));
    EXPECT_EQ(row["owner"], nullptr);
    EXPECT_EQ(row["run_target_id"], "rt_aws_glue");
    // Leaving out runTargetId clears the column to SQL NULL, which the text helper shows as
    // <null>.
    EXPECT_EQ(value("set_pipeline_run_target", {{"pipelineId", "p1"}}), nullptr);
    EXPECT_EQ(text("SELECT run_target_id FROM pipeline_specs WHERE pipeline_id = 'p1'"), "<null>");
    // An unknown pipeline gets the same null answer and no row is created for it, as the count of
    // 1 shows.
    EXPECT_EQ(value("set_pipeline_run_target", {{"pipelineId", "nobody"}, {"runTargetId", "x"}}), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_specs"), 1);

    // A refused spec changes nothing, also over an existing row.
    const std::string before = text("SELECT spec_json || name FROM pipeline_specs WHERE pipeline_id = 'p1'");
    EXPECT_TRUE(error("upsert_pipeline_spec", spec_args("p1", "{not json")).starts_with("invalid JSON: "));
    EXPECT_EQ(text("SELECT spec_json || name FROM pipeline_specs WHERE pipeline_id = 'p1'"), before);

    // The answer tells whether a row was removed: true once, then false.
    EXPECT_EQ(value("delete_pipeline_spec", {{"pipelineId", "p1"}}), true);
    EXPECT_EQ(value("delete_pipeline_spec", {{"pipelineId", "p1"}}), false);
}

TEST_F(PipelineDefinitions, SpecIdentifierIssuesAreAllNamedAndTheConnectionIsTakenWhenSet) {
    open_kb();
    // Extra members go in just before the closing brace, so each nonempty text has to start with
    // its own comma.
    auto with = [](const std::string& members) {
        return R"({"version":2,"nodes":[{"id":"a","sql":"SELECT 1"}],"edges":[])" + members + "}";
    };
    struct Case {
        std::string members;
        std::string want;  // an error prefix, or "" for a stored spec
        std::string connection;
    };
    // With [7, 8] both bad entries are reported, each with its index and joined by a semicolon, so
    // validation does not stop at the first. An empty connection id is stored as NULL, the same as
    // a missing one.
    const std::vector<Case> cases = {
        {R"(,"source_dataset_ids":[7])",
         "pipeline spec validation failed: source_dataset_id.not_string: source_dataset_ids[0] must be a string", ""},
        {R"(,"source_dataset_ids":[7, 8])",
         "pipeline spec validation failed: source_dataset_id.not_string: source_dataset_ids[0] must be a string; "
         "source_dataset_id.not_string: source_dataset_ids[1] must be a string",
         ""},
        {R"(,"default_connection_id":"")", "", "<null>"},
        {"", "", "<null>"},
        {R"(,"default_connection_id":"warehouse")", "", "warehouse"},
    };
    // Every case writes the same pipeline, so the order of the rows matters. The refused ones come
    // before any row is stored, and the one that sets a connection is last, so no later case runs
    // over it.
    for (const auto& c : cases) {
        auto o = call("upsert_pipeline_spec", spec_args("p", with(c.members)));
        if (!c.want.empty()) {
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(o.text, c.want);
            continue;
        }
        EXPECT_TRUE(o.ok) << c.members << ": " << o.text;
        EXPECT_EQ(text("SELECT default_connection_id FROM pipeline_specs WHERE pipeline_id = 'p'"), c.connection)
            << c.members;
    }
}

// The spec stands when its lineage cannot be refreshed; the line says why.
TEST_F(PipelineDefinitions, FailedLineageRefreshLeavesTheSpecStored) {
    open_kb();
    // Without its table the lineage refresh that follows the upsert has to fail, while the spec
    // table stays usable.
    exec("DROP TABLE column_lineage_events");
    ::testing::internal::CaptureStderr();
    auto o = call("upsert_pipeline_spec", spec_args("p9", kSpec));
    // The captured text is fetched before the first ASSERT, since a failing ASSERT would leave the
    // test with the capture still running.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(o.ok) << o.text;
    EXPECT_EQ(Json::parse(o.text)["pipeline_id"], "p9");
    EXPECT_NE(err.find("[lineage] refresh for p9 failed: "), std::string::npos) << err;
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_specs WHERE pipeline_id = 'p9'"), 1);
}

TEST_F(PipelineDefinitions, RunTargetsAreOrdinaryRowsAndSeedsReturnOnTheNextStart) {
    open_kb();
    auto listed = value("list_run_targets");
    // Nothing has been inserted by the test, so these six are the seeded targets.
    EXPECT_EQ(listed.size(), 6u);
    EXPECT_EQ(keys_of(listed[0]), (std::vector<std::string>{"run_target_id", "kind", "name", "config_json", "updated_at"}));

    // Stored as received, JSON or not.
    auto odd = value("upsert_run_target", {{"runTargetId", "rt_x"}, {"kind", "aws_glue"}, {"name", "X"},
                                           {"configJson", "region=eu"}});
    EXPECT_EQ(odd["config_json"], "region=eu");
    // The same id a second time overwrites the row: the kind changes and the count stays 1.
    auto twice = value("upsert_run_target",
                       {{"runTargetId", "rt_x"}, {"kind", "gcp_dataproc"}, {"name", "X"}, {"configJson", "{}"}});
    EXPECT_EQ(twice["kind"], "gcp_dataproc");
    EXPECT_EQ(count("SELECT COUNT(*) FROM run_targets WHERE run_target_id = 'rt_x'"), 1);

    // Overwrites a seeded target with a configuration of its own, to see below whether the next
    // start puts the seed back over it.
    value("upsert_run_target", {{"runTargetId", "rt_aws_glue"}, {"kind", "aws_glue"}, {"name", "Glue"},
                                {"configJson", R"({"configured":true,"region":"eu-west-1","job_name":"j"})"}});
    EXPECT_EQ(value("delete_run_target", {{"runTargetId", "rt_local_stub"}}), nullptr);
    // Deleting an unknown target answers null too, so the answer does not tell whether a row
    // existed.
    EXPECT_EQ(value("delete_run_target", {{"runTargetId", "never"}}), nullptr);
    EXPECT_EQ(count("SELECT COUNT(*) FROM run_targets WHERE run_target_id = 'rt_local_stub'"), 0);
    // The second open plays the part of a restart. The deleted rt_local_stub is back with its
    // seeded kind and name, but the edited rt_aws_glue keeps its configuration, so seeding fills
    // in missing ids and leaves existing rows alone.
    open_kb();
    EXPECT_EQ(text("SELECT kind || '/' || name FROM run_targets WHERE run_target_id = 'rt_local_stub'"),
              "local_stub/Local Machine");
    EXPECT_EQ(text("SELECT config_json FROM run_targets WHERE run_target_id = 'rt_aws_glue'"),
              R"({"configured":true,"region":"eu-west-1","job_name":"j"})");
}

// A rule may arrive as bare SQL, as a list of checks or as an object with assertion_sql, and each
// is rewritten into one document form. All the cases use the same rule id, so each overwrites the
// one before and the last, with severity block, is what the refusals are measured against.
TEST_F(PipelineDefinitions, DqRulesAreStoredNormalisedWithTheirSeverity) {
    open_kb();
    struct Case {
        Json severity;  // null: absent
        std::string rule_json;
        std::string want_severity;
        std::string want_document_part;
    };
    // An absent severity becomes warning, while an empty one is kept as it is. Bare SQL is trimmed
    // and wrapped, and a check without an id is given check_0. WITH is accepted inside an
    // assertion_sql object but refused further down as bare text.
    const std::vector<Case> cases = {
        {nullptr, "  select count(*) from t  ", "warning", R"("assertion_sql": "select count(*) from t")"},
        {"", R"({"checks":[{"expectation":" NOT_NULL ","column":" id ","note":"dropped"}]})", "",
         R"("id": "check_0")"},
        {"block", R"({"assertion_sql":"WITH a AS (SELECT 1) SELECT * FROM a"})", "block", R"("mode": "sql_assertion")"},
    };
    for (const auto& c : cases) {
        Json args = {{"ruleId", "r"}, {"name", "Rule"}, {"ruleJson", c.rule_json}};
        if (!c.severity.is_null()) args["severity"] = c.severity;
        auto row = value("upsert_dq_rule", args);
        EXPECT_EQ(keys_of(row), (std::vector<std::string>{"rule_id", "name", "rule_json", "severity", "updated_at"}));
        EXPECT_EQ(row["severity"], c.want_severity) << c.rule_json;
        const std::string doc = row["rule_json"];
        EXPECT_NE(doc.find(c.want_document_part), std::string::npos) << doc;
        // The word occurs only in the note of the second case, a key the normalised form does not
        // keep.
        EXPECT_EQ(doc.find("dropped"), std::string::npos);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM dq_rules"), 1);
    // A refused rule writes nothing over the stored one.
    EXPECT_EQ(error("upsert_dq_rule", {{"ruleId", "r"}, {"name", "Other"}, {"ruleJson", "WITH a AS (SELECT 1) SELECT 1"}}),
              "DQ SQL assertion must start with SELECT");
    EXPECT_EQ(error("upsert_dq_rule", {{"ruleId", "r"}, {"name", "Other"}, {"ruleJson", R"({"checks":[{"expectation":"unique"}]})"}}),
              "checks[0] expectation unique requires column");
    // Both refused calls carried the name Other, so finding Rule shows that neither wrote even a
    // part of its row.
    EXPECT_EQ(text("SELECT name || '/' || severity FROM dq_rules WHERE rule_id = 'r'"), "Rule/block");

    EXPECT_EQ(value("list_dq_run_reports", {{"runId", "none"}}), Json::array());
    // Rule b is inserted before rule a and is expected first in the listing, so the reports do not
    // come back sorted by rule id. The row of run2 must be filtered out, which leaves two.
    exec("INSERT INTO dq_run_reports (run_id, rule_id, passed, details_json) VALUES ('run1', 'b', 0, '{}'), "
         "('run1', 'a', 1, '{}'), ('run2', 'a', 1, '{}')");
    auto reports = value("list_dq_run_reports", {{"runId", "run1"}});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(keys_of(reports[0]),
              (std::vector<std::string>{"id", "run_id", "rule_id", "passed", "details_json", "created_at"}));
    EXPECT_EQ(reports[0]["rule_id"], "b");
    // passed is the stored integer, so a reader has to test for 0 and not for false.
    EXPECT_EQ(reports[0]["passed"], 0);

    EXPECT_EQ(value("delete_dq_rule", {{"ruleId", "r"}}), true);
    EXPECT_EQ(value("delete_dq_rule", {{"ruleId", "r"}}), false);
}

// A template may be JSON or SQL-like text, and both end up as the same kind of JSON document.
// Refused input is sent under the stored id with the name Other, so the name read afterwards shows
// that the row was left alone.
TEST_F(PipelineDefinitions, ScdTemplatesAreStoredNormalised) {
    open_kb();
    auto row = value("upsert_scd_template",
                     {{"templateId", "t"},
                      {"name", "Customers"},
                      {"templateJson", R"({"type":"SCD2","business_key_columns":[" customer_id ","",3],"x":1})"}});
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"template_id", "name", "template_json", "updated_at"}));
    // The type is lowercased, " customer_id " is trimmed, and the blank entry, the number 3 and
    // the unknown key x are dropped. The version, the empty tracked list and the three column
    // names are filled in as defaults.
    EXPECT_EQ(Json::parse(row["template_json"].get<std::string>()),
              Json::parse(R"({"version":1,"type":"scd2","business_key_columns":["customer_id"],"tracked_columns":[],)"
                          R"("effective_date_column":"valid_from","expire_date_column":"valid_to",)"
                          R"("current_flag_column":"is_current"})"));
    // The parsed comparison above cannot see the layout, so the two-blank indentation is checked
    // on the text itself.
    EXPECT_NE(row["template_json"].get<std::string>().find("\n  \"version\": 1"), std::string::npos);

    // The second entry has a business key, but as a string where a list is needed, and gets the
    // same message as a missing one would suggest. The third is read as SQL because it is not
    // JSON, and so gets the message about declaring keys.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"type":"scd3","business_key_columns":["a"]})", "SCD type must be scd1 or scd2"},
        {R"({"business_key_columns":"a"})", "SCD template requires business_key_columns"},
        {"MERGE INTO dim", "SCD SQL must declare business keys, e.g. BUSINESS KEY (customer_id)"},
        {"   ", "SCD template payload cannot be empty"},
    };
    for (const auto& [text_in, want] : refused)
        EXPECT_EQ(error("upsert_scd_template", {{"templateId", "t"}, {"name", "Other"}, {"templateJson", text_in}}),
                  want);
    EXPECT_EQ(text("SELECT name FROM scd_templates WHERE template_id = 't'"), "Customers");

    // Double quotes and backticks around column names are removed, and the word after VALID_FROM
    // replaces the default valid_from. source_sql keeps the text as written except for the blanks
    // at both ends.
    auto sql = value("upsert_scd_template",
                     {{"templateId", "t"},
                      {"name", "Renamed"},
                      {"templateJson", " BUSINESS KEY (\"a\", `b`) TRACK COLUMNS (c) VALID_FROM start_ts "}});
    EXPECT_EQ(sql["name"], "Renamed");
    const Json doc = Json::parse(sql["template_json"].get<std::string>());
    EXPECT_EQ(doc["business_key_columns"], Json::array({"a", "b"}));
    EXPECT_EQ(doc["effective_date_column"], "start_ts");
    EXPECT_EQ(doc["source_sql"], "BUSINESS KEY (\"a\", `b`) TRACK COLUMNS (c) VALID_FROM start_ts");
    EXPECT_EQ(value("delete_scd_template", {{"templateId", "t"}}), true);
    EXPECT_EQ(value("delete_scd_template", {{"templateId", "t"}}), false);
}

// The figures are computed over all stored runs, including those whose summary gives no usable
// number. Such a run adds 0 to the sums but still counts in the divisor.
TEST_F(PipelineDefinitions, OpsFiguresSumEveryRunAndAFailedAlertCountFails) {
    open_kb();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> runs;  // status, summary
        Json want;
    };
    // No runs at all give a success rate of 1.0, not 0. In the second case (1000 + 0) / 2 gives
    // 500. Only the exact status succeeded counts, hence 1 of 4 in the third. In the last case the
    // string, the array and the nested value add nothing, so 1200.5 / 5 gives 240.1, and the later
    // of two equal cost keys wins with 0.5.
    const std::vector<Case> cases = {
        {"none", {}, Json::parse(R"({"total_runs":0,"success_rate":1.0,"avg_duration_ms":0.0,"total_cost_usd":0.0,"active_anomalies":0})")},
        {"two",
         {{"succeeded", R"({"duration_ms":1000,"est_cost_usd":0.25})"}, {"failed", "{}"}},
         Json::parse(R"({"total_runs":2,"success_rate":0.5,"avg_duration_ms":500.0,"total_cost_usd":0.25,"active_anomalies":0})")},
        {"case and older statuses",
         {{"Succeeded", "{}"}, {"completed", "{}"}, {"stub_completed", "{}"}, {"succeeded", "{}"}},
         Json::parse(R"({"total_runs":4,"success_rate":0.25,"avg_duration_ms":0.0,"total_cost_usd":0.0,"active_anomalies":0})")},
        {"odd summaries",
         {{"succeeded", "not json"}, {"failed", R"({"duration_ms":"1200"})"}, {"failed", R"({"duration_ms":1200.5})"},
          {"failed", R"([{"duration_ms":5}])"},
          {"failed", R"({"est_cost_usd":1,"est_cost_usd":0.5,"nested":{"duration_ms":99},"duration_ms":[1]})"}},
         Json::parse(R"({"total_runs":5,"success_rate":0.2,"avg_duration_ms":240.1,"total_cost_usd":0.5,"active_anomalies":0})")},
    };
    for (const auto& c : cases) {
        // The figures span the whole table, so each case has to start from an empty one. This also
        // frees the run ids, which begin again at r0.
        exec("DELETE FROM pipeline_runs");
        int i = 0;
        for (const auto& [status, summary] : c.runs) {
            auto conn = kb_->connection();
            // The values are bound as parameters, so the summaries need no escaping.
            ASSERT_TRUE((*conn)->execute("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json) "
                                         "VALUES (?1, 'p', 'execute', ?2, ?3)",
                                         "r" + std::to_string(i++), status, summary));
        }
        auto o = call("get_ops_metrics", Json::object());
        ASSERT_TRUE(o.ok) << c.name << ": " << o.text;
        EXPECT_EQ(Json::parse(o.text), c.want) << c.name;
        // Parsed numbers compare equal whether written 1 or 1.0, so only the raw text can show the
        // difference. It also fixes the order of the keys.
        if (std::string(c.name) == "none") EXPECT_EQ(o.text, c.want.dump());  // 1.0 stays 1.0 on the wire
    }
    // The two alerts share rule and message and still count as 2, so the figure is a count of
    // rows.
    exec("INSERT INTO anomaly_alerts (alert_id, rule_id, run_id, message) VALUES ('a1', 'ar', 'r0', 'slow'), "
         "('a2', 'ar', 'r1', 'slow')");
    EXPECT_EQ(value("get_ops_metrics")["active_anomalies"], 2);
    auto alerts = value("list_anomaly_alerts");
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(keys_of(alerts[0]), (std::vector<std::string>{"alert_id", "rule_id", "run_id", "message", "created_at"}));
    // The fault: a count that could not be read showed "no anomalies".
    exec("DROP TABLE anomaly_alerts");
    EXPECT_NE(error("get_ops_metrics").find("no such table: anomaly_alerts"), std::string::npos);
}

TEST_F(PipelineDefinitions, ManifestCarriesTheFiveListsAsIndentedText) {
    open_kb();
    // The command answers a JSON string whose content is itself JSON, so it has to be parsed a
    // second time.
    auto empty = value("export_distribution_manifest");
    ASSERT_TRUE(empty.is_string());
    const Json m0 = Json::parse(empty.get<std::string>());
    EXPECT_EQ(keys_of(m0), (std::vector<std::string>{"version", "generated_at", "datasets", "published_assets",
                                                     "pipeline_specs", "dq_rules", "scd_templates"}));
    EXPECT_EQ(m0["version"], 1);
    // The time is given in UTC with a numeric offset and not with a Z.
    EXPECT_TRUE(m0["generated_at"].get<std::string>().ends_with("+00:00"));
    for (const char* list : {"datasets", "published_assets", "pipeline_specs", "dq_rules", "scd_templates"})
        EXPECT_EQ(m0[list], Json::array()) << list;

    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('d1', 'D', 'bronze', 's3://b/d')");
    exec("INSERT INTO published_assets (asset_id, dataset_id, name, sink_uri) VALUES ('a1', 'd1', 'A', 's3://b/a')");
    // The recursive query writes templates s1 to s250, more than the export takes.
    exec(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250)
        INSERT INTO scd_templates (template_id, name, template_json) SELECT 's' || i, 'n', '{}' FROM n;)");
    value("upsert_dq_rule", {{"ruleId", "r"}, {"name", "R"}, {"ruleJson", "SELECT 1"}});
    const std::string out = value("export_distribution_manifest");
    // Checks the layout that parsing would lose: two-blank indentation, the version first and, on
    // the next line, no newline at the end.
    EXPECT_NE(out.find("{\n  \"version\": 1,\n  \"generated_at\": \""), std::string::npos) << out.substr(0, 80);
    EXPECT_NE(out.back(), '\n');
    const Json m = Json::parse(out);
    // Datasets use camelCase keys while published assets use snake_case, so a reader of the
    // manifest cannot apply one spelling to every list.
    EXPECT_EQ(m["datasets"][0]["datasetId"], "d1");
    EXPECT_EQ(m["datasets"][0]["sinkUri"], "s3://b/d");
    EXPECT_EQ(m["published_assets"][0]["dataset_id"], "d1");
    // The rule document stays a string inside the manifest and is not unfolded into an object.
    EXPECT_TRUE(m["dq_rules"][0]["rule_json"].is_string());
    // 250 templates are stored and 200 come out, so the list is cut at 200 without the command
    // failing.
    EXPECT_EQ(m["scd_templates"].size(), 200u);
}

}  // namespace
}  // namespace korvu::pipeline_commands
