// Pipeline drafts: grounding, the cheap planner stage, the evidence snapshot
// and the refine prompt, against the provider fake.
#include <gtest/gtest.h>

#include "app/llm/pipeline_drafts.hpp"
#include "app/memory/knowledge_base.hpp"
#include "tests/llm/planning_fixture.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::llm {
namespace {

using fakes::LlmReply;

// Default answer for the drafter; the underscore key _rationale has to survive into the result.
constexpr const char* kSpec = R"({"version":2,"nodes":[{"id":"a","kind":"sql","_rationale":"why"}],"edges":[]})";
// The capital in Customers shows whether names are matched without case and which spelling is
// kept.
constexpr const char* kSchema =
    R"({"tables":[{"name":"orders","columns":[]},{"name":"Customers","columns":[]},{"name":"events","columns":[]}]})";

class PipelineDraftTest : public ::testing::Test {
protected:
    PipelineDraftTest() {
        llm.state = LlmState::with_config(llm.config());
        llm.fake.set_default_answer(kSpec);
    }
    void open_kb() {
        auto opened = KnowledgeBase::open(dir.path() / "knowledge.db");
        ASSERT_TRUE(opened) << opened.error().message();
        kb = *opened;
    }
    // Starts from the fake's config and changes just planner_model, so the drafter keeps its own
    // model.
    void use_planner(std::string model) {
        auto c = llm.config();
        c.planner_model = std::move(model);
        *llm.state->config->lock() = c;
    }
    // Needs open_kb() first: kb is null until then.
    std::int64_t count(const std::string& sql) {
        auto conn = kb->connection();
        return *(*conn)->query_one<std::int64_t>(sql);
    }
    PipelineDraftContext context() {
        PipelineDraftContext c;
        c.schema_json = kSchema;
        c.available_datasets = {"ds_orders", "ds_events"};
        return c;
    }

    testing::FakeLlm llm;
    korvu::testing::TempDir dir;
    std::shared_ptr<KnowledgeBase> kb;
};

TEST_F(PipelineDraftTest, PlannerNarrowsTablesAndDatasets) {
    open_kb();
    use_planner("tiny-planner");
    // Request 0 is the planner's; the drafter's gets kSpec. The names differ in case from the
    // schema, and events and ds_events are left out, so both must be missing from the drafter's
    // prompt.
    llm.fake.on({.call = 0},
                LlmReply::answer("```json\n{\"chosen_tables\":[\"ORDERS\",\"customers\"],\"chosen_dataset_ids\":[\"ds_orders\"]}\n```"));
    auto r = draft_pipeline(*llm.state, "daily revenue", context(), kb, keep_all_schema_evidence);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->second.empty());
    // The blank after the colon is not in kSpec: the spec is parsed and written out again, with
    // _rationale kept.
    EXPECT_NE(r->first.find("\"_rationale\": \"why\""), std::string::npos);

    auto reqs = llm.fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    auto planner = Json::parse(reqs[0].body);
    EXPECT_EQ(planner["model"], "tiny-planner");
    EXPECT_EQ(planner["messages"][0]["content"], kPipelinePlannerPrompt);
    // Candidates keep the order and spelling of the context; the planner gets names, not the
    // schema JSON.
    EXPECT_EQ(planner["messages"][1]["content"],
              "Goal:\ndaily revenue\n\nCandidates (only reference these names):\ntable: orders\ntable: Customers\n"
              "table: events\ndataset: ds_orders (id=ds_orders)\ndataset: ds_events (id=ds_events)");
    auto drafter = Json::parse(reqs[1].body);
    EXPECT_EQ(drafter["model"], "llama3");
    const std::string user = drafter["messages"][1]["content"];
    EXPECT_TRUE(user.starts_with("Goal:\ndaily revenue\n\n--- Grounding ---\nConnected schema (pruned for this goal \u2014 "
                                 "use ONLY these names):\n"));
    // Pruned tables keep the schema's spelling and order, so "ORDERS" and "customers" from the
    // planner come out as orders and Customers.
    EXPECT_NE(user.find(R"({"tables":[{"name":"orders","columns":[]},{"name":"Customers","columns":[]}]})"),
              std::string::npos)
        << user;
    EXPECT_NE(user.find("- ds_orders (id=ds_orders)"), std::string::npos);
    EXPECT_EQ(user.find("ds_events"), std::string::npos);
    // A draft with a knowledge base leaves one snapshot row, whose call_id carries the surface's
    // name as its prefix.
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_pack_snapshots WHERE snapshot_id LIKE 'eps_nl_pipeline_%' "
                    "AND surface = 'nl_pipeline_draft' AND query = 'daily revenue' AND call_id LIKE 'nl_pipeline_draft:%'"),
              1);

    ASSERT_TRUE(draft_pipeline(*llm.state, "daily revenue", context(), kb, keep_all_schema_evidence));
    // Drafting the same goal again adds a snapshot under a new id instead of overwriting the
    // first.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT snapshot_id) FROM evidence_pack_snapshots"), 2);
}

