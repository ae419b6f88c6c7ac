// The decomposition planner (two attempts, the cache keyed by goal, schema and
// semantic model) and the executor over DuckDB on a small CSV folder: only
// one read-only query per step reaches the engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/execution/active_engine.hpp"
#include "app/llm/decomposition.hpp"
#include "app/memory/knowledge_base.hpp"
#include "common/digest.hpp"
#include "app/state/app_state.hpp"
#include "query_engine/local_files.hpp"
#include "tests/llm/planning_fixture.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::llm {
namespace {

using fakes::LlmReply;

// The first step leaves id at 0 and its title and query_hint empty to bring out the planner's
// defaults; the second carries values that must come through unchanged, id 7 included.
constexpr const char* kPlan =
    R"({"assumptions":["a"],"steps":[{"id":0,"title":"","intent":"count rows","query_hint":""},)"
    R"({"id":7,"title":"Sum","intent":"sum","query_hint":"sum of x"}],"merge_strategy":"join"})";
constexpr const char* kSchema = R"({"tables":[{"name":"t","columns":[{"name":"x","type":"BIGINT"}]}]})";

// The app starts without a knowledge base or an engine; a test opens what it needs, and
// NoEngineFailsTheWholeCall counts on the engine being absent.
class DecompositionTest : public ::testing::Test {
protected:
    DecompositionTest() { llm.state = LlmState::with_config(llm.config()); }

