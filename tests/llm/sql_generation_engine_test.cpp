// Generated SQL against a real folder engine: the schema is what the page gets
// from `get_schema_info`, and every accepted answer and fallback query runs
// through `execute_query` with the rows checked.
#include <gtest/gtest.h>

#include <duckdb.h>

#include <fstream>

#include "app/execution/query_forms.hpp"
#include "app/lib.hpp"
#include "app/llm/answers.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/response_validation/sql_guard.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/core_fixture.hpp"
#include "query_engine/duckdb/session.hpp"

namespace korvu {
namespace {

using fakes::LlmReply;

// Writes a 250-row parquet file through its own in-memory DuckDB (a null path opens one), apart
// from the engine under test. Ids run from 0 to 249 and bucket is id % 3, so buckets 0, 1 and 2
// hold 84, 83 and 83 rows. The reasoning check at the end of the first test relies on that 84.
void write_parquet(const std::string& path) {
    duckdb_database db;
    duckdb_connection conn;
    ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &conn), DuckDBSuccess);
    const std::string sql = "COPY (SELECT range AS id, range % 3 AS bucket FROM range(250)) TO '" + path +
                            "' (FORMAT parquet)";
    duckdb_result r;
    // EXPECT rather than ASSERT, so a failed copy still reaches the three release calls below.
    EXPECT_EQ(duckdb_query(conn, sql.c_str(), &r), DuckDBSuccess);
    duckdb_destroy_result(&r);
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}