TEST_F(PipelineDraftTest, PlannerSkippedOrIgnored) {
    struct Case {
        const char* planner_model;  // nullptr: none configured
        const char* planner_answer;
        bool schema;
        std::size_t requests;
    };
    // With a null or empty planner_model the planner is skipped and the drafter's request is the
    // single one. An empty choice or an answer that is not JSON costs the second request but is
    // then ignored: nothing is narrowed, rather than everything being removed.
    const Case cases[] = {
        {nullptr, "", true, 1},
        {"", "", true, 1},
        {"tiny", R"({"chosen_tables":[],"chosen_dataset_ids":[]})", true, 2},
        {"tiny", "not json", true, 2},
    };
    for (const auto& c : cases) {
        llm.fake.clear_requests();
        // A fresh config per row, so a planner_model set by one row does not carry over into the
        // next.
        auto cfg = llm.config();
        if (c.planner_model) cfg.planner_model = c.planner_model;
        *llm.state->config->lock() = cfg;
        // Matched on words of the planner's prompt, so the drafter's request still gets kSpec.
        llm.fake.on({.contains = "cost-efficient planner"}, LlmReply::answer(c.planner_answer));
        auto r = draft_pipeline(*llm.state, "g", context(), nullptr, keep_all_schema_evidence);
        ASSERT_TRUE(r) << r.error().message();
        auto reqs = llm.fake.requests();
        ASSERT_EQ(reqs.size(), c.requests) << (c.planner_model ? c.planner_model : "none");
        // The drafter sees the whole schema and every dataset.
        const std::string user = Json::parse(reqs.back().body)["messages"][1]["content"];
        EXPECT_NE(user.find(kSchema), std::string::npos);
        EXPECT_NE(user.find("- ds_events (id=ds_events)"), std::string::npos);
    }
    // An evidence result without table or dataset nodes makes no planner call.
    llm.fake.clear_requests();
    // The planner model "tiny" is still configured from the last row, so the single request is
    // down to there being no candidates to choose from.
    auto r = draft_pipeline(*llm.state, "g", std::nullopt, nullptr, keep_all_schema_evidence);
    ASSERT_TRUE(r);
    EXPECT_EQ(llm.fake.requests().size(), 1u);
}

TEST_F(PipelineDraftTest, TemplatePromptWithoutGroundingAndNoSnapshotWithoutKb) {
    auto r = draft_pipeline(*llm.state, "load files", std::nullopt, nullptr, keep_all_schema_evidence);
    ASSERT_TRUE(r);
    auto body = Json::parse(llm.fake.requests().back().body);
    EXPECT_EQ(body["messages"][1]["content"],
              "Goal:\nload files\n\n(no connected schema \u2014 this will be a template the user fills in after connecting)");
    const std::string system = body["messages"][0]["content"];
    EXPECT_TRUE(system.starts_with("You design pipeline DAG specs for Korvudb. \nReply ONLY with a single JSON object"));
    EXPECT_NE(system.find("- local_stub / local_datafusion: DuckDB SQL (ANSI SQL subset). No vendor extensions."),
              std::string::npos);
}

TEST_F(PipelineDraftTest, RefineSendsTheSpecUnchanged) {
    PipelineDraftContext c;
    // BQ, the second target, becomes the primary one and sets the dialect; being listed first is
    // not enough.
    c.run_targets = {{"rt1", "local_datafusion", "Local"}, {"rt2", "gcp_bigquery", "BQ"}};
    // A sink given by its bare name is marked "(legacy)" in the prompt.
    c.sink_profiles = {"s3_raw"};
    // The spec is not checked before sending: this broken JSON reaches the prompt as it is, and
    // the call succeeds on the model's answer.
    auto r = refine_pipeline(*llm.state, "add a dq step", "{not json", c, nullptr);
    ASSERT_TRUE(r) << r.error().message();
    auto body = Json::parse(llm.fake.requests().back().body);
    EXPECT_EQ(body["messages"][1]["content"],
              "Current pipeline spec:\n{not json\n\nInstruction: add a dq step\n\n--- Grounding ---\nAvailable run targets:\n"
              "- Local (local_datafusion) \u2192 SQL dialect: ANSI SQL; Python nodes: NOT SUPPORTED\n"
              "- BQ (gcp_bigquery) \u2192 SQL dialect: BigQuery Standard SQL; Python nodes: NOT SUPPORTED\n"
              "Primary target: BQ (gcp_bigquery) \u2192 write BigQuery Standard SQL syntax. Python nodes are NOT "
              "supported on this target \u2014 use sql kind only.\n\nSink profiles:\n- s3_raw (legacy)");
    EXPECT_TRUE(std::string(body["messages"][0]["content"]).starts_with("You edit existing Korvudb pipeline DAG specs. \n"));

    llm.fake.clear_requests();
    // Without a context the refine message ends after the instruction; it has no note about a
    // missing schema as the draft prompt does.
    ASSERT_TRUE(refine_pipeline(*llm.state, "i", "{}", std::nullopt, nullptr));
    EXPECT_EQ(Json::parse(llm.fake.requests().back().body)["messages"][1]["content"],
              "Current pipeline spec:\n{}\n\nInstruction: i");
}

}  // namespace
}  // namespace korvu::llm
