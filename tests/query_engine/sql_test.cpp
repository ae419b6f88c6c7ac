/*
 * Covers two ways of reading outside input: SQL text and Parquet files. On the SQL side, backtick
 * names are rewritten to double quotes, queries are parsed to list their tables and table
 * functions, and a check decides whether a text is a read-only query. On the file side, Parquet
 * files are written to a temporary folder and peeked at with a row limit, singly and as a folder.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "query_engine/parquet_peek.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu {
namespace {

TEST(SyntaxTree, BackticksBecomeDoubleQuotesOutsideLiteralsAndComments) {
    // Quoting is converted, not just swapped: a double quote inside backticks is doubled, and a
    // doubled backtick becomes a single one, so `a``b` turns into "a`b". An unclosed backtick
    // leaves the text as it was.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SELECT `a` FROM `p.d.t`", R"(SELECT "a" FROM "p.d.t")"},
        {"SELECT '`lit`' -- `c`\n, `x`", "SELECT '`lit`' -- `c`\n, \"x\""},
        {"/* `c` */ SELECT `we\"ird`", "/* `c` */ SELECT \"we\"\"ird\""},
        {R"(SELECT "q`" , `a``b`)", R"(SELECT "q`" , "a`b")"},
        {"SELECT 'it''s `x`'", "SELECT 'it''s `x`'"},
        {"SELECT `open", "SELECT `open"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sql::rewrite_backticks(in), out) << in;
}

TEST(SyntaxTree, ReportsTablesAndTableFunctions) {
    // s.orders appears only inside the WITH body, so finding it shows that the search goes into
    // common table expressions.
    auto tree = sql::parse_queries("WITH x AS (SELECT * FROM s.orders) SELECT * FROM x JOIN range(3) r ON true");
    ASSERT_TRUE(tree) << tree.error().message();
    bool saw_orders = false;
    for (const auto& t : tree->tables()) saw_orders |= (t.schema == "s" && t.name == "orders");
    EXPECT_TRUE(saw_orders);
    EXPECT_EQ(tree->table_functions(), std::vector<std::string>{"range"});
}

TEST(SyntaxTree, ReadOnlyQueryCheck) {
    // Being a SELECT isn't enough: range is allowed, but functions that read files are not. One
    // bad statement fails the whole text, and text that is empty or doesn't parse counts as not
    // read-only.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"SELECT * FROM t", true},
        {"SELECT a FROM t QUALIFY row_number() OVER (PARTITION BY a) = 1", true},
        {"SELECT * EXCLUDE (b) FROM t GROUP BY ALL", true},
        {"SELECT * FROM t SEMI JOIN u USING (id)", true},
        {"SELECT `a` FROM `t`", true},
        {"WITH c AS (SELECT 1) SELECT * FROM c UNION ALL SELECT 2", true},
        {"SELECT * FROM range(10)", true},
        {"SELECT * FROM read_csv('/etc/passwd')", false},
        {"SELECT * FROM read_text('/etc/passwd')", false},
        {"INSERT INTO t VALUES (1)", false},
        {"DELETE FROM t", false},
        {"CREATE TABLE x AS SELECT 1", false},
        {"COPY t TO '/tmp/x'", false},
        {"SELECT 1; DROP TABLE t", false},
        {"SELEC 1", false},
        {"", false},
    };
    for (const auto& [sql, ok] : cases) EXPECT_EQ(sql::is_read_only_query(sql), ok) << sql;
}

TEST(ParquetPeek, LimitsAndFailures) {
    test::TempDir dir;
    test::duck_exec("COPY (SELECT i FROM range(10) t(i)) TO '" + dir.file("a.parquet") + "' (FORMAT parquet)");
    test::duck_exec("COPY (SELECT i FROM range(10) t(i)) TO '" + dir.file("b.parquet") + "' (FORMAT parquet)");
    test::duck_exec("COPY (SELECT 1 AS i) TO '" + dir.file("upper.PARQUET") + "' (FORMAT parquet)");
    test::write_text(dir.file("junk.parquet"), "not parquet at all");

    struct Case {
        std::uint64_t limit;
        std::uint64_t rows;
    };
    // A limit of 0 still returns one row, and a limit above the file's 10 rows returns all 10.
    for (auto [limit, rows] : std::vector<Case>{{0, 1}, {3, 3}, {1000, 10}, {250000, 10}}) {
        auto r = peek_parquet_file(dir.file("a.parquet"), limit);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->row_count, rows) << limit;
    }
    auto big = peek_parquet_file(dir.path(), 250000);  // junk.parquet spoils the folder
    EXPECT_FALSE(big);

    auto missing = peek_parquet_file(dir.file("nope.parquet"), 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "path does not exist: " + dir.file("nope.parquet"));
    EXPECT_EQ(peek_parquet_file("", 5).error().message(), "path does not exist: ");
    // The first file holds valid Parquet and differs in the case of its extension, the second has
    // the right extension but no Parquet inside. Both give the same top message, with one further
    // entry in the error chain.
    for (const char* bad : {"upper.PARQUET", "junk.parquet"}) {
        auto r = peek_parquet_file(dir.file(bad), 5);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "read_parquet failed for " + dir.file(bad));
        EXPECT_EQ(r.error().chain().size(), 2u);
    }
}

TEST(ParquetPeek, FolderOfFiles) {
    test::TempDir dir;
    for (const char* f : {"a.parquet", "b.parquet"})
        test::duck_exec("COPY (SELECT i FROM range(10) t(i)) TO '" + dir.file(f) + "' (FORMAT parquet)");
    test::write_text(dir.file("notes.txt"), "ignored");
    // The limit applies to the folder as a whole: two files of 10 rows make 20, cut to 15. The
    // text file is skipped because of its extension, unlike a broken .parquet file, which fails
    // the peek.
    auto r = peek_parquet_file(dir.path(), 15);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->row_count, 15u);
}

}  // namespace
}  // namespace korvu
