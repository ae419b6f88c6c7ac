// The agent tools through the run commands on a folder of files, with the
// model played by the provider fake: SQL steps end in rows, model-written
// statements that write or read outside the data are refused, proposing tools
// queue once per request under the agent policy, and the director drives
// child runs through the same approval gate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/agent_tools/registry/tool_registry.hpp"
#include "app/agent_tools/tool_frame.hpp"
#include "app/lib.hpp"
#include "app/memory/agents/proposals.hpp"
#include "app/memory/agents/runs.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "common/digest.hpp"
#include "tests/fakes/llm_provider_fake.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/core_fixture.hpp"

namespace korvu {
namespace {

using fakes::LlmReply;

// Copies the whole file through the stream buffer, so line ends and the final newline come back as
// they stand. A path that cannot be opened gives an empty string and no error, which a comparison
// with `kSales` then shows as a mismatch.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Tests reach the tools by two routes: through the run commands, where the fake's plan decides the
// steps, and through `tools::dispatch_tool` with a hand-built `ToolCall`, which leaves out the
// planning and the approval gate. Both routes work on the one knowledge base held in `kb_`, so a
// test can read or alter directly what a command stored.
class ToolsRunTest : public testsupport::CoreFixture {
protected:
    // The order matters: the commands need `core_`, runs need the knowledge base and a model key,
    // and the schema can only be read once the folder is active. A failed assertion here ends the
    // set-up, and gtest then skips the test body.
    void SetUp() override {
        core_ = build_core(std::make_shared<MemoryCredentialStore>());
        // The stream is a temporary that is destroyed at the end of this statement, so the text is
        // flushed and the file closed before `activate_folder` looks at it.
        std::ofstream(data_.path() / "sales.csv") << kSales;
        auto kb = KnowledgeBase::open(kb_dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        // The same shared object goes to the app on the next line. Opening a second one here would
        // leave the tests checking a different handle from the one the commands write through.
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
        use_openai("sk-tools-test");
        activate_folder(data_.path());
        schema_ = to_json_text(ok("get_schema_info", Json::object()));
        // This reply serves requests that no `fake_.on` rule matches. It is SQL in a fence and not
        // a JSON plan, so a Director request that gets it leaves the run without a plan, while a
        // SQL-writing step gets a usable statement.
        fake_.set_default_answer(
            "```sql\nSELECT region, SUM(revenue) AS total FROM sales GROUP BY region ORDER BY region\n```");
    }
    // `core_` belongs to the base class, whose members outlive those declared here. Resetting it
    // now ends the core while the fake server, the redirected endpoints and the temporary folders
    // still exist.
    void TearDown() override { core_.reset(); }

    //! The Director's plan for runs whose goal is `goal`.
    void plan(const std::string& goal, Json answer) {
        // The rule looks for the goal as part of a request, so a goal that begins with another
        // goal's text would match both rules. A rule stays in place, so a second run with the same
        // goal gets the same plan.
        fake_.on({.contains = "Goal: " + goal}, LlmReply::answer(to_json_text(answer)));
    }
    // Builds one entry of `planned_tools`. The overrides become the arguments of the step, which
    // is how a test puts chosen SQL or an "approved" flag into the model's mouth.
    static Json tool(const std::string& name, Json overrides = Json::object()) {
        return {{"tool", name}, {"rationale", "scripted"}, {"input_overrides", std::move(overrides)}};
    }
    // With `approval` set, a step stops at "waiting_approval" until `approve_agent_step` is called
    // for it. Each call makes a new run, even for a goal used before.
    Json create(const std::string& goal, bool approval = false) {
        return ok("create_agent_run",
                  {{"request", {{"goal", goal}, {"schema_json", schema_}, {"require_human_approval", approval}}}});
    }
    // Makes one stepping call and returns the run's view after it. The approval tests use it to
    // look at the state between two calls.
    Json next(const std::string& run_id) {
        return ok("execute_agent_next_step", {{"request", {{"run_id", run_id}, {"schema_json", schema_}}}});
    }
    //! Steps the run until it leaves "planned"/"running" (at most 12 calls).
    Json drive(const std::string& run_id) {
        Json view;
        // The bound turns a run that never settles into a failed status check instead of a hanging
        // test. In that case the last view is returned, still "planned" or "running".
        for (int i = 0; i < 12; ++i) {
            view = next(run_id);
            // The null check has to come first, because indexing a null Json by key would turn it
            // into an object. "waiting_approval" also ends the loop, so `drive` never gets past a
            // gate by itself.
            if (view.is_null() || (view["status"] != "running" && view["status"] != "planned")) break;
        }
        return view;
    }
    // The four empty filters ask for proposals of all kinds and states, up to 100. A failed query
    // is recorded as a test failure and gives an empty list, so callers can go on to compare
    // sizes.
    std::vector<UnifiedProposalRow> proposals() {
        auto rows = list_unified_proposals(*kb_, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 100);
        EXPECT_TRUE(rows) << rows.error().message();
        return rows ? *rows : std::vector<UnifiedProposalRow>{};
    }

    // The expected numbers come from these three rows: north is 10 + 7 = 17, south is 32, and the
    // table has a count of 3. Changing a row means changing the totals asserted below.
    static constexpr const char* kSales = "region,revenue\nnorth,10\nsouth,32\nnorth,7\n";
    testing::TempDir data_, kb_dir_;
    fakes::LlmProviderFake fake_;
    // Must stay declared after `fake_`, since its initializer asks the running fake for its
    // address. Members are destroyed in reverse, so the endpoints are given up before the fake
    // goes away.
    fakes::ScopedLlmEndpoints endpoints_{fake_.base_url()};
    std::shared_ptr<KnowledgeBase> kb_;
    std::string schema_;
};

TEST_F(ToolsRunTest, SqlStepsEndInTheFolderRows) {
    // No plan from the Director: the run falls back to generate, validate, execute.
    const Json view = drive(create("total revenue by region")["run_id"]);
    // A fatal assertion, because the lines below index into the steps. The dumped view shows which
    // step stopped the run.
    ASSERT_EQ(view["status"], "completed") << view.dump();
    std::vector<std::string> tools;
    for (const auto& s : view["steps"]) tools.push_back(s["tool_name"]);
    // Checks number and order together. The fixed indexes 0 and 2 used below rest on this.
    ASSERT_EQ(tools, (std::vector<std::string>{"generate_sql", "validate_sql_plan", "execute_query"}));
    // `output_json` is a string that itself holds JSON, so it needs a parse of its own after the
    // view has been parsed.
    const Json rows = Json::parse(view["steps"][2]["output_json"].get<std::string>());
    EXPECT_EQ(rows["row_count"], 2);
    // Comparing the dumped text also fixes the number form, 17 and not 17.0. The ORDER BY in the
    // scripted SQL keeps the two groups in a stable order.
    EXPECT_EQ(rows["rows"].dump(), R"([["north",17],["south",32]])");
    const Json generated = Json::parse(view["steps"][0]["output_json"].get<std::string>());
    // The scripted reply had a fence and line breaks around the statement; the step's output must
    // hold the bare SQL.
    EXPECT_EQ(generated["sql"], "SELECT region, SUM(revenue) AS total FROM sales GROUP BY region ORDER BY region");
    EXPECT_EQ(generated["plan_attached"], false);
}

// Each statement takes both ways by which model SQL can reach the engine: as the argument of a
// sampling step, and as the output of an earlier step that `execute_query` picks up. A check on
// only one of them would not pass this test.
TEST_F(ToolsRunTest, ModelStatementsThatWriteOrReadOutsideTheDataAreRefused) {
    const auto out = data_.path() / "out.csv";
    // The last two start with words that usually only read, yet SELECT INTO creates a table and
    // EXPLAIN ANALYZE runs its statement. The COPY wraps a plain SELECT but creates a file, and
    // `read_text` reads one from inside a query. Looking at the first keyword alone would not sort
    // these out.
    const std::string statements[] = {
        "DELETE FROM sales",
        "COPY (SELECT * FROM sales) TO '" + out.string() + "' (HEADER)",
        "SELECT * FROM read_text('/etc/passwd')",
        "SELECT * INTO stolen FROM sales",
        "EXPLAIN ANALYZE DELETE FROM sales",
    };
    int n = 0;
    for (const auto& sql : statements) {
        const std::string goal = "refusal case " + std::to_string(++n);
        plan(goal, {{"lane", "sql_bi"}, {"planned_tools", Json::array({tool("sample.representative", {{"sql", sql}})})}});
        const Json view = drive(create(goal)["run_id"]);
        EXPECT_EQ(view["status"], "failed") << sql;
        // The message is null when a step has no error, and reading null as a string throws. The
        // empty fallback makes the next check fail with the SQL in its text instead.
        const std::string error = view["steps"][0]["error_message"].is_string() ? view["steps"][0]["error_message"].get<std::string>() : "";
        EXPECT_TRUE(error.starts_with("Refused to run agent SQL")) << sql << " -> " << error;

        // The same statement as an earlier step's SQL is refused by execute_query too.
        const std::string run_id = view["run_id"];
        // Turns the failed sampling step into a completed one whose output holds the SQL. Without
        // this, `execute_query` would find no earlier SQL and fail with "Could not resolve SQL
        // from prior agent steps", which says nothing about the refusal. Step numbers count from 1
        // here, while `view["steps"]` counts from 0.
        ASSERT_TRUE(update_agent_step_status(*kb_, run_id, 1, "completed", to_json_text(Json{{"sql", sql}}), std::nullopt));
        // Reads the run again after the update, so the call below carries the current row and not
        // one from before the change.
        auto run = get_agent_run(*kb_, run_id);
        ASSERT_TRUE(run && *run);
        // The arguments are left empty on purpose: the statement can only come from the stored
        // step.
        tools::ToolCall call{"execute_query", run_id, schema_, Json::object(), **run, false, kb_.get(), {core_->app, core_->llm}};
        auto executed = tools::dispatch_tool(call);
        ASSERT_FALSE(executed) << sql;
        EXPECT_TRUE(executed.error().message().starts_with("Refused to run agent SQL")) << executed.error().message();
    }
    // Checked after all five statements have gone both ways. The CSV text and the row count are
    // separate proofs, since a DELETE on a loaded copy of the data would leave the file as it was.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(read_file(data_.path() / "sales.csv"), kSales);
    EXPECT_EQ(ok("execute_query", {{"sql", "SELECT COUNT(*) FROM sales"}})["rows"].dump(), "[[3]]");
}

TEST_F(ToolsRunTest, SampleRowLimitsAreClamped) {
    plan("sampling", {{"lane", "sql_bi"}, {"planned_tools", Json::array({tool("sample.representative", {{"sql", "SELECT 1"}})})}});
    // This run is created but not stepped. It only supplies a run row for the direct calls below.
    auto run = get_agent_run(*kb_, create("sampling")["run_id"].get<std::string>());
    ASSERT_TRUE(run && *run);
    // Without `max_rows` the limit is 500. Whole numbers are held between 1 and 10000, so 0
    // becomes 1 and 20000 becomes 10000, while 10.5 is not used and gives 500 again. A statement
    // with its own limit keeps it, even in lower case and with a smaller `max_rows`: "limit 2"
    // stays although 1 was asked for. Trailing semicolons and a trailing comment go before LIMIT
    // is added, or the limit would end up behind them.
    struct Case {
        Json args;
        const char* sql;
    } cases[] = {
        {{{"sql", "SELECT * FROM sales;;"}}, "SELECT * FROM sales LIMIT 500"},
        {{{"sql", "SELECT * FROM sales"}, {"max_rows", 0}}, "SELECT * FROM sales LIMIT 1"},
        {{{"sql", "SELECT * FROM sales"}, {"max_rows", 20000}}, "SELECT * FROM sales LIMIT 10000"},
        {{{"sql", "SELECT * FROM sales"}, {"max_rows", 10.5}}, "SELECT * FROM sales LIMIT 500"},
        {{{"sql", " SELECT * FROM sales limit 2 "}, {"max_rows", 1}}, "SELECT * FROM sales limit 2"},
        {{{"sql", "SELECT * FROM sales -- every region"}, {"max_rows", 1}}, "SELECT * FROM sales LIMIT 1"},
    };
    for (const auto& c : cases) {
        tools::ToolCall call{"sample.representative", (*run)->run_id, schema_, c.args, **run, false, kb_.get(),
                             {core_->app, core_->llm}};
        auto out = tools::dispatch_tool(call);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(out->envelope["summary"]["resolved_sql"], c.sql) << c.args.dump();
        // The preview has its own bound of five rows, whatever the limit in the SQL. `row_count`
        // is reported apart from it.
        EXPECT_LE(out->envelope["summary"]["preview_rows"].size(), 5u);
        // The limit took effect, also after a trailing comment.
        if (std::string_view(c.sql).ends_with(" LIMIT 1")) {
            // The table has three rows, so a count of 1 shows that LIMIT was executed and not just
            // written into the text. The leading space and the ending in the test above pick only
            // the cases limited to 1, not those ending in 10000.
            EXPECT_EQ(out->envelope["summary"]["row_count"], 1) << c.sql;
        }
    }
    // An array has no keys, so `sql` counts as absent and gives the tool's ordinary error. The app
    // and model handles are left empty, because this error and the ones below come before either
    // is needed.
    tools::ToolCall missing{"sample.representative", (*run)->run_id, schema_, Json::array(), **run, false, kb_.get(), {}};
    EXPECT_EQ(tools::dispatch_tool(missing).error().message(), "sample.representative requires sql");
    // Names are matched exactly: another case, a space at either end or an added prefix makes a
    // tool unknown. The message repeats the name unchanged, spaces included.
    for (const char* name : {"agent.lake.provision", "Generate_sql", " generate_sql", "", "director.spawn_subagents "}) {
        tools::ToolCall unknown{name, (*run)->run_id, schema_, Json::object(), **run, false, kb_.get(), {}};
        EXPECT_EQ(tools::dispatch_tool(unknown).error().message(), std::string("Unknown agent tool: ") + name);
    }
}

TEST_F(ToolsRunTest, ProposingToolsQueueOncePerRequestUnderThePolicy) {
    // Tool names and proposal kinds differ: these three steps queue a "dq_rule", a
    // "dashboard_spec" and a "governance_rule", in that order. The 60000 sample rows are above the
    // limit on purpose.
    const Json planned = Json::array({
        tool("dq.propose_rule", {{"dataset_id", "ds_sales"}, {"rule", {{"not_null", "region"}}}, {"sample_rows", 60000}}),
        tool("dashboard.auto", {{"goal", "Revenue overview"}}),
        tool("policy.define", {{"policy_source_json", R"({"requireApprovalRiskTiers":["high"]})"}}),
    });
    plan("governed changes", {{"lane", "sql_bi"}, {"planned_tools", planned}});
    const Json view = drive(create("governed changes")["run_id"]);
    ASSERT_EQ(view["status"], "completed") << view.dump();
    auto queued = proposals();
    ASSERT_EQ(queued.size(), 3u);
    std::map<std::string, UnifiedProposalRow> by_kind;
    // A second proposal of one kind would overwrite the first in this map. With the size of 3
    // asserted above and three kinds found below, there is exactly one of each.
    for (const auto& p : queued) by_kind[p.kind] = p;
    for (const char* kind : {"dq_rule", "dashboard_spec", "governance_rule"}) {
        ASSERT_TRUE(by_kind.contains(kind)) << kind;
        const auto& p = by_kind[kind];
        EXPECT_EQ(p.status, "pending");
        EXPECT_EQ(p.source_run_id, view["run_id"].get<std::string>());
        auto revision = get_latest_unified_proposal_revision(*kb_, p.proposal_id);
        ASSERT_TRUE(revision && *revision);
        EXPECT_EQ((*revision)->revision_index, 1);
    }
    // The requested 60000 rows were cut to 50000 before the cost was worked out.
    EXPECT_EQ(by_kind["dq_rule"].cost_preview_json, R"({"rows":50000,"usd_proxy":0.02})");
    EXPECT_EQ(by_kind["dashboard_spec"].owner, "agent.dashboard.auto");
    EXPECT_EQ(by_kind["dashboard_spec"].title, "Auto-dashboard: Revenue overview");

    // A retried step finds its first proposal; a new nonce queues a second one.
    const std::string run_id = view["run_id"];
    ok("retry_agent_step", {{"request", {{"run_id", run_id}, {"step_index", 1}}}});
    // Only step 1 was asked to be retried, so the run can finish again. Its output must name the
    // proposal from the first pass, and the total must stay at 3.
    const Json retried = drive(run_id);
    ASSERT_EQ(retried["status"], "completed") << retried.dump();
    const Json again = Json::parse(retried["steps"][0]["output_json"].get<std::string>());
    EXPECT_EQ(again["proposal"]["proposalId"], by_kind["dq_rule"].proposal_id);
    EXPECT_EQ(proposals().size(), 3u);
    auto run = get_agent_run(*kb_, run_id);
    // The rule is null but its key is present, and that is accepted; leaving the key out gives
    // "dq.propose_rule requires rule". The nonce makes this a different request within the same
    // run, so the total goes from 3 to 4.
    tools::ToolCall nonce{"dq.propose_rule", run_id, schema_,
                          Json{{"dataset_id", "ds_sales"}, {"rule", nullptr}, {"nonce", "second"}}, **run, false,
                          kb_.get(), {}};
    auto second = tools::dispatch_tool(nonce);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_NE(Json::parse(second->output_json)["proposal"]["proposalId"], by_kind["dq_rule"].proposal_id);
    EXPECT_EQ(proposals().size(), 4u);

    // A denying policy fails the step and queues nothing.
    ASSERT_TRUE(upsert_agent_policy(*kb_, "p1", "deny rules", R"({"denyKinds":["dq.propose_rule","dashboard_spec"]})"));
    // The same goal brings back the same three-step plan under a new run. The first step is denied
    // and the run ends as failed there, so the total remains 4.
    const Json denied = drive(create("governed changes")["run_id"]);
    EXPECT_EQ(denied["status"], "failed");
    // The policy is matched against the tool's name here, "dq.propose_rule", and not against the
    // kind "dq_rule" under which the proposal would be stored.
    EXPECT_EQ(denied["steps"][0]["error_message"], "policy_deny: kind 'dq.propose_rule' denied by policy");
    EXPECT_EQ(proposals().size(), 4u);
}

TEST_F(ToolsRunTest, DirectorDrivesChildrenAndSynthesisesTheirResults) {
    // With `spawn_subagents` set, the first step's output is the list of child runs and the
    // second's is the synthesis. The children have no plan of their own, so they get the default
    // reply and fall back to generating and executing that SQL.
    plan("two views", {{"lane", "sql_bi"},
                       {"planned_tools", Json::array({tool("generate_sql")})},
                       {"spawn_subagents", true},
                       {"subagent_goals", Json::array({"revenue by region", "sales per region"})}});
    fake_.on({.contains = "Synthesizer (Critic)"}, LlmReply::answer("North leads the south."));
    // Only the parent is stepped. The children still have to be complete at the end, which shows
    // that the parent's step drives them.
    const Json view = drive(create("two views")["run_id"]);
    ASSERT_EQ(view["status"], "completed") << view.dump();
    const Json spawned = Json::parse(view["steps"][0]["output_json"].get<std::string>());
    // Fatal, so that the loop below cannot pass by having nothing to look at.
    ASSERT_EQ(spawned["child_run_ids"].size(), 2u);
    for (const auto& id : spawned["child_run_ids"]) {
        auto child = get_agent_run(*kb_, id.get<std::string>());
        ASSERT_TRUE(child && *child);
        EXPECT_EQ((*child)->status, "completed");
        // A child's id contains its parent's id, so the pair can be told from the id alone.
        EXPECT_TRUE(id.get<std::string>().starts_with("arun_child_" + view["run_id"].get<std::string>() + "_"));
    }
    const Json synthesis = Json::parse(view["steps"][1]["output_json"].get<std::string>());
    EXPECT_EQ(synthesis["synthesis"], "North leads the south.");
    EXPECT_EQ(synthesis["child_count"], 2);
    std::string synth_body;
    // Keeps the body of the last synthesis request. It is searched for what the children handed
    // over, which the synthesis text itself, being scripted, cannot show.
    for (const auto& r : fake_.requests())
        if (r.body.find("Synthesizer (Critic)") != std::string::npos) synth_body = r.body;
    EXPECT_NE(synth_body.find("Sub-goal: revenue by region"), std::string::npos);
    EXPECT_NE(synth_body.find("Sub-goal: sales per region"), std::string::npos);
    // Neither sub-goal contains this word, and the search is case-sensitive.
    EXPECT_NE(synth_body.find("north"), std::string::npos) << "the children's rows reach the synthesis";
}

TEST_F(ToolsRunTest, ChildrenWaitForApprovalAndAFailingChildFailsTheParent) {
    plan("gated views", {{"lane", "sql_bi"},
                         {"planned_tools", Json::array({tool("generate_sql")})},
                         {"spawn_subagents", true},
                         {"subagent_goals", Json::array({"gated child"})}});
    const std::string gated = create("gated views", true)["run_id"];
    // One call is enough to reach the gate; the spawning step has not run yet, so no child is
    // expected before the approval.
    Json view = next(gated);
    ASSERT_EQ(view["status"], "waiting_approval") << view.dump();
    ok("approve_agent_step", {{"request", {{"run_id", gated}, {"step_index", 1}, {"approved", true}}}});
    // Now the spawning step runs. The approval covered the parent's step only: the child is
    // created with the same gate and stops at its own first step.
    view = next(gated);
    const Json spawned = Json::parse(view["steps"][0]["output_json"].get<std::string>());
    auto child = get_agent_run(*kb_, spawned["child_run_ids"][0].get<std::string>());
    ASSERT_TRUE(child && *child);
    EXPECT_EQ((*child)->status, "waiting_approval");

    // A director tool inside a child is unknown there.
    plan("broken parent", {{"lane", "sql_bi"},
                           {"planned_tools", Json::array({tool("generate_sql")})},
                           {"spawn_subagents", true},
                           {"subagent_goals", Json::array({"broken child", "never started"})}});
    // The child's single step names a tool that a top-level run may use, so the failure comes from
    // being inside a child and not from a misspelt name.
    plan("broken child", {{"lane", "sql_bi"}, {"planned_tools", Json::array({tool("director.synthesize")})}});
    const Json failed = drive(create("broken parent")["run_id"]);
    EXPECT_EQ(failed["status"], "failed");
    const std::string error = failed["steps"][0]["error_message"];
    EXPECT_TRUE(error.starts_with("child run arun_child_")) << error;
    // The parent's error is built from the child's id, the number of the failing step counted from
    // 1, and the child's own message, so the cause can be read without opening the child run.
    EXPECT_TRUE(error.ends_with("failed at step 1: Unknown agent tool: director.synthesize")) << error;
    // Children run one after the other and the first failure stops the rest: the second goal is
    // never sent to the model. The "Goal: " prefix matters, because the bare words stand in the
    // parent's plan.
    for (const auto& r : fake_.requests()) EXPECT_EQ(r.body.find("Goal: never started"), std::string::npos);
}

TEST_F(ToolsRunTest, ArmsAnswerInTheirRegistryShapes) {
    // The text mixes the keys `data_type` and `dataType`, and gives one column a number as its
    // type beside a readable one. The profile is stored under the SHA-256 of these exact bytes, so
    // even one added space, as in a case below, finds no profile.
    const std::string kProfiled =
        R"({"tables":[{"name":"t","columns":[{"name":"runtime_ms","data_type":"BIGINT"},{"name":"span","dataType":"interval"},)"
        R"({"name":"code","data_type":5,"dataType":"integer"},{"name":"at","data_type":"TIMESTAMP WITH TIME ZONE"}]}]})";
    // A stored profile of exactly this schema text lends its column statistics to profile.column.
    ASSERT_TRUE(kb_->upsert_data_profile(
        R"({"schema_signature":"s","generated_at_iso":"2026-01-01T00:00:00Z","notes":[],"tables":[{"name":"t","time_columns":[],)"
        R"("id_candidates":[],"columns":[{"name":"at","data_type":"TIMESTAMPTZ","nullable":false,"null_rate":0.0,"top_values":[],)"
        R"("role_hints":["time"],"annotations":{}}]}]})",
        sha256_hex(kProfiled)));
    plan("shapes", {{"lane", "sql_bi"}, {"planned_tools", Json::array({tool("chart.render")})}});
    // The run is never stepped. Its row and id serve all the direct calls in this test, which is
    // why the audit events can be counted together at the end.
    auto run = get_agent_run(*kb_, create("shapes")["run_id"].get<std::string>());
    ASSERT_TRUE(run && *run);
    // The reply has prose before and after the fence. The rewrite must return only the statement
    // inside it.
    fake_.on({.contains = "Rewrite this SQL"}, LlmReply::answer("Here:\n```sql\nSELECT region FROM sales\n```\nDone."));
    // Many rows fix a limit or a default. `dq.run_checks` holds sample rows between 10 and 5000,
    // so 9999 becomes 5000 and -7 becomes 10. A hundred characters with a chunk size of 10 give
    // two chunks and not ten, so very small sizes are raised. `metric.compute` adds up columns, 3
    // + 4 = 7.
    struct Case {
        const char* tool;
        // Wrong types are deliberate: a number as title or a string as rows must fall back to a
        // default and not fail. "approved" in these arguments is the model's own word, so the
        // unstructured tools still answer with `"proposal":true`.
        Json args;
        // Compared as text, so key order and number form count, such as 7.0 against 7. Character
        // counts are bytes: "thréé" is 3 plain letters and 2 letters of two bytes each, which
        // makes 7.
        const char* expect;  //!< compact output, or a part of it
    } cases[] = {
        {"chart.render", Json::object(), R"({"chart_type":"table","chart_spec":{"type":"table","encoding":"inferred"}})"},
        {"chart.render", {{"chart_type_hint", "Horizontal BAR"}, {"schema_json", "not json"}}, R"("chart_type":"bar")"},
        {"chart.render", {{"chart_type_hint", "b a r"}}, R"("chart_type":"table")"},
        {"chart.recommend", {{"schema_json", 5}, {"goal", "revenue"}}, R"("recommendations":)"},
        {"narrate.caption", {{"title", 3}}, R"({"title":"Dashboard","sentences":[)"},
        {"citation.bind", {{"rows", Json::array({1, 1, nullptr})}}, R"({"bindings":[1,1,null]})"},
        {"citation.bind", {{"rows", "x"}}, R"({"bindings":[]})"},
        {"dashboard.draft", Json::object(), R"("widgets":)"},
        {"layout.snapshot", {{"snapshot_id", ""}}, R"({"found":false})"},
        {"publish.embed_bundle", {{"bundle", nullptr}, {"nonce", "b1"}}, R"("requestId":)"},
        {"sql.rewrite", {{"sql", "select region from sales"}}, R"({"sql":"SELECT region FROM sales","rationale":)"},
        {"sql.explain_plan", {{"sql", "SELECT region FROM sales"}}, R"("supported":true)"},
        {"sql.explain_plan", {{"sql", "ANALYZE DELETE FROM sales"}}, R"({"plan_text":"Refused to explain agent SQL: )"},
        {"sql.explain_plan", {{"sql", "SELECT 1; DELETE FROM sales"}}, R"("supported":false)"},
        {"cost.estimate", Json::object(), R"("estimated_bytes":1,"estimated_rows":0,"cost_usd_proxy":0.0,"confidence":0.3,"dry_run_ok":false)"},
        {"cost.estimate", {{"sql", "DELETE FROM sales"}}, R"("dry_run_ok":false,"dry_run_error":"Refused to dry-run agent SQL: )"},
        {"cost.estimate", {{"sql", "SELECT region FROM sales"}}, R"("engine":)"},
        {"policy.compile", {{"policy_source_json", "{"}}, R"({"ok":false,"diagnostics":["policy_parse: invalid json policy source: )"},
        {"policy.check", {{"policy_source_json", R"({"requireApprovalRiskTiers":["medium"]})"}, {"kind", "x"}},
         R"({"decision":"require_approval","reasons":["risk tier 'medium' requires explicit human approval"]})"},
        {"policy.simulate_impact", {{"policy_source_json", R"({"denyKinds":["publish_embed"]})"}}, R"({"totalExamined":1,"denyCount":1,"requireApprovalCount":0})"},
        {"catalog.list_datasets", {{"limit", "20"}, {"layer", "GOLD"}}, R"({"datasets":[{"datasetId":)"},
        {"join.suggest",
         {{"schema_json", R"({"tables":[{"name":"orders","columns":[{"name":"ID"},{"name":"customer_id"}]},{"name":"customers","columns":[{"name":"id"},{"name":"customer_id"}]}]})"},
          {"left_table", "orders"}, {"right_table", "customers"}},
         R"({"suggestions":[],"heuristic_fallback":[{"kind":"name_overlap","column":"ID","confidence":0.6,"sql_hint":"ON a.ID = b.ID"},{"kind":"name_overlap","column":"customer_id","confidence":0.6,"sql_hint":"ON a.customer_id = b.customer_id"}]})"},
        {"profile.column", {{"schema_json", kProfiled}, {"table", "t"}, {"column", "runtime_ms"}}, R"("role_hint":"timestamp")"},
        {"profile.column", {{"schema_json", kProfiled}, {"table", "t"}, {"column", "span"}}, R"("role_hint":"metric")"},
        {"profile.column", {{"schema_json", kProfiled}, {"table", "t"}, {"column", "code"}}, R"("role_hint":"dimension")"},
        {"profile.column", {{"schema_json", kProfiled}, {"table", "t"}, {"column", "at"}},
         R"("role_hint":"timestamp","notes":["Heuristic from schema JSON; merged sampled profile when available (Phase 2)."],"data_profile":{"name":"at","data_type":"TIMESTAMPTZ","nullable":false,"null_rate":0.0,)"},
        {"profile.column", {{"schema_json", kProfiled + " "}, {"table", "t"}, {"column", "at"}},
         R"("role_hint":"timestamp","notes":["Heuristic from schema JSON; merged sampled profile when available (Phase 2)."]})"},  // another text, no profile
        {"unstructured.parse", {{"body_text", "one\n\n\n two \n\nthr\u00e9\u00e9"}, {"max_sections", -1}},
         R"({"outline":{"sections":[{"index":0,"preview":"one","chars":3},{"index":1,"preview":"two","chars":3},{"index":2,"preview":"thréé","chars":7}],"section_count":3}})"},
        {"unstructured.parse", {{"body_text", "a\n\nb"}, {"max_sections", 0}}, R"("section_count":1})"},
        {"unstructured.chunk", {{"artifact_id", "doc"}, {"body_text", std::string(100, 'x')}, {"max_chunk_chars", 10}, {"approved", true}},
         R"({"ok":true,"proposal":true,"chunk_count":2})"},
        {"unstructured.index", {{"artifact_id", "doc"}, {"chunks", {"a", ""}}, {"approved", 1}}, R"({"ok":true,"proposal":true,"indexed_chunks":2})"},
        {"unstructured.ingest", {{"artifact_id", "doc"}, {"title", "t"}, {"mime_type", "text/plain"}, {"source_uri", "u"}, {"body_text", "hello"}},
         R"("byte_length":5,"estimated_chunks":1,)"},
        {"unstructured.retrieve", {{"query", "hello"}, {"limit", 500}}, R"({"hits":[]})"},
        {"entity.resolve", {{"phrase", "Revenue by Customer region"}, {"schema_json", R"({"tables":[{"name":"customers","columns":[{"name":"region"},{"name":"id"}]}]})"}},
         R"({"matches":[{"kind":"column","name":"customers.region","score":0.75})"},
        {"metric.compute", {{"schema_json", R"({"tables":[{"name":"a","columns":[{},{},{}]},{"name":"b","columns":[{},{},{},{}]}]})"}},
         R"({"metric_id":"rowcount_proxy","value":7.0,"unit":"proxy_rows","source":"schema_shape_proxy"})"},
        {"metric.validate", {{"metric_id", "   "}}, R"({"valid":false,"registered":false,"reason":"metric_id required"})"},
        {"metric.validate", {{"metric_id", "gmv"}}, R"({"valid":true,"registered":false,)"},
        {"dataset.diff", {{"left_dataset_id", "ds_a"}, {"right_dataset_id", "ds_b"}}, R"("left_schema_hash":"H1","right_schema_hash":"h1","schema_hash_equal":false)"},
        {"dataset.diff", {{"left_dataset_id", "ds_c"}, {"right_dataset_id", "ds_c"}}, R"("left_schema_hash":null,"right_schema_hash":null,"schema_hash_equal":true)"},
        {"freshness.probe", {{"dataset_id", "ds_c"}}, R"({"freshness":{"dataset_id":"ds_c","layer":"gold","sink_uri":"/tmp/x","schema_hash":null,"version":1,"last_snapshot_id":null,)"},
        {"audit.emit", {{"event_type", "reviewed"}, {"payload", nullptr}}, R"({"ok":true,"lineage_id":"lineage_arun_)"},
        {"audit.emit", {{"event_type", ""}}, R"("lineage_id":"lineage_arun_)"},
        {"dq.run_checks", {{"dataset_id", "d"}, {"sample_rows", 9999}, {"checks", "nulls"}},
         R"({"datasetId":"d","checks":"nulls","sampleRows":5000,"violations":[],"status":"not_run"})"},
        {"dq.run_checks", {{"dataset_id", "d"}, {"sample_rows", -7}}, R"("checks":["nulls","uniqueness","schema"],"sampleRows":10)"},
        {"wrangle.validate_schema", {{"dataset_id", "d"}, {"columns", {{"a", "int"}}}},
         R"({"datasetId":"d","status":"unchecked","suggestions":{"a":"int"}})"},
        {"wrangle.suggest_casts", {{"dataset_id", ""}}, R"({"datasetId":"","status":"unchecked","suggestions":[]})"},
        {"pii.classify", {{"dataset_id", "d"}, {"columns", nullptr}}, R"({"datasetId":"d","classifiedColumns":null,"status":"classified"})"},
        {"wrangle.propose_patch", {{"dataset_id", "d"}, {"sample_rows", 5}}, R"("kind":"sql_patch")"},
        {"pii.propose_masking", {{"dataset_id", "d"}, {"sample_rows", 100000}, {"request_id", "mask-1"}},
         R"("requestId":"mask-1","kind":"governance_rule")"},
        {"lake.provision", {{"target_catalog", ""}, {"request_id", "lake-1"}}, R"("queued":true,"planned":true})"},
        {"pipeline.validate", {{"pipeline_id", "p9"}, {"sql", ""}},
         R"({"pipelineId":"p9","valid":false,"dryRun":false,"estimatedBytes":0,"estimatedRows":0,"costUsdProxy":0.0,"dryRunError":null,"softWarnings":["Pipeline p9 not found in workspace"]})"},
        {"pipeline.dry_run", {{"pipeline_id", "p9"}, {"sql", "SELECT region FROM sales"}}, R"("valid":true,"dryRun":true)"},
        {"pipeline.dry_run", {{"pipeline_id", "p9"}, {"sql", "COPY sales TO 'x.csv'"}},
         R"("valid":false,"dryRun":true,"estimatedBytes":0,"estimatedRows":0,"costUsdProxy":0.0,"dryRunError":"Refused to dry-run agent SQL: )"},
        {"pipeline.propose_patch", {{"pipeline_id", "p9"}, {"failure_class", ""}}, R"("kind":"pipeline_node")"},
        {"llm.workspace_settings", Json::object(), R"("accuracy_mode":)"},
        {"context.assemble", {{"rag_top_k", 3.0}}, R"("schema_signature":)"},
        {"lineage.trace", {{"dataset_id", "ds"}, {"column_name", 3}, {"limit", 0}},
         R"({"trace":{"dataset_id":"ds","event_count":0,"upstream_edges":0,"events":[]}})"},
        {"lineage.column.list", {{"dataset_id", "ds"}}, R"({"events":[]})"},
        {"lineage.column_diff", {{"before_run_id", "r1"}, {"after_run_id", "r1"}}, R"({"diff":{"before_run_id":"r1")"},
        {"context.retrieve_documents", {{"query", "50%_off"}, {"limit", 0}}, "[]"},
        {"llm.select_adapter", {{"adapter_id", "local"}, {"approved", "true"}}, R"("would_set_adapter_id":"local"})"},
        {"transform.apply_template", {{"template_id", "t1"}},
         R"({"planned":true,"notes":"Proposal-only: apply transforms via governed pipeline / HITL UI paths.","proposal":{"template_id":"t1","target_dataset_id":null,"params":{}}})"},
        {"mapping.validate",
         {{"mapping_spec_json", R"({"mapping_id":"m1","version":1,"source":{"dataset_id":"s"},"target":{"dataset_id":"t"},"transforms":[{}]})"}},
         R"({"mapping_id":"m1","source_dataset_id":"s","target_dataset_id":"t","transform_count":1,"merge_strategy":"append"})"},
        {"schema.evolve_preview", {{"proposal", nullptr}, {"table_format", 7}},
         R"({"preview":{"classification":"compatible","diff_summary":{"table_format":"delta","ops":[],"raw_op_count":0},"blockers":[]}})"},
    };
    // These datasets must exist before the table is worked through, because the diff, freshness
    // and listing cases look them up. The hashes H1 and h1 differ only in case and must count as
    // different; two absent hashes count as equal.
    for (const auto& [id, hash] : {std::pair{"ds_a", std::optional<std::string>("H1")}, {"ds_b", std::optional<std::string>("h1")},
                                   {"ds_c", std::optional<std::string>()}}) {
        CatalogDatasetInput input;
        input.dataset_id = id;
        input.name = id;
        // Stored in lower case, while the listing case asks for "GOLD".
        input.layer = "gold";
        input.sink_uri = "/tmp/x";
        input.schema_hash = hash;
        ASSERT_TRUE(upsert_catalog_dataset(*kb_, input));
    }
    // The cases share one knowledge base and their order matters. `policy.simulate_impact` expects
    // exactly one examined item, which the earlier `publish.embed_bundle` case queued; the
    // proposing cases stand after it for that reason. Likewise `unstructured.retrieve` finds no
    // hits for "hello" although an ingest of that word came before, since that ingest was only
    // proposed.
    for (const auto& c : cases) {
        tools::ToolCall call{c.tool, (*run)->run_id, schema_, c.args, **run, false, kb_.get(), {core_->app, core_->llm}};
        auto out = tools::dispatch_tool(call);
        // Fatal, so a failing case ends the table here and does not let later cases report errors
        // that only follow from it.
        ASSERT_TRUE(out) << c.tool << " " << c.args.dump() << ": " << out.error().message();
        EXPECT_NE(out->output_json.find(c.expect), std::string::npos) << c.tool << " " << c.args.dump() << " -> " << out->output_json;
        EXPECT_EQ(out->envelope["tool"], c.tool);
        // Some tools have no registered schema and are judged by the text alone. For the others
        // the whole output is validated, which covers the fields that a partial `expect` leaves
        // out.
        if (find_registered_tool(c.tool)) {
            auto valid = validate_with_registered_schema(c.tool, Json::parse(out->output_json));
            EXPECT_TRUE(valid) << c.tool << ": " << valid.error().message();
        }
    }
    // Absent and wrongly typed arguments give the same "requires" message. `execute_query` does
    // not take SQL from its arguments and still looks for an earlier step. Names are neither
    // trimmed nor folded: " ds_a" and "T" are unknown. When two things are wrong the first check
    // wins, so the left dataset is reported before the right one.
    struct Failure {
        const char* tool;
        Json args;
        // Only the start is compared, because messages such as the JSON parse errors continue with
        // details from the parser.
        const char* error;
    } failures[] = {
        {"sql.rewrite", Json::object(), "sql.rewrite requires sql"},
        {"sql.explain_plan", {{"sql", 1}}, "sql.explain_plan requires sql"},
        {"chart.recommend", {{"schema_json", ""}}, "invalid schema_json: "},
        {"policy.check", {{"policy_source_json", "{}"}}, "policy.check requires kind"},
        {"policy.define", {{"policy_source_json", R"({"denyKinds":[" "]})"}}, "policy_compile_failed: deny_kinds contains empty value"},
        {"dq.propose_rule", {{"dataset_id", "d"}}, "dq.propose_rule requires rule"},
        {"validate_sql_plan", Json::object(), "Could not resolve SQL from prior agent steps"},
        {"execute_query", {{"sql", "SELECT 1"}}, "Could not resolve SQL from prior agent steps"},
        {"audit.emit", {{"event_type", 42}}, "audit.emit requires event_type"},
        {"wrangle.suggest_casts", Json::object(), "wrangle.suggest_casts requires dataset_id"},
        {"schema.evolve_preview", Json::object(), "schema.evolve_preview requires proposal"},
        {"pipeline.validate", {{"pipeline_id", 7}}, "pipeline.validate requires pipeline_id"},
        {"llm.select_adapter", Json::object(), "llm.select_adapter requires adapter_id"},
        {"context.retrieve_documents", {{"query", 42}}, "context.retrieve_documents requires query"},
        {"lineage.column_diff", {{"before_run_id", "r1"}}, "lineage.column.diff requires after_run_id"},
        {"dataset.diff", {{"left_dataset_id", " ds_a"}, {"right_dataset_id", "nope"}}, "Unknown left_dataset_id  ds_a"},
        {"dataset.diff", {{"left_dataset_id", "ds_a"}, {"right_dataset_id", "nope"}}, "Unknown right_dataset_id nope"},
        {"freshness.probe", Json::object(), "freshness.probe requires dataset_id"},
        {"layout.snapshot", {{"snapshot_id", 1}}, "layout.snapshot requires snapshot_id"},
        {"entity.resolve", Json::object(), "entity.resolve requires phrase"},
        {"unstructured.index", {{"artifact_id", "doc"}, {"chunks", {"a", 1}}}, "unstructured.index chunks must be strings"},
        {"unstructured.index", {{"artifact_id", "doc"}, {"chunks", {{"a", 1}}}}, "unstructured.index requires chunks[]"},
        {"unstructured.ingest", {{"artifact_id", "doc"}, {"title", "t"}}, "unstructured.ingest requires mime_type"},
        {"join.suggest", {{"schema_json", R"({"tables":[{"name":"t","columns":[{"name":"a"}]}]})"}, {"left_table", "t"}, {"right_table", "t"}},
         "Could not find columns for one or both tables (left=t, right=t)"},
        {"join.suggest", {{"schema_json", "{}"}, {"left_table", "t"}}, "join.suggest requires right_table"},
        {"profile.column", {{"schema_json", kProfiled}, {"table", "T"}, {"column", "at"}}, "table T not found in schema"},
        {"profile.column", {{"schema_json", "[]"}, {"table", "t"}, {"column", "at"}}, "schema has no tables"},
        {"profile.column", {{"table", "t"}, {"column", "at"}}, "profile.column requires schema_json"},
        {"context.retrieve_documents", {{"query", "  "}}, "query cannot be empty"},
        {"mapping.validate", {{"mapping_spec_json", Json::object()}}, "mapping.validate requires mapping_spec_json"},
        {"mapping.validate", {{"mapping_spec_json", R"({"transforms":[]})"}}, "mapping_spec_"},
        {"pii.propose_masking", {{"dataset_id", 1}}, "pii.propose_masking requires dataset_id"},
        {"dq.run_checks", {{"dataset_id", 42}}, "dq.run_checks requires dataset_id"},
        {"dq_gate.validate", {{"dq_gate_json", "nope"}}, "dq_gate_invalid_json:"},
        {"snapshot.diff", {{"asset_id", "a"}}, "snapshot.diff requires from_snapshot_id"},
        {"time_travel", {{"asset_id", "a"}, {"row_limit", -1}}, "Unknown asset_id a"},
    };
    for (const auto& f : failures) {
        tools::ToolCall call{f.tool, (*run)->run_id, schema_, f.args, **run, false, kb_.get(), {core_->app, core_->llm}};
        auto out = tools::dispatch_tool(call);
        ASSERT_FALSE(out) << f.tool;
        EXPECT_TRUE(out.error().message().starts_with(f.error)) << f.tool << ": " << out.error().message();
    }
    // Every audit event of the run carries the run's lineage id; a failed call wrote none.
    auto events = list_agent_events(*kb_, (*run)->run_id);
    ASSERT_TRUE(events);
    std::vector<std::string> audits;
    for (const auto& e : *events)
        if (e.event_type == "audit_emit") audits.push_back(e.payload_json);
    // Comparing the full list fixes number and order. An explicit null payload stays null, while
    // an absent one becomes an empty object. An empty event type is accepted, but the number 42 is
    // not. The raw strings are split so that the run's id can be put in.
    EXPECT_EQ(audits, (std::vector<std::string>{
                          R"({"event_type":"reviewed","payload":null,"lineage_id":"lineage_)" + (*run)->run_id + "\"}",
                          R"({"event_type":"","payload":{},"lineage_id":"lineage_)" + (*run)->run_id + "\"}"}));
}

TEST_F(ToolsRunTest, ModelApprovalWritesNothingUntilAPersonApprovesTheStep) {
    // Reads the setting afresh on each call, so it shows what is stored at that moment. A failed
    // lookup gives a marker text instead of a crash, and two such results still compare as equal.
    // The check is a non-fatal one, since gtest's fatal assertions cannot be used in a function
    // that returns a value.
    auto stored_mode = [&] {
        auto ws = get_active_workspace_id(*kb_);
        EXPECT_TRUE(ws);
        auto row = get_workspace_llm_settings(*kb_, *ws);
        return row ? row->accuracy_mode : std::string("<no row: ") + row.error().message() + ">";
    };
    const std::string before = stored_mode();
    // The odd spacing and capitals in " HIGH " are there to show which parts of the code normalise
    // the value and which keep it.
    plan("tune accuracy", {{"lane", "sql_bi"},
                           {"planned_tools", Json::array({tool("llm.set_accuracy_mode", {{"accuracy_mode", " HIGH "}, {"approved", true}})})}});

    // Without the gate the model's "approved" alone only proposes.
    Json view = drive(create("tune accuracy")["run_id"]);
    ASSERT_EQ(view["status"], "completed") << view.dump();
    const Json proposed = Json::parse(view["steps"][0]["output_json"].get<std::string>());
    EXPECT_EQ(proposed["proposal"], true);
    // The note treats " HIGH " as the high tier, so the mode is recognised without regard to
    // spaces and case, while the value to be set is passed on unchanged.
    EXPECT_TRUE(proposed["tier_note"].get<std::string>().starts_with("max/high")) << proposed.dump();
    EXPECT_EQ(proposed["settings"]["would_set_accuracy_mode"], " HIGH ");
    EXPECT_EQ(stored_mode(), before);

    // With the gate the step waits, and writes once a person approves it.
    const std::string gated = create("tune accuracy", true)["run_id"];
    view = next(gated);
    ASSERT_EQ(view["status"], "waiting_approval") << view.dump();
    // Reaching the gate must not write anything; the setting is compared before the approval is
    // given.
    EXPECT_EQ(stored_mode(), before);
    ok("approve_agent_step", {{"request", {{"run_id", gated}, {"step_index", 1}, {"approved", true}}}});
    view = drive(gated);
    ASSERT_EQ(view["status"], "completed") << view.dump();
    // The identical arguments now lead to a write and not to a proposal.
    EXPECT_EQ(Json::parse(view["steps"][0]["output_json"].get<std::string>())["proposal"], false);
    EXPECT_EQ(stored_mode(), " HIGH ");
}

TEST_F(ToolsRunTest, DecompositionPlansAndWorksThroughItsSteps) {
    // Both steps carry the same hint and are answered by the default SQL, so both can succeed on
    // the sales data.
    fake_.on({.contains = "analytical planner"},
             LlmReply::answer(R"({"assumptions":[],"steps":[{"id":1,"title":"Totals","intent":"sum","query_hint":"revenue by region"},)"
                              R"({"id":2,"title":"Again","intent":"sum","query_hint":"revenue by region"}],"merge_strategy":"concat"})"));
    plan("decompose", {{"lane", "sql_bi"}, {"planned_tools", Json::array({tool("decompose_analysis")})}});
    auto run = get_agent_run(*kb_, create("decompose")["run_id"].get<std::string>());
    ASSERT_TRUE(run && *run);
    // The goal is a number and the schema an empty object. The call must still produce a plan and
    // not fail on them.
    tools::ToolCall plan_call{"decompose_analysis", (*run)->run_id, schema_, Json{{"goal", 5}, {"schema_json", "{}"}},
                              **run, false, kb_.get(), {core_->app, core_->llm}};
    auto planned = tools::dispatch_tool(plan_call);
    ASSERT_TRUE(planned) << planned.error().message();
    EXPECT_EQ(planned->envelope["summary"]["plan_steps"], 2);
    // The plan is a string of JSON inside the JSON output, so a reader has to parse it separately.
    EXPECT_TRUE(Json::parse(planned->output_json)["plan_json"].is_string());

    // Copies the run, schema and arguments and changes only the tool. The arguments hold no plan,
    // yet the tool must still come to the two steps.
    tools::ToolCall exec_call = plan_call;
    exec_call.tool_name = "execute_decomposed_analysis";
    auto executed = tools::dispatch_tool(exec_call);
    ASSERT_TRUE(executed) << executed.error().message();
    // The comparison of the dumped summary fixes the key order as well: 2 steps, 2 completed, 0
    // failed. The full output is printed on a mismatch, since the summary does not say which step
    // failed.
    EXPECT_EQ(executed->envelope["summary"].dump(), R"({"step_count":2,"completed_steps":2,"failed_steps":0})")
        << executed->output_json;
    auto valid = validate_with_registered_schema("execute_decomposed_analysis", Json::parse(executed->output_json));
    EXPECT_TRUE(valid) << valid.error().message();
}

}  // namespace
}  // namespace korvu
