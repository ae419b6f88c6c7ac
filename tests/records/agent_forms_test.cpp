// Answers of the agent-run, release-gate, validation and drafting commands:
// exact bytes, nulls kept in place, and the run view built from stored rows.
#include <gtest/gtest.h>

#include "app/records/agent_forms.hpp"
#include "app/records/answer.hpp"
#include "app/records/bundle_forms.hpp"
#include "app/records/engine_forms.hpp"

namespace korvu {
namespace {

using records::to_text;

// Builds records by hand and compares their written JSON with literal text, so a change in key
// order, number format or null handling shows up as a failure. Most checks go through to_text,
// others through the named serialize functions, which have to give the same form. One test reads
// JSON back to check how a severity name is decoded. The last one first joins separate run, step,
// event and artifact rows with agent_run_view and then writes the joined view.
TEST(AgentForms, RunComparisonKeepsMissingSidesAsNull) {
    AgentRunComparison c{"run_a", "run_b", "completed", "failed", {}};
    c.step_diffs.push_back({0, "sql", "sql", "succeeded", "succeeded", {"No material deltas"}});
    // A step found only in the left run: the right tool and status are absent and have to appear
    // as null, so that both sides keep their keys.
    c.step_diffs.push_back({1, "chart", std::nullopt, "failed", std::nullopt,
                            {"Status differs", "Tool selection differs", "Row count differs (3 vs n/a)"}});
    // The last piece of the literal needs the delimiter j, because its text contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(to_text(c),
              R"({"left_run_id":"run_a","right_run_id":"run_b","left_status":"completed","right_status":"failed",)"
              R"("step_diffs":[{"step_index":0,"left_tool":"sql","right_tool":"sql","left_status":"succeeded",)"
              R"("right_status":"succeeded","deltas":["No material deltas"]},{"step_index":1,"left_tool":"chart",)"
              R"("right_tool":null,"left_status":"failed","right_status":null,"deltas":["Status differs",)"
              R"j("Tool selection differs","Row count differs (3 vs n/a)"]}]})j");
    // The named function must give the same bytes as encoding the step to a JSON value and writing
    // that.
    EXPECT_EQ(records::serialize_agent_run_diff(c.step_diffs[1]), to_json_text(records::encode(c.step_diffs[1])));
}

TEST(AgentForms, ReleaseGateEnforcementNestsTheReportAndBaseline) {
    AgentEvalReport report;
    report.passed = false;
    report.evaluations = {{"llm_cost_per_call_usd", "<= 0.02", "0.031000", false},
                          {"llm_p95_latency_ms", "<= 6000", "5200", true}};
    // The values are given by position. The last one is NaN, which JSON cannot hold, so it is
    // expected as null. The latency is written as the integer 5200, while the whole-number rates
    // keep their decimal part, as in 1.0 and 0.0.
    report.baseline = {0.031, 0.5, 1.0, 5200, 0.0, std::numeric_limits<double>::quiet_NaN()};
    ReleaseGateEnforcement e{true, false, {}, report, 1700000000123};
    // The previous and next values are text, so 16000 and 12000 appear in quotes in the answer.
    e.actions.push_back({"llm_cost_per_call_usd", "per_query_max_tokens", "16000", "12000",
                         "Cost gate failed; tighten token budget.", false});
    EXPECT_EQ(to_text(e),
              R"({"dry_run":true,"passed_before_enforcement":false,"actions":[{"gate":"llm_cost_per_call_usd",)"
              R"("field":"per_query_max_tokens","previous_value":"16000","next_value":"12000",)"
              R"("reason":"Cost gate failed; tighten token budget.","applied":false}],"gate_report":{"passed":false,)"
              R"("evaluations":[{"gate":"llm_cost_per_call_usd","target":"<= 0.02","observed":"0.031000","passed":false},)"
              R"({"gate":"llm_p95_latency_ms","target":"<= 6000","observed":"5200","passed":true}],)"
              R"("baseline":{"llm_cost_per_call_usd":0.031,"llm_success_rate":0.5,"llm_sql_validity_rate":1.0,)"
              R"("llm_p95_latency_ms":5200,"benchmark_dashboard_refresh_ms":0.0,"benchmark_end_to_end_ms":null}},)"
              R"("applied_at_ms":1700000000123})");
}

TEST(AgentForms, ValidationReportsAndDrafts) {
    SpecValidationReport issues_report;
    // The three issues cover the three severities and the three states of a path: given, absent
    // and empty.
    issues_report.issues.push_back({IssueSeverity::Error, "source_dataset_id.invalid", "bad id", "source_dataset_ids[2]"});
    issues_report.issues.push_back({IssueSeverity::Info, "note", "fine", std::nullopt});
    // An empty path is still a value and is written as "", unlike the absent path of the issue
    // before it, which becomes null.
    issues_report.issues.push_back({IssueSeverity::Warning, "w", "careful", ""});
    EXPECT_EQ(to_text(issues_report),
              R"({"issues":[{"severity":"error","code":"source_dataset_id.invalid","message":"bad id",)"
              R"("path":"source_dataset_ids[2]"},{"severity":"info","code":"note","message":"fine","path":null},)"
              R"({"severity":"warning","code":"w","message":"careful","path":""}]})");
    // A report without issues keeps its key with an empty list, so a reader can go through the
    // list without checking for it first.
    EXPECT_EQ(to_text(SpecValidationReport{}), R"({"issues":[]})");

    // A draft is written as an array of two elements, not as an object. Its first element is JSON
    // carried as a string, which is why the inner quotes come out escaped.
    EXPECT_EQ(to_text(NlDraft{R"({"nodes":[]})", {}}), R"(["{\"nodes\":[]}",[]])");
    EXPECT_EQ(to_text(NlDraft{"{}", {"a", "b"}}), R"(["{}",["a","b"]])");

    SemanticValidationReport semantic;
    EXPECT_EQ(records::serialize_semantic_validation_report(semantic), R"({"issues":[]})");

    ShadowValidationReport shadow{{"orders", "users"}, "Projection"};
    EXPECT_EQ(to_text(shadow), R"({"validated_against_tables":["orders","users"],"plan_summary":"Projection"})");

    // The reasons are given with b first but written with a first, because the map is sorted by
    // key.
    PrunedSchemaContext pruned{"{}", "kept 1", {"a"}, {"b"}, {{"b", "unrelated"}, {"a", "asked"}}};
    EXPECT_EQ(to_text(pruned), R"({"schema_json":"{}","summary":"kept 1","kept_tables":["a"],"dropped_tables":["b"],)"
                               R"("reasons":{"a":"asked","b":"unrelated"}})");
}

TEST(AgentForms, SeverityReadsBackOnlyByItsNames) {
    // The path key is left out of the input on purpose: decoding accepts that and gives an absent
    // path.
    auto ok = records::decode<ValidationIssue>(Json::parse(R"({"severity":"info","code":"c","message":"m"})"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->severity, IssueSeverity::Info);
    EXPECT_FALSE(ok->path);
    auto bad = records::decode<ValidationIssue>(Json::parse(R"({"severity":"fatal","code":"c","message":"m"})"));
    ASSERT_FALSE(bad);
    // The message names the rejected value and lists the accepted ones in a fixed order, and the
    // test holds it to the exact wording.
    EXPECT_EQ(bad.error(), "unknown variant `fatal`, expected one of `error`, `warning`, `info`");
}

TEST(AgentForms, CheckpointLeavesTheSnapshotOut) {
    // Seven values go in and six keys come out: the snapshot JSON is the one that is dropped,
    // while the absent note stays as null.
    AgentCheckpointRow row{7, "run_1", "before join", 2, std::nullopt, R"({"big":"snapshot"})", "2026-01-01 00:00:00"};
    EXPECT_EQ(records::serialize_agent_checkpoint(row),
              R"({"id":7,"run_id":"run_1","name":"before join","step_index":2,"note":null,)"
              R"("created_at":"2026-01-01 00:00:00"})");
    // A list writes its elements in the same form, so listing checkpoints leaves the snapshots out
    // too.
    EXPECT_EQ(records::write_answer(std::vector<AgentCheckpointRow>{row}).text,
              "[" + records::serialize_agent_checkpoint(row) + "]");
}

TEST(AgentForms, RunViewGroupsArtifactsUnderTheirStep) {
    // The stored flag 1 has to come out as the JSON value true for require_human_approval.
    AgentRunRow run{"run_1", "goal", "sig", "analysis", "running", 1, std::nullopt, "h", "c0", "u0"};
    // The three integers after the status are approval required, approved and retry count. For the
    // second step 1, 0, 2 become true, false and 2: the first two turn into booleans, the third
    // stays a number.
    std::vector<AgentStepRow> steps = {
        {"run_1", 0, "Plan", "plan", "{}", R"({"ok":true})", "succeeded", 0, 1, 0, std::nullopt, "c1", "u1"},
        {"run_1", 1, "Query", "sql", "{\"q\":1}", std::nullopt, "waiting_approval", 1, 0, 2, "boom", "c2", "u2"},
    };
    // The first event has no step and belongs to the run as a whole. Events stay in one flat list
    // beside the steps, so this one keeps its place with a null step index.
    std::vector<AgentEventRow> events = {{"run_1", std::nullopt, "run_created", "{}", "e0"},
                                         {"run_1", 1, "step_failed", "{}", "e1"}};
    // Both artifacts carry step index 1, so they go under the second step in attempt order, and
    // the first step gets an empty list.
    std::vector<AgentStepArtifactRow> artifacts = {{"run_1", 1, 0, "output", "{\"a\":1}", "a0"},
                                                   {"run_1", 1, 1, "output", "{\"a\":2}", "a1"}};
    auto view = agent_run_view(run, steps, events, artifacts);
    // The nested steps, artifacts and events do not repeat the run id. Stored JSON such as the
    // step input stays an escaped string and is not unfolded into objects.
    EXPECT_EQ(records::serialize_agent_run_row(view),
              R"({"run_id":"run_1","goal":"goal","schema_signature":"sig","lane":"analysis","status":"running",)"
              R"("require_human_approval":true,"last_error":null,"context_bundle_hash":"h","created_at":"c0",)"
              R"("updated_at":"u0","steps":[{"step_index":0,"title":"Plan","tool_name":"plan","input_json":"{}",)"
              R"("output_json":"{\"ok\":true}","status":"succeeded","approval_required":false,"approved":true,)"
              R"("retry_count":0,"error_message":null,"artifacts":[],"created_at":"c1","updated_at":"u1"},)"
              R"({"step_index":1,"title":"Query","tool_name":"sql","input_json":"{\"q\":1}","output_json":null,)"
              R"("status":"waiting_approval","approval_required":true,"approved":false,"retry_count":2,)"
              R"("error_message":"boom","artifacts":[{"attempt_index":0,"phase":"output","payload_json":"{\"a\":1}",)"
              R"("created_at":"a0"},{"attempt_index":1,"phase":"output","payload_json":"{\"a\":2}","created_at":"a1"}],)"
              R"("created_at":"c2","updated_at":"u2"}],"events":[{"step_index":null,"event_type":"run_created",)"
              R"("payload_json":"{}","created_at":"e0"},{"step_index":1,"event_type":"step_failed","payload_json":"{}",)"
              R"("created_at":"e1"}]})");
}

}  // namespace
}  // namespace korvu