class SqlGenerationEngineTest : public testsupport::CoreFixture {
protected:
    void SetUp() override {
        core_ = build_core(std::make_shared<MemoryCredentialStore>());
        // north appears twice, so grouping gives two rows out of three. The temporary stream
        // closes at the end of the statement, which puts the whole file on disk before the folder
        // is activated.
        std::ofstream(data_.path() / "sales.csv") << "region,revenue\nnorth,10\nsouth,32\nnorth,7\n";
        write_parquet((data_.path() / "events.parquet").string());
        auto kb = KnowledgeBase::open(kb_dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        *core_->app->kb->lock() = *kb;
        use_openai("sk-engine-test");
        // Activation comes after both files are written, and the schema is read after activation,
        // so schema_ describes both tables.
        activate_folder(data_.path());
        schema_ = to_json_text(ok("get_schema_info", Json::object()));
    }
    // Members are destroyed after TearDown, so the fixture lets go of the core while the
    // directories, the fake provider and the endpoint override still exist.
    void TearDown() override { core_.reset(); }
    Json ask(const std::string& q) {
        return {{"messages", Json::array({{{"role", "user"}, {"content", q}}})}, {"schema", schema_}};
    }
    //! The rows of the answer's first SQL block, run on the active engine.
    Json run_first_block(const std::string& answer) {
        auto blocks = extract_sql_blocks(answer);
        // ASSERT cannot be used in a function that returns a value. An answer without SQL is
        // recorded here as a failure and gives a null Json, which then fails the caller's check
        // for `rows`.
        EXPECT_FALSE(blocks.empty()) << answer;
        if (blocks.empty()) return Json();
        return ok("execute_query", {{"sql", blocks.front()}});
    }

    testing::TempDir data_, kb_dir_;
    fakes::LlmProviderFake fake_;
    // Has to stay below fake_: members are built in declaration order and this one reads the
    // fake's base URL.
    fakes::ScopedLlmEndpoints endpoints_{fake_.base_url()};
    std::string schema_;
};

TEST_F(SqlGenerationEngineTest, AcceptedAnswersAndTheFallbackRunOnTheFolder) {
    ASSERT_NE(schema_.find("\"sales\""), std::string::npos) << schema_;
    // A first answer naming a column the files lack, then one that reads them.
    fake_.on({.call = 0, .contains = "revenue by region"}, LlmReply::answer("```sql\nSELECT region, SUM(price) FROM sales GROUP BY region\n```"));
    fake_.on({.call = 1, .contains = "revenue by region"}, LlmReply::answer("```sql\nSELECT region, SUM(revenue) AS total FROM sales GROUP BY region "
                                           "ORDER BY region\n```\n[CHART_TYPE: bar]"));
    const std::string answer = ok("generate_sql", ask("revenue by region"));
    const Json rows = run_first_block(answer);
    ASSERT_TRUE(rows.contains("rows")) << rows.dump();
    // The groups are north with 10 + 7 = 17 and south with 32. ORDER BY region fixes their order,
    // so [1][1] below is the total of south.
    EXPECT_EQ(rows["rows"].size(), 2u) << rows.dump();
    EXPECT_EQ(rows["rows"][0][0], "north");
    EXPECT_EQ(rows["rows"][1][1].dump(), "32");

    // Two refused answers: the template query over the first table runs too.
    fake_.set_default_answer("```sql\nSELECT nothing FROM nowhere\n```");
    const std::string fallback = ok("generate_sql", ask("anything"));
    // The fallback's own text stays whole; the checks' reason and the refused
    // query follow it on tag lines for the page to end the turn as a failure.
    EXPECT_TRUE(fallback.starts_with("I could not produce a fully validated model response after retries")) << fallback;
    // One search string pins the order: closing fence, chart tag, then the reason with nothing
    // between them.
    EXPECT_NE(fallback.find("```\n[CHART_TYPE: table]\n[CHECK_FAILED: \""), std::string::npos) << fallback;
    EXPECT_TRUE(fallback.ends_with("[REJECTED_SQL: \"SELECT nothing FROM nowhere\"]")) << fallback;
    const Json fb_rows = run_first_block(fallback);
    ASSERT_TRUE(fb_rows.contains("rows")) << fb_rows.dump();
    // The test does not fix which table comes first in the schema. The template query gives all 3
    // rows of sales, or 200 of the 250 events because of its LIMIT 200.
    EXPECT_TRUE(fb_rows["rows"].size() == 3u || fb_rows["rows"].size() == 200u) << fb_rows["rows"].size();

    // The reasoning loop's accepted SQL runs as well.
    fake_.set_default_answer("```sql\nSELECT bucket, COUNT(*) AS n FROM events GROUP BY bucket ORDER BY bucket\n```");
    // This command returns an object whose final_sql is bare SQL, so it goes to the engine without
    // any block extraction.
    const Json reasoning = ok("generate_sql_with_reasoning", ask("events per bucket"));
    ASSERT_EQ(reasoning["status"], "success") << reasoning.dump();
    const Json ev = ok("execute_query", {{"sql", reasoning["final_sql"]}});
    ASSERT_EQ(ev["rows"].size(), 3u) << ev.dump();
    EXPECT_EQ(ev["rows"][0][1].dump(), "84");
}

TEST_F(SqlGenerationEngineTest, AnswersRunOnAnEmbeddedDatabase) {
    auto session = duck::Session::open();
    ASSERT_TRUE(session) << session.error().message();
    // Customer a has 3 + 5 = 8 and b has 4. The total of 8 is checked on the first row below.
    ASSERT_TRUE((*session)->exec_internal("CREATE TABLE orders AS SELECT * FROM (VALUES ('a', 3), ('b', 4), ('a', 5)) "
                                          "t(customer, amount)"));
    auto listed = (*session)->list_schema();
    ASSERT_TRUE(listed) << listed.error().message();
    listed->engine_kind = "local_datafusion";
    // Replaces the folder's schema for the following ask() calls. The session belongs to this
    // test, so the orders table reaches the generator through this text.
    schema_ = to_json_text(schema_info_json(*listed));

    fake_.set_default_answer("```sql\nSELECT customer, SUM(amount) AS total FROM orders GROUP BY customer ORDER BY "
                             "customer\n```");
    const std::string answer = ok("generate_sql", ask("spend per customer"));
    auto rows = (*session)->run(extract_sql_blocks(answer).at(0));
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->rows.size(), 2u);
    EXPECT_EQ(rows->rows[0][1].dump(), "8");

    fake_.set_default_answer("```sql\nSELECT missing FROM orders\n```");
    const std::string fallback = ok("generate_sql", ask("something else"));
    auto all = (*session)->run(extract_sql_blocks(fallback).at(0));
    ASSERT_TRUE(all) << all.error().message();
    // The table holds 3 rows, fewer than the template's limit, so the fallback returns all of
    // them.
    EXPECT_EQ(all->rows.size(), 3u);
}

}  // namespace
}  // namespace korvu
