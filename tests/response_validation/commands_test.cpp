// The SQL check commands through the dispatcher: answers and their key order,
// and the dry run by the active engine's kind.
#include <gtest/gtest.h>

#include <fstream>

#include "app/records/json_text.hpp"
#include "query_engine/local_files.hpp"
#include "tests/response_validation/schemas.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

using namespace korvu::test;

//! An engine that only names its kind: the dry run never runs anything.
class KindOnlyEngine : public QueryEngine {
public:
    // Keeps a view, not a copy, so the characters must outlive the engine. The tests pass string
    // literals, which do.
    explicit KindOnlyEngine(std::optional<std::string_view> kind) : kind_(kind) {}
    // Both calls fail with the same text, so a dry run that did turn to the engine would get an
    // error instead of an answer.
    Result<QueryResult> execute_query(std::string_view) override { return fail("not used"); }
    Result<SchemaInfo> fetch_schema() override { return fail("not used"); }
    std::optional<std::string_view> engine_kind_name() const override { return kind_; }

private:
    std::optional<std::string_view> kind_;
};

class SqlCheckCommands : public testsupport::CommandFixture {
protected:
    // Makes a local files engine the active one, with a table t of columns a and b and one row. A
    // failed assertion in here ends only this helper; the calling test goes on.
    void use_local_files() {
        const auto folder = dir_.path() / "files";
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before the engine reads the folder.
        std::ofstream(folder / "t.csv") << "a,b\n1,2\n";
        auto engine = LocalFilesEngine::create(folder.string());
        ASSERT_TRUE(engine) << engine.error().message();
        ASSERT_TRUE((*engine)->load_tables());
        *app_->engine->lock() = *engine;
    }
    // Replaces the active engine for the calls that follow. No value stands for an engine that
    // does not name its kind.
    void use_kind(std::optional<std::string_view> kind) {
        *app_->engine->lock() = std::make_shared<KindOnlyEngine>(kind);
    }
    // The default schema names no engine kind. Two kinds meet in a dry run: the active engine's
    // decides the "engine" label, the schema's decides whether MongoDB's pass applies and whether
    // a syntax error names the grammar.
    Json dry_run(const std::string& sql, const std::string& schema = "{}") {
        return value("dry_run_sql", {{"sql", sql}, {"schema", schema}});
    }
};

// Compares the serialized text, because comparing parsed objects would not show a change in key
// order.
TEST_F(SqlCheckCommands, ValidateSqlPlanAnswersTheVerdictInItsKeyOrder) {
    EXPECT_EQ(to_json_text(value("validate_sql_plan", {{"sql", "select id from orders"}, {"schema", kShop}})),
              R"({"valid":true,"error_code":null,"user_hint":null,"retryable":false})");
    // The column name contains the word update, which must not count as a write.
    EXPECT_EQ(to_json_text(value("validate_sql_plan", {{"sql", "select last_update from t"}, {"schema", "{}"}})),
              R"({"valid":true,"error_code":null,"user_hint":null,"retryable":false})");
    // The orders table of this schema has a total but no amount.
    auto refused = value("validate_sql_plan", {{"sql", "select amount from orders"}, {"schema", kShop}});
    EXPECT_EQ(refused["error_code"], "unknown_column_reference");
    EXPECT_EQ(refused["retryable"], true);
    // A missing argument is an error of the command itself, not a verdict, and the message names
    // the argument.
    EXPECT_NE(error("validate_sql_plan", {{"sql", "select 1"}}).find("schema"), std::string::npos);
}

// Valid SQL that the checks once refused: an outer query's column inside a
// correlated EXISTS, a derived table's alias named like a schema table, a
// literal that overflows a DOUBLE.
TEST_F(SqlCheckCommands, ValidateSqlPlanAcceptsValidSqlThatTheChecksOnceRefused) {
    // The schema has a store table without a currency_rank column, so the second text passes only
    // if the derived table's alias hides it. In the third, 1e309 lies above the largest DOUBLE,
    // about 1.8e308.
    const char* texts[] = {
        "select o_orderkey from orders where exists (select 1 from lineitem where l_orderkey = o_orderkey)",
        "select store.currency_rank from (select 1 as currency_rank) store",
        "select o_orderkey from orders where o_totalprice < 1e309",
    };
    for (const char* sql : texts)
        EXPECT_EQ(value("validate_sql_plan", {{"sql", sql}, {"schema", kTpch}})["valid"], true) << sql;
}