    void open_kb() {
        auto kb = KnowledgeBase::open(kb_dir.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        *app->kb->lock() = *kb;
    }
    void open_engine() {
        // The stream is a temporary, closed at the end of this statement, so the three rows are on
        // disk before load_tables() reads the folder. Queries name the table t after the file.
        std::ofstream(data_dir.path() / "t.csv") << "x\n1\n2\n3\n";
        auto engine = LocalFilesEngine::create(data_dir.path().string());
        ASSERT_TRUE(engine);
        ASSERT_TRUE((*engine)->load_tables());
        *app->engine->lock() = *engine;
    }
    //! Every step-writing request's user message, in order.
    std::vector<std::string> step_messages() {
        std::vector<std::string> out;
        for (const auto& c : llm.chats()) {
            // Index 1 is the user's message. Step requests open with "Goal:\n", as
            // step_user_message() builds them, which keeps the planner's own request out of the
            // list.
            std::string user = c["messages"][1]["content"];
            if (user.starts_with("Goal:\n")) out.push_back(user);
        }
        return out;
    }

    testing::FakeLlm llm;
    korvu::testing::TempDir kb_dir;
    korvu::testing::TempDir data_dir;
    // Members are destroyed in reverse order, so the app drops its references to the engine and
    // the knowledge base before the folders holding their files are removed.
    std::shared_ptr<AppState> app = AppState::create();
};

TEST(DecompositionPrompts, PlannerAndStepMessages) {
    EXPECT_EQ(planner_system_prompt(""),
              "You are an analytical planner for Korvudb. \nOutput a single JSON object ONLY (no markdown), shape:\n{\n"
              "  \"assumptions\": [string],\n"
              "  \"steps\": [{ \"id\": number, \"title\": string, \"intent\": string, \"query_hint\": string }],\n"
              "  \"merge_strategy\": string\n}\nEach step is a sub-question or slice of work; query_hint should say what "
              "the final ```sql``` (or Mongo SELECT) should retrieve. Keep 2\u20136 steps unless trivial.");
    EXPECT_EQ(query_writer_system_prompt(""),
              "You are a query-writer for Korvudb. Output exactly one executable query in one ```sql ...``` block only. "
              "No prose.\n\nUse only the provided schema and hint.");
    DecompositionStep step{3, "Totals", "sum it", "sum of x"};
    // The semantic part brings its own newline at both ends and goes in between "{}\n" and
    // "\nStep", so the blank lines come out right with or without it.
    EXPECT_EQ(step_user_message("g", "{}", "\nSemantic model JSON:\nM\n", step, "bad column"),
              "Goal:\ng\n\nSchema:\n{}\n\nSemantic model JSON:\nM\n\nStep 3 - Totals\nIntent: sum it\nQuery hint: sum of x"
              "\n\nPrevious attempt failed with this validator feedback:\nbad column\nReturn corrected SQL only in one "
              "fenced sql block.");
    EXPECT_EQ(step_user_message("g", "{}", "", step, ""),
              "Goal:\ng\n\nSchema:\n{}\n\nStep 3 - Totals\nIntent: sum it\nQuery hint: sum of x");
}

TEST_F(DecompositionTest, ProseRefusedOnFirstAttemptTakenLenientlyOnSecond) {
    // Both attempts get this same answer, so the outcome depends on how strictly each reads it:
    // the first refuses text around the JSON, the second picks the object out.
    llm.fake.set_default_answer(std::string("Here is the plan: ") + kPlan + " Enjoy.");
    auto r = plan_decomposition("Goal", kSchema, *app, *llm.state, "decompose_analysis");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(llm.chats().size(), 2u);
    ASSERT_EQ(r->plan.steps.size(), 2u);
    // Id 0 becomes 1, the empty title becomes "Step 1", and the empty hint takes over the intent
    // "count rows".
    EXPECT_EQ(r->plan.steps[0].id, 1u);
    EXPECT_EQ(r->plan.steps[0].title, "Step 1");
    EXPECT_EQ(r->plan.steps[0].query_hint, "count rows");
    EXPECT_EQ(r->plan.steps[1].id, 7u);
    EXPECT_TRUE(r->plan_json.starts_with("{\n  \"assumptions\": [\n    \"a\"\n  ],\n  \"steps\""));
}

TEST_F(DecompositionTest, EmptyStepsFailBothAttempts) {
    llm.fake.set_default_answer(R"({"assumptions":[],"steps":[],"merge_strategy":""})");
    auto r = llm_decompose_analysis("Goal", kSchema, *app, *llm.state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Decomposition plan contains no steps; fallback parse failed: Decomposition plan contains no steps");
    EXPECT_EQ(llm.chats().size(), 2u);
}

TEST_F(DecompositionTest, CacheSharesGoalsByCaseAndBlanksAndReplansForNewSemanticModel) {
    open_kb();
    llm.fake.set_default_answer(kPlan);
    auto first = llm_decompose_analysis("Total Sales", kSchema, *app, *llm.state);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(llm.chats().size(), 1u);

    auto hit = llm_decompose_analysis("  total sales \n", kSchema, *app, *llm.state);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, *first);
    EXPECT_EQ(llm.chats().size(), 1u);  // from the cache, nothing sent

    // The trailing blank leaves the JSON equal but not its text, and the key goes by the text.
    ASSERT_TRUE(llm_decompose_analysis("total sales", std::string(kSchema) + " ", *app, *llm.state));
    EXPECT_EQ(llm.chats().size(), 2u);  // another schema text, another entry

    auto kb = *app->kb->lock();
    auto conn = kb->connection();
    ASSERT_TRUE(conn);
    // The row is tied to the schema by the SHA-256 of its text, so it belongs to kSchema without
    // the extra blank used above.
    ASSERT_TRUE((*conn)->execute("INSERT INTO semantic_model (id, payload, schema_signature) VALUES (1, ?1, ?2)",
                                 std::string(R"({"entities":[]})"), sha256_hex(kSchema)));
    // Goal and schema match the first call, which is cached, so the third request comes from the
    // new semantic model being part of the key.
    ASSERT_TRUE(llm_decompose_analysis("total sales", kSchema, *app, *llm.state));
    ASSERT_EQ(llm.chats().size(), 3u);
    EXPECT_NE(std::string(llm.chats()[2]["messages"][1]["content"]).find("\nSemantic model JSON:\n{\"entities\":[]}\n"),
              std::string::npos);
}

TEST_F(DecompositionTest, StepPassesOnRetryAndEngineErrorIsFedBack) {
    open_engine();
    const std::string plan = R"({"assumptions":[],"steps":[{"id":1,"title":"Count","intent":"count","query_hint":"n"}],)"
                             R"("merge_strategy":""})";
    // Calls are numbered across the whole run: 0 is the planner, 1 the step's first try, 2 its
    // retry.
    llm.fake.on({.call = 0}, LlmReply::answer(plan));
    // A read-only SELECT that gets past the query check and breaks in DuckDB when 'abc' is cast to
    // an integer.
    llm.fake.on({.call = 1}, LlmReply::answer("```sql\nSELECT CAST('abc' AS INTEGER) AS v FROM t\n```"));
    // Two fenced blocks: the first one is taken, as the stored query below shows.
    llm.fake.on({.call = 2}, LlmReply::answer("```sql\nSELECT x FROM t\n``` and ```sql\nSELECT 1\n```"));
    auto r = execute_decomposition_plan("g", kSchema, *app, *llm.state);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->steps.size(), 1u);
    const auto& s = r->steps[0];
    EXPECT_EQ(s.status, "ok");
    EXPECT_EQ(s.retries, 1u);
    EXPECT_EQ(s.query, "SELECT x FROM t");
    EXPECT_EQ(s.row_count, 3u);
    EXPECT_FALSE(s.error);
    auto steps = step_messages();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].find("Previous attempt failed"), std::string::npos);
    EXPECT_NE(steps[1].find("\n\nPrevious attempt failed with this validator feedback:\n"), std::string::npos) << steps[1];
    EXPECT_NE(steps[1].find("Keep intent the same, but fix table/column names"), std::string::npos) << steps[1];
}

