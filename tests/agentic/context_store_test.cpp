// The corpus, the context bundle and the step-output lookups on a real
// knowledge base.
#include <fmt/format.h>

#include "app/agentic/context_bundle.hpp"
#include "app/agentic/rag_corpus.hpp"
#include "app/agentic/step_outputs.hpp"
#include "app/memory/agents/runs.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Runs the corpus, the context bundle and the step lookups against a real SQLite knowledge base, a
// fresh one for each test, so row caps and ordering are checked as stored. Tests arrange data
// through the stores or raw SQL, call the function, then read back its result or the table itself.
// The corpus must be seeded before a search can hit, and a run must exist before steps are put
// into it. Schema text comes from a generator with deliberate gaps, so lenient reading is covered
// along with the normal case.
class AgentContext : public testing::KbTest {};

std::string schema_of(int tables, bool first_unnamed = false) {
    Json doc = {{"tables", Json::array()}};
    for (int i = 0; i < tables; ++i) {
        // The trailing 5 is not a column object and has to be skipped, which is why the body
        // expected for t0 lists just a and b.
        Json t = {{"name", fmt::format("t{}", i)}, {"columns", {{{"name", "a"}}, {{"name", "b"}}, 5}}};
        if (i == 0 && first_unnamed) t.erase("name");
        // Table t1 loses its columns and must still get a row, with nothing after the word
        // columns.
        if (i == 1) t.erase("columns");
        doc["tables"].push_back(t);
    }
    return doc.dump();
}

