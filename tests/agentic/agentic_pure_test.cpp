// The pure parts of the agent engine: plans and titles, the confidence
// scoring, the corpus query text, timestamps and the checks of pipeline definitions.
#include <gtest/gtest.h>

#include "app/agentic/context_bundle.hpp"
#include "app/agentic/rag_corpus.hpp"
#include "app/agentic/spec_checks.hpp"
#include "app/agentic/step_outputs.hpp"
#include "app/agentic/step_plan.hpp"
#include "app/records/record.hpp"

namespace korvu {
namespace {

// Checks the agent engine's pure functions by feeding them hand-built values and comparing whole
// results, mostly as JSON text, so key order counts as much as content. No database, model or tool
// takes part, and no test leaves state for another. The plan tests share this helper, which builds
// a route on the sql_bi lane with the given tools, subagent goals and decompose flag. The
// remaining groups cover scoring of step outputs, SQL fences in answers, full-text queries,
// context bundles and the two kinds of definition check. Tables of cases hold the boundary values,
// and the failing row is printed with its input.
AnalysisRoute route_with(std::vector<Json> tools, std::vector<std::string> subgoals = {}, bool decompose = false) {
    AnalysisRoute r;
    r.lane = "sql_bi";
    r.planned_tools = std::move(tools);
    r.subagent_goals = std::move(subgoals);
    r.should_decompose = decompose;
    return r;
}

TEST(StepPlan, LaneChoiceAndInputs) {
    // Subagent goals win over the planned tool: step one is the spawn, although the route names
    // generate_sql and should_decompose is false.
    auto director = plan_run_steps("g", "S", route_with({Json{{"tool", "generate_sql"}}}, {"a", "b"}), false);
    ASSERT_EQ(director.size(), 2u);
    EXPECT_EQ(director[0].tool_name, "director.spawn_subagents");
    EXPECT_EQ(director[0].input_json, R"({"goal":"g","schema_json":"S","subagent_goals":["a","b"]})");

    // Planned tools win over the decompose flag, and what is filled in depends on the tool.
    // generate_sql keeps its override first and then gains goal and schema_json, audit.emit with
    // null overrides stays an empty object, and execute_decomposed_analysis gains the goal alone.
    auto planned = plan_run_steps(
        "g", "S",
        route_with({Json{{"tool", "generate_sql"}, {"input_overrides", {{"lane", "forecast"}}}},
                    Json{{"tool", "audit.emit"}, {"input_overrides", nullptr}},
                    Json{{"tool", "execute_decomposed_analysis"}, {"input_overrides", Json::object()}}},
                   {}, true),
        true);
    ASSERT_EQ(planned.size(), 3u);
    EXPECT_EQ(planned[0].input_json, R"({"lane":"forecast","goal":"g","schema_json":"S"})");
    EXPECT_TRUE(planned[0].approval_required);  // approval by default in the registry
    EXPECT_EQ(planned[1].input_json, "{}");
    EXPECT_TRUE(planned[1].approval_required);
    EXPECT_EQ(planned[2].input_json, R"({"goal":"g"})");
    // Step indexes count from 1, so the element at position 2 carries index 3.
    EXPECT_EQ(planned[2].step_index, 3);

    // With neither tools nor goals the plan falls back to three default steps, where the approval
    // flag gates the first step but not the second.
    auto plain = plan_run_steps("g", "S", route_with({}), true);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_TRUE(plain[0].approval_required);
    EXPECT_FALSE(plain[1].approval_required);
    EXPECT_EQ(plain[2].input_json, "{}");
    // The same tool that was gated above runs freely here, because the last argument is false.
    EXPECT_FALSE(plan_run_steps("g", "S", route_with({Json{{"tool", "generate_sql"}}}), false)[0].approval_required);
}

TEST(StepPlan, ToolTitles) {
    // This title can't come from replacing separators alone, which would leave "validate sql
    // plan". The next two show the general rule: dots and underscores become spaces and the
    // letters keep their case.
    EXPECT_EQ(tool_step_title("validate_sql_plan"), "Validate SQL plan");
    EXPECT_EQ(tool_step_title("lineage.column_diff"), "lineage column diff");
    EXPECT_EQ(tool_step_title("Generate_SQL"), "Generate SQL");
    EXPECT_EQ(tool_step_title(""), "");
}

TEST(StepOutputs, CalibratedConfidenceByToolAndSummary) {
    struct Case {
        const char* tool;
        bool success;
        const char* output;
        double confidence;
    };
    // Each row moves one input of the score. A boolean false lowers validate_sql_plan, but the
    // text "false" does not. Row counts change band between 1000 and 1001, and 12.0 scores like 0
    // because a floating-point number isn't taken as a count.
    const Case cases[] = {
        {"unknown.tool", true, "{}", 0.6625000000000001},
        {"audit.emit", true, "{}", 0.826},
        {"validate_sql_plan", true, R"({"summary":{"valid":false}})", 0.5910000000000001},
        {"validate_sql_plan", true, R"({"summary":{"valid":"false"}})", 0.8835000000000001},
        {"execute_query", true, R"({"summary":{"row_count":0}})", 0.6675},
        {"execute_query", true, R"({"summary":{"row_count":1000}})", 0.7965},
        {"execute_query", true, R"({"summary":{"row_count":1001}})", 0.8145},
        {"execute_query", true, R"({"summary":{"row_count":12.0}})", 0.6675},
        {"execute_decomposed_analysis", true, R"({"summary":{"failed_steps":1}})", 0.6120000000000001},
        {"generate_sql", false, "null", 0.315},
    };
    for (const auto& c : cases) {
        Json out = Json::parse(c.output);
        summarize_agent_run(c.tool, c.success, out);
        // The doubles are compared exactly, without a tolerance, so even reordering the arithmetic
        // in the scorer can break a row in its last digit. The "null" row also shows that a null
        // output is turned into an object.
        EXPECT_EQ(out["confidence"].get<double>(), c.confidence) << c.tool << " " << c.output;
        EXPECT_TRUE(out["confidence_calibrated"].get<bool>());
    }
    // A confidence already present is overwritten in place, from 0.1 to 0.826, so it stays the
    // first key. The tool entry keeps "x" even though the call names audit.emit, and the new keys
    // follow at the end.
    Json kept = Json::parse(R"({"confidence":0.1,"tool":"x"})");
    summarize_agent_run("audit.emit", true, kept);
    EXPECT_EQ(kept.begin().key(), "confidence");
    EXPECT_EQ(kept.dump(), R"({"confidence":0.826,"tool":"x","semantic_scores":{"reliability":0.8,"completeness":0.82,"determinism":0.88},"confidence_calibrated":true})");
}

TEST(StepOutputs, FirstSqlBlockOfAnAnswer) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Here:\n```sql\n  SELECT 1\n```\nand ```sql\nSELECT 2\n```", "SELECT 1"},
        {"```SQL select a from t```", "select a from t"},
        {"```\n\n```\n```sql\nSELECT 3\n```", "SELECT 3"},  // an empty fence is passed over
        {"no fence at all", std::nullopt},
        {"```sql\nSELECT 4", std::nullopt},  // never closed
    };
    // The first closed fence with content wins and its text is trimmed. The sql tag may be in
    // capitals and needs no line break after it, while an unclosed fence gives no block.
    for (const auto& [answer, block] : cases) EXPECT_EQ(first_sql_block(answer), block) << answer;
}