TEST_F(DecompositionTest, WritingAndFileReadingQueriesNeverReachTheEngine) {
    open_engine();
    const std::string out_file = (data_dir.path() / "out.csv").string();
    const std::string copy = "```sql\nCOPY t TO '" + out_file + "'\n```";
    const std::string plan = R"({"steps":[{"id":1,"title":"A","intent":"a","query_hint":"a"},)"
                             R"({"id":2,"title":"B","intent":"b","query_hint":"b"},)"
                             R"({"id":3,"title":"C","intent":"c","query_hint":"c"}]})";
    llm.fake.on({.call = 0}, LlmReply::answer(plan));
    // Matched on the step's heading rather than a call number, so the retries of a step get the
    // same refused query again.
    llm.fake.on({.contains = "Step 1 - A"}, LlmReply::answer(copy));
    llm.fake.on({.contains = "Step 2 - B"}, LlmReply::answer("```sql\nSELECT * FROM read_text('/etc/passwd')\n```"));
    llm.fake.on({.contains = "Step 3 - C"}, LlmReply::answer("```sql\nINSERT INTO t VALUES (9)\n```"));
    auto r = execute_decomposition_plan("g", kSchema, *app, *llm.state);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->steps.size(), 3u);
    for (const auto& s : r->steps) {
        EXPECT_EQ(s.status, "failed") << s.title;
        // Two retries after the first try, so three refused answers before a step is given up.
        EXPECT_EQ(s.retries, 2u);
        // gtest evaluates the streamed text just when the check fails, that is when query has a
        // value, so the dereference is not reached on an empty one.
        EXPECT_FALSE(s.query) << s.title << ": " << *s.query;
        EXPECT_TRUE(s.error) << s.title;
    }
    EXPECT_FALSE(std::filesystem::exists(out_file));
    auto engine = *app->engine->lock();
    auto rows = engine->execute_query("SELECT count(*) FROM t");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows[0][0], 3);
}

TEST_F(DecompositionTest, LongQueryIsStoppedByTheTimeOut) {
    open_engine();
    ::setenv("KORVUDB_QUERY_TIMEOUT_MS", "300", 1);
    const std::string plan = R"({"steps":[{"id":1,"title":"A","intent":"a","query_hint":"a"}]})";
    llm.fake.on({.call = 0}, LlmReply::answer(plan));
    // The cross join has 200,000,000 times 200,000,000, or 4e16, rows, far more than 300 ms
    // allows. It is a plain SELECT, so the time limit ends it and not the query check.
    llm.fake.set_default_answer(
        "```sql\nSELECT sum(a.range * b.range) FROM range(200000000) a, range(200000000) b\n```");
    auto r = execute_decomposition_plan("g", R"({"tables":[]})", *app, *llm.state);
    ::unsetenv("KORVUDB_QUERY_TIMEOUT_MS");
    // The variable is unset before this point because a failing ASSERT returns at once and would
    // leave the short limit to later tests in the same process.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->steps[0].status, "failed");
    ASSERT_TRUE(r->steps[0].error);
    EXPECT_TRUE(r->steps[0].error->starts_with("Execution failed: Query timed out")) << *r->steps[0].error;
}

TEST_F(DecompositionTest, NoEngineFailsTheWholeCall) {
    llm.fake.on({.call = 0}, LlmReply::answer(R"({"steps":[{"id":1,"title":"A","intent":"a","query_hint":"a"}]})"));
    llm.fake.set_default_answer("```sql\nSELECT 1\n```");
    auto r = execute_decomposition_plan("g", "{}", *app, *llm.state);
    // Unlike a refused or failing query, which is recorded on its step, a missing engine comes
    // back as the error of the call.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No engine configured");
}

}  // namespace
}  // namespace korvu::llm