TEST_F(AgentContext, ReseedingWritesOneRowPerTableOfTheFirst64) {
    ASSERT_TRUE(reindex_rag_source(*kb, schema_of(70)));
    // The second call must replace the rows, not add to them: the count stays at 64 instead of
    // reaching 128. The cap drops t64 to t69.
    ASSERT_TRUE(reindex_rag_source(*kb, schema_of(70)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM rag_corpus_fts"), 64);
    EXPECT_EQ(text("SELECT body FROM rag_corpus_fts WHERE source_ref = 'schema::t0'"), "table t0 columns a, b");
    EXPECT_EQ(text("SELECT body FROM rag_corpus_fts WHERE source_ref = 'schema::t1'"), "table t1 columns ");
    // A schema that can't be read, or whose tables is not an array, is accepted and leaves the
    // corpus as it was. The searches below still find all 64 rows.
    ASSERT_TRUE(reindex_rag_source(*kb, "not json"));
    ASSERT_TRUE(reindex_rag_source(*kb, R"({"tables":{}})"));

    struct Case {
        std::string query;
        std::int64_t limit;
        std::size_t hits;
    };
    // Limits of 0 and -3 are raised to 1. The prefix t5 matches t5 and t50 to t59, eleven rows,
    // which the limit cuts to 8, while t63 matches one table.
    const Case cases[] = {{"columns", 0, 1}, {"columns", -3, 1}, {"columns", 1000, 64}, {"t5", 8, 8}, {"t63", 8, 1}, {"?!", 8, 0}};
    for (const auto& c : cases) {
        auto hits = rag_corpus_search(*kb, c.query, c.limit);
        ASSERT_TRUE(hits) << hits.error().message();
        EXPECT_EQ(hits->size(), c.hits) << c.query << " " << c.limit;
    }
    auto best = rag_corpus_search(*kb, "t63", 8);
    EXPECT_EQ((*best)[0].source_ref, "schema::t63");
    // Scores lie below zero, as with the bm25 rank of SQLite's FTS5, where a lower number means a
    // better match.
    EXPECT_LT((*best)[0].score, 0.0);
}

TEST_F(AgentContext, SearchWithoutTermsStillCreatesTheCorpus) {
    auto hits = rag_corpus_search(*kb, "   ", 8);
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
    // The table has to be created before the early answer for a query without terms, or the first
    // blank search would leave no corpus behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'rag_corpus_fts'"), 1);
}

TEST_F(AgentContext, CatalogSummaryListsDatasetsPromotionsAndFacts) {
    // Each dataset is a minute newer than the one before, and the padded minutes make text order
    // equal time order.
    for (int i = 0; i < 60; ++i)
        exec(fmt::format("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, updated_at) VALUES "
                         "('ds{}', 'D{}', 'bronze', 's', '2024-01-01 00:{:02}:00')",
                         i, i, i));
    auto bundle = assemble_agent_context(*kb, std::string("  "), std::nullopt, "", 8);
    ASSERT_TRUE(bundle) << bundle.error().message();
    // The list is cut to 48 of the 60 and runs newest first, so ds59 leads it.
    ASSERT_EQ(bundle->dataset_ids.size(), 48u);
    EXPECT_EQ(bundle->dataset_ids.front(), "ds59");
    EXPECT_EQ(bundle->catalog_summary.substr(0, 27), "- D59 (ds59) layer=bronze\n-");
    EXPECT_NE(bundle->catalog_summary.back(), '\n');
    EXPECT_EQ(bundle->schema_signature, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(bundle->rag_snippets.empty());
    // The stamp is ISO text in UTC: after the ten characters of the date comes a T, and the offset
    // closes it.
    EXPECT_EQ(bundle->assembled_at_iso.substr(bundle->assembled_at_iso.size() - 6), "+00:00");
    EXPECT_EQ(bundle->assembled_at_iso[10], 'T');

    // One dataset is left so that the whole summary, blank lines included, can be compared as a
    // single text.
    exec("DELETE FROM catalog_datasets WHERE dataset_id <> 'ds59'");
    exec("INSERT INTO catalog_zone_promotions (promotion_id, dataset_id, from_zone, to_zone) VALUES "
         "('p1', 'ds59', 'bronze', 'silver')");
    auto workspace = get_active_workspace_id(*kb);
    ASSERT_TRUE(workspace) << workspace.error().message();
    // The fact is stored under the active workspace, whose facts the summary below lists.
    ASSERT_TRUE(upsert_workspace_memory_fact(*kb, *workspace, "finance", "fiscal_year_start", "April", std::nullopt, "{}",
                                             std::nullopt));
    auto full = assemble_agent_context(*kb, std::nullopt, std::nullopt, "{}", 8);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->catalog_summary,
              "- D59 (ds59) layer=bronze\n\nZone promotions (catalog graph):\n"
              "- dataset=ds59 bronze \u2192 silver (promotion_id=p1)\n\n\nWorkspace memory (approved facts):\n"
              "- [finance] fiscal_year_start = April\n");
}

TEST_F(AgentContext, StepOutputLookupsSearchFromTheNewestStep) {
    ASSERT_TRUE(insert_agent_run(*kb, "r", "g", "s", "sql_bi", false));
    auto put = [&](std::int64_t i, const std::string& output) {
        // The row is written first because the status update that stores the output needs a step
        // to act on.
        ASSERT_TRUE(upsert_agent_step(*kb, "r", i, "t", "x", "{}", "completed", false));
        ASSERT_TRUE(update_agent_step_status(*kb, "r", i, "completed", output, std::nullopt));
    };
    auto none = latest_step_sql(*kb, "r");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Could not resolve SQL from prior agent steps");
    put(1, R"({"sql":"SELECT 1","plan_json":{"steps":[]}})");
    put(2, R"({"sql":"SELECT 2","plan_json":"   "})");
    put(3, R"({"sql":5})");
    put(4, "not json");
    // The search goes back from step 4, which is not JSON, past step 3, whose sql is a number, to
    // step 2. The plan lookup goes one further, since the plan in step 2 is blank text, and
    // returns step 1's object as JSON text.
    EXPECT_EQ(*latest_step_sql(*kb, "r"), "SELECT 2");
    EXPECT_EQ(*resolve_decomposition_plan_for_run(*kb, "r"), R"({"steps":[]})");
}

}  // namespace
}  // namespace korvu