TEST(RagCorpus, QueryTextKeepsTwelveAlphanumericTerms) {
    // Each term becomes a quoted prefix match, and OR joins them so that one hit is enough.
    // Quoting keeps a word of the question from being read as query syntax.
    EXPECT_EQ(*fts_or_query("Revenue by region, 2024!"), R"("Revenue"* OR "by"* OR "region"* OR "2024"*)");
    EXPECT_FALSE(fts_or_query("  ... !!  ").has_value());
    // Punctuation inside a word is removed without splitting it, so e-mail turns into email, and
    // letters outside ASCII survive.
    EXPECT_EQ(*fts_or_query("orders_2024 e-mail Ünïcode"), R"("orders2024"* OR "email"* OR "Ünïcode"*)");
    std::string many;
    // The lone "--" before w3 has no letters or digits and must not use up one of the twelve
    // places. If it did, w11 would drop out; as it stands w0 to w11 stay and w12 is cut.
    for (int i = 0; i < 20; ++i) many += (i == 3 ? "-- " : "") + std::string("w") + std::to_string(i) + " ";
    auto q = *fts_or_query(many);
    EXPECT_NE(q.find(R"("w11"*)"), std::string::npos);
    EXPECT_EQ(q.find(R"("w12"*)"), std::string::npos);
}