TEST_F(SqlCheckCommands, ValidateGeneratedSqlAddsModeWarningsToValidAnswers) {
    const std::string answer = "```sql\nselect customer_id from orders group by customer_id\n```";
    // Without a mode the answer gets just the GROUP BY warning, and a warning leaves "valid" true.
    auto plain = value("validate_generated_sql", {{"responseText", answer}, {"schema", kShop}});
    EXPECT_EQ(to_json_text(plain),
              R"({"valid":true,"blocks":["select customer_id from orders group by customer_id"],"error":null,)"
              R"("soft_warnings":["SQL block 1: GROUP BY without an aggregate function detected. This likely returns )"
              R"(non-deterministic rows."]})");

    // The mode is recognized despite its capitals, the blank between its words and the blanks
    // around it. Its own warning brings the count to two and comes first.
    auto advanced = value("validate_generated_sql",
                          {{"responseText", answer}, {"schema", kShop}, {"analysisMode", " Advanced SQL "}});
    ASSERT_EQ(advanced["soft_warnings"].size(), 2u);
    EXPECT_TRUE(advanced["soft_warnings"][0].get<std::string>().starts_with("SQL block 1 does not include an advanced"));

    // ML mode asks for temporal windows when the answer speaks of time.
    auto ml = [&](const std::string& sql, const std::string& prose) {
        // Puts the SQL in a fence and the prose behind it, so that each can be varied alone.
        return value("validate_generated_sql", {{"responseText", "```sql\n" + sql + "\n```\n" + prose},
                                                {"schema", kShop},
                                                {"analysisMode", "ml_analytics"}})["soft_warnings"];
    };
    const std::string windowed = "select created_at as month, lag(total) over (order by created_at) as prev from orders";
    // Has a CTE but no window, and uses month as a column name.
    const std::string unwindowed = "with m as (select created_at as month, total from orders) select month, total from m";
    EXPECT_EQ(ml(windowed, "Revenue by month."), Json::array());
    const Json temporal = ml(unwindowed, "Revenue by month.");
    ASSERT_EQ(temporal.size(), 1u) << temporal;
    EXPECT_NE(temporal[0].get<std::string>().find("temporal window feature"), std::string::npos);
    // The same SQL as before with other prose gives no warning: the month in the SQL is not
    // enough, the words around it decide.
    EXPECT_EQ(ml(unwindowed, "Revenue per customer."), Json::array());

    // A refused answer lists neither blocks nor warnings; only the error is filled.
    auto refused = value("validate_generated_sql", {{"responseText", "```sql\ndelete from orders\n```"}, {"schema", kShop}});
    EXPECT_EQ(to_json_text(refused),
              R"({"valid":false,"blocks":[],"error":"SQL block 1 failed validation: Only read-only analytics )"
              R"(queries are allowed in this workflow.","soft_warnings":[]})");
}

// With the local files engine active the SQL is really checked, and the report carries
// "datafusion" as its engine whether the text passes or not.
TEST_F(SqlCheckCommands, DryRunOnTheEmbeddedEngine) {
    use_local_files();
    struct Case {
        std::string sql;
        std::string schema;
        bool ok;
        // JSON rather than a string, so that nullptr can stand for a null error.
        Json error;
    };
    // The error field also carries lint notes: "ok" stays true, "[soft]" opens the text and
    // several notes are joined with "; ". Semicolons at the end do not count as further
    // statements. In the last row a, b and sum(a) are the three selected expressions.
    const Case cases[] = {
        {"SELECT a FROM t;;;", "{}", true, nullptr},
        {"SELECT 1; SELECT 2", "{}", false, "Only a single SQL statement is allowed"},
        {"DELETE FROM t", "{}", false, "Only read-only SELECT/CTE queries are allowed"},
        {"DELETE FROM t", R"({"engine_kind":"mongodb"})", true, nullptr},
        {"COPY t TO '/tmp/out.csv'", "{}", false, "Only read-only SELECT/CTE queries are allowed"},
        {"SELECT * FROM read_text('/etc/passwd')", "{}", false,
         "Only read-only SELECT/CTE queries are allowed (table function read_text is not allowed)"},
        {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", "{}", false,
         "Only read-only SELECT/CTE queries are allowed"},
        {"", "{}", false, "SQL parser produced no statements"},
        // Lints run on the text as given; a refused text gets none.
        {"SELECT * FROM t JOIN t u ON t.a = u.a;", "{}", true,
         "[soft] SQL block 1: 'SELECT *' with JOIN risks column collisions and over-fetching. Prefer explicit column "
         "lists."},
        {"SELECT * FROM t CROSS JOIN t u; SELECT 2", "{}", false, "Only a single SQL statement is allowed"},
        {"SELECT a, b, sum(a) FROM t CROSS JOIN t u", "{}", true,
         "[soft] SQL block 1: aggregate with no GROUP BY but 3 selected expressions \u2014 consider whether a GROUP BY "
         "is needed.; SQL block 1: explicit CROSS JOIN detected. Verify this is intentional \u2014 it produces a "
         "Cartesian product."},
    };
    for (const auto& c : cases) {
        auto report = dry_run(c.sql, c.schema);
        EXPECT_EQ(report["ok"], c.ok) << c.sql;
        EXPECT_EQ(report["error"], c.error) << c.sql;
        EXPECT_EQ(report["engine"], "datafusion") << c.sql;
    }
    auto into = dry_run("SELECT * INTO x FROM t", R"({"engine_kind":"local_datafusion"})");
    EXPECT_EQ(into["ok"], false);
    // The embedded engine runs DuckDB's grammar: no note on which grammar refused.
    EXPECT_EQ(into["error"], "SQL syntax error: SELECT INTO not supported!");
    // The active engine is still the local one; only the schema says postgresql, and that is
    // enough to add the note on the grammar.
    auto pg = dry_run("SELECT TOP 1 a FROM t", R"({"engine_kind":"postgresql"})");
    EXPECT_EQ(pg["error"], "SQL syntax error: syntax error at or near \"1\" (checked with DuckDB's SQL grammar)");
}

TEST_F(SqlCheckCommands, DryRunOnOtherKindsAndWithoutEngine) {
    // No engine has been set yet at this point, and the lint still runs.
    auto none = dry_run("SELECT * FROM a JOIN b ON a.id = b.id");
    EXPECT_EQ(to_json_text(none),
              R"({"ok":true,"error":"[soft] SQL block 1: 'SELECT *' with JOIN risks column collisions and )"
              R"(over-fetching. Prefer explicit column lists.","estimated_bytes":null,"estimated_rows":null,)"
              R"("cost_usd_proxy":null,"engine":"unknown_no_dryrun"})");
    use_kind(std::nullopt);
    EXPECT_EQ(dry_run("SELECT 1")["engine"], "unknown_no_dryrun");
    // The label is the kind as the engine spells it plus a suffix, so BigQuery keeps its capitals.
    // Three kinds get "_explain_skipped", the other two "_no_dryrun".
    const std::pair<std::string_view, std::string> kinds[] = {
        {"postgresql", "postgresql_explain_skipped"},
        {"trino", "trino_explain_skipped"},
        {"redshift", "redshift_explain_skipped"},
        {"mongodb", "mongodb_no_dryrun"},
        {"BigQuery", "BigQuery_no_dryrun"},
    };
    for (const auto& [kind, engine] : kinds) {
        use_kind(kind);
        // With these kinds active even a DELETE is answered with "ok" and no error, in contrast to
        // the local engine above.
        auto report = dry_run("DELETE FROM x");
        EXPECT_EQ(report["ok"], true) << kind;
        EXPECT_EQ(report["engine"], engine);
        EXPECT_EQ(report["error"], nullptr);
    }
    use_kind("postgresql");
    // Lints do not depend on the engine's kind: the note is the same as without an engine.
    auto linted = dry_run("SELECT * FROM a JOIN b ON a.id = b.id");
    EXPECT_EQ(linted["engine"], "postgresql_explain_skipped");
    EXPECT_EQ(linted["error"],
              "[soft] SQL block 1: 'SELECT *' with JOIN risks column collisions and over-fetching. Prefer explicit "
              "column lists.");
    EXPECT_NE(error("dry_run_sql", {{"sql", "SELECT 1"}}).find("schema"), std::string::npos);
}

}  // namespace
}  // namespace korvu