TEST(ContextBundle, TextFormAndHash) {
    ContextBundle a{"s", "{}", "sig", {"d"}, {{"catalog_table", "schema::t", "table t columns ", -1.5}}, "x"};
    EXPECT_EQ(to_json_string_context_bundle(a),
              R"({"catalog_summary":"s","schema_json":"{}","schema_signature":"sig","dataset_ids":["d"],"rag_snippets":[{"source_kind":"catalog_table","source_ref":"schema::t","text":"table t columns ","score":-1.5}],"assembled_at_iso":"x"})");
    ContextBundle b = a;
    // The assembly time is part of the hash, so bundles with equal content but different times
    // hash differently. The hash can't serve to tell whether two contexts hold the same content.
    b.assembled_at_iso = "y";
    EXPECT_NE(hash_context_bundle(a), hash_context_bundle(b));
    EXPECT_EQ(context_assembled_payload(a, "h"), R"({"context_bundle_hash":"h","dataset_count":1,"rag_hits":1,"assembled_at_iso":"x"})");
}

TEST(SpecChecks, DatasetIdentifiersOfAPipelineSpec) {
    Json spec = {{"source_dataset_ids", {nullptr, 7, ""}}, {"target_dataset_id", ""},
                 {"default_connection_id", std::string(129, 'c')}};
    // Issues come in a fixed order, with the source ids first and the connection last, and the
    // checks by position below rely on it.
    auto issues = validate_spec_dataset_ids(spec);
    ASSERT_EQ(issues.size(), 4u);
    EXPECT_EQ(records::encode(issues[0]).dump(),
              R"({"severity":"error","code":"source_dataset_id.not_string","message":"source_dataset_ids[0] must be a string","path":"source_dataset_ids[0]"})");
    EXPECT_EQ(issues[2].message, "DatasetId must not be empty");
    EXPECT_EQ(issues[3].message, "ConnectionId is 129 bytes (max 128)");
    // The limit is inclusive: 128 bytes pass where 129 failed, which takes the count from four to
    // three.
    spec["default_connection_id"] = std::string(128, 'c');
    EXPECT_EQ(validate_spec_dataset_ids(spec).size(), 3u);
    // A spec that is not an object gives no issues instead of throwing.
    EXPECT_TRUE(validate_spec_dataset_ids(Json::array()).empty());
}

TEST(SpecChecks, SemanticLayerBundle) {
    struct Case {
        const char* bundle;
        const char* answer;
    };
    // A missing version and the float 2.0 are both reported as 1. A null entities is accepted,
    // while metrics given as an object is not. In the fourth row expression_sql is present but a
    // number, and the string under expressionSql doesn't stand in for it. That row needs the j
    // delimiter because SUM(x) followed by a quote would end a plain raw string.
    const Case cases[] = {
        {R"({"metrics":[]})", R"({"ok":false,"issues":["bundle.version should be >= 2 for v2 validation profile"],"version":1})"},
        {R"({"version":2,"entities":null})", R"({"ok":true,"issues":[],"version":2})"},
        {R"({"version":2.0,"entities":[]})", R"({"ok":false,"issues":["bundle.version should be >= 2 for v2 validation profile"],"version":1})"},
        {R"j({"version":2,"metrics":[{"expression_sql":5,"expressionSql":"SUM(x)","id":"  "},3]})j",
         R"({"ok":false,"issues":["metrics[0] missing expression_sql","metrics[0] missing metric id","metrics[1] must be object"],"version":2})"},
        {R"({"version":3,"metrics":{}})", R"({"ok":false,"issues":["bundle should include metrics[] or entities[]"],"version":3})"},
    };
    for (const auto& c : cases) {
        auto r = check_semantic_layer_bundle_v2(c.bundle);
        ASSERT_TRUE(r) << c.bundle;
        EXPECT_EQ(r->dump(), c.answer) << c.bundle;
    }
    // Text that doesn't parse is an error, not an answer with ok set to false. The check stops at
    // the prefix because the rest is the parser's own wording.
    EXPECT_EQ(check_semantic_layer_bundle_v2("{").error().message().rfind("invalid bundle json: ", 0), 0u);
}

}  // namespace
}  // namespace korvu
