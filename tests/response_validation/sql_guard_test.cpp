/*
 * Runs SQL texts and fenced model answers against small schemas and pins the verdict, the error
 * code and the wording of the hint. Many tests pass rows of SQL, schema, code and hint through one
 * helper that calls the guard; the expected code shows which step refuses a text first, such as
 * the keyword scan before the size limit and the parse. Other tests call the single-statement
 * check and the agent tools' check and compare their messages with the guard's. The last ones
 * cover name normalizing, cutting blocks out of an answer and validating them one after the other.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/response_validation/schema_facts.hpp"
#include "app/response_validation/sql_guard.hpp"
#include "query_engine/sql/syntax_tree.hpp"
#include "tests/response_validation/schemas.hpp"

namespace korvu {
namespace {

using namespace korvu::test;

// One text with the verdict expected for it. The last member has a default, so a row may stop
// after the code; the hint is then not compared. The schema is a bare pointer, so its characters
// must live until the check is done.
struct GuardCase {
    std::string sql;
    const char* schema;
    std::optional<std::string> code;  //!< none: valid
    std::string hint = {};            //!< exact, or a prefix when it ends in "..."
};

// Checks the whole verdict, not just the code: a valid one must carry no code, no hint and no
// retry flag, and a refused one must be retryable whatever the reason.
void expect_verdict(const GuardCase& c) {
    const SqlPlanValidation v = guard_destructive_sql(c.sql, c.schema);
    // Names the text in failure messages, cut to 120 bytes because some tests pass texts of more
    // than 20,000.
    SCOPED_TRACE(c.sql.substr(0, 120));
    if (!c.code) {
        EXPECT_TRUE(v.valid) << v.error_code.value_or("") << ": " << v.user_hint.value_or("");
        EXPECT_FALSE(v.error_code);
        EXPECT_FALSE(v.user_hint);
        EXPECT_FALSE(v.retryable);
        return;
    }
    EXPECT_FALSE(v.valid);
    EXPECT_TRUE(v.retryable);
    EXPECT_EQ(v.error_code, c.code) << v.user_hint.value_or("");
    // A row without a hint checks the code alone.
    if (c.hint.empty()) return;
    ASSERT_TRUE(v.user_hint);
    if (c.hint.ends_with("...")) {
        // Removes the three dots, so "SQL syntax error: ..." matches a hint that begins with "SQL
        // syntax error: ".
        const std::string prefix = c.hint.substr(0, c.hint.size() - 3);
        EXPECT_TRUE(v.user_hint->starts_with(prefix)) << *v.user_hint;
    } else {
        EXPECT_EQ(*v.user_hint, c.hint);
    }
}

// The exact hint for a text refused by the keyword scan. The answer validation at the end of the
// file repeats it behind the block's number.
constexpr const char* kUnsafe = "Only read-only analytics queries are allowed in this workflow.";
// The hint for a statement that parses but is not a plain query. When a function is to blame, its
// name follows in parentheses, so some rows write the text out and others append to it.
constexpr const char* kNotReadOnly = "Only read-only SELECT/CTE queries are allowed";

TEST(GuardDestructiveSql, StepsInOrder) {
    // The code tells which step refused the text. A write keyword wins over the statement count,
    // so a SELECT followed by a DELETE is an unsafe write while two SELECTs are a parse error. FOR
    // UPDATE is caught by its keyword, FOR SHARE only by the parser. COPY, EXPLAIN and SHOW are
    // not among the keywords and are refused after parsing. A text of no-break and ideographic
    // spaces counts as empty, but a lone comment does not: it gets as far as the parser.
    const GuardCase cases[] = {
        {"", kShop, "empty_sql", "Generated SQL was empty. Ask the model to return one executable query block."},
        {" \n\t ", kShop, "empty_sql"},
        {"\u00a0\u3000", kShop, "empty_sql"},
        {"DROP TABLE x", kShop, "unsafe_write_query", kUnsafe},
        {"drop\ttable x", kNoSchema, "unsafe_write_query"},
        {"select * from orders; DELETE FROM orders", kShop, "unsafe_write_query"},
        {"WITH d AS (DELETE FROM orders RETURNING *) SELECT * FROM d", kShop, "unsafe_write_query"},
        {"Create table x as select 1", kNoSchema, "unsafe_write_query"},
        {"SELECT 1;", kNoSchema, std::nullopt},
        {"SELECT 1; SELECT 2", kNoSchema, "sql_parse_error", "Only a single SQL statement is allowed"},
        {"EXPLAIN SELECT 1", kNoSchema, "sql_parse_error", kNotReadOnly},
        {"-- nothing but a comment", kNoSchema, "sql_parse_error", "SQL parser produced no statements"},
        {"DESCRIBE orders", kShop, "sql_parse_error", kNotReadOnly},
        {"SHOW TABLES", kShop, "sql_parse_error", kNotReadOnly},
        {"SUMMARIZE orders", kShop, "sql_parse_error", kNotReadOnly},
        {"COPY orders TO '/tmp/x.csv'", kShop, "sql_parse_error", kNotReadOnly},
        {"SELECT * FROM read_text('/etc/passwd')", kNoSchema, "sql_parse_error",
         "Only read-only SELECT/CTE queries are allowed (table function read_text is not allowed)"},
        {"SELECT * FROM orders WHERE id IN (SELECT 1 FROM read_csv('/etc/passwd'))", kShop, "sql_parse_error",
         "Only read-only SELECT/CTE queries are allowed (table function read_csv is not allowed)"},
        {"SELECT * INTO copy_of FROM orders", kShop, "sql_parse_error", "SQL syntax error: ..."},
        {"SELECT * FROM orders FOR UPDATE", kShop, "unsafe_write_query"},
        {"SELECT * FROM orders FOR SHARE", kShop, "sql_parse_error", "SQL syntax error: ..."},
        {"SELECT * FROM range(3)", kNoSchema, std::nullopt},
        {"SELEC 1", kNoSchema, "sql_parse_error", "SQL syntax error: ..."},
    };
    for (const auto& c : cases) expect_verdict(c);
}

// Write keywords count only as whole words of the code: a name that holds one,
// or a literal, quoted name or comment that does, is no write.
TEST(GuardDestructiveSql, WriteKeywordsAreWholeWordsOfTheCode) {
    const GuardCase cases[] = {
        {"select last_update from t", kNoSchema, std::nullopt},
        {"select created_at, dropped from t", kNoSchema, std::nullopt},
        {"select 'update t set a = 1' as note", kNoSchema, std::nullopt},
        {"select 1 -- drop table t", kNoSchema, std::nullopt},
        {"select 1 /* insert into t */", kNoSchema, std::nullopt},
        {R"(select "delete" from t)", kNoSchema, std::nullopt},
        {"select `update` from t", kNoSchema, std::nullopt},
        {"select 'it''s' as a; update t set a = 1", kNoSchema, "unsafe_write_query"},
        {"UPDATE t SET a = 1", kNoSchema, "unsafe_write_query"},
        {"insert/**/into t values (1)", kNoSchema, "unsafe_write_query"},
        {"select 1 from t where x = '' ; truncate t", kNoSchema, "unsafe_write_query"},
    };
    for (const auto& c : cases) expect_verdict(c);
}

TEST(GuardDestructiveSql, SizeIsBoundedBeforeAnyParse) {
    // Padding inside a comment keeps the text one valid query.
    auto padded = [](std::size_t total) {
        // The opening has 11 characters and the end 2, so a total of 20,000 takes 19,987 x's. A
        // total below 13 would wrap around, as the sizes are unsigned.
        std::string sql = "select 1 /*";
        sql += std::string(total - sql.size() - 2, 'x');
        sql += "*/";
        return sql;
    };
    // Exactly 20,000 characters are still accepted; one more is refused.
    expect_verdict({padded(20'000), kNoSchema, std::nullopt});
    // 20,003 characters as given, but 20,000 once the blanks at both ends are gone.
    expect_verdict({"  " + padded(20'000) + "\n", kNoSchema, std::nullopt});  // trimmed first
    expect_verdict({padded(20'001), kNoSchema, "query_too_large",
                    "Generated SQL is too large; simplify filters or reduce decomposition depth."});
    // The keyword scan comes before the size.
    expect_verdict({"insert into t select 1 /*" + std::string(30'000, 'x') + "*/", kNoSchema, "unsafe_write_query"});
}

TEST(GuardDestructiveSql, MongoDbSubset) {
    // The schema spells its kind "MongoDB" and is still taken for one. The JOIN and GROUP BY rule
    // comes first and the table check after it. Without listed tables that check has nothing to
    // compare with, so even a text that does not parse is valid there, and EXPLAIN passes where
    // the ordinary path refuses it.
    const GuardCase cases[] = {
        {"select a from c join d on c.x = d.x", kMongo, "mongodb_subset_violation",
         "MongoDB mode supports simple SELECT/WHERE/LIMIT only. Remove JOIN/GROUP BY."},
        {"select a from c group by a", kMongo, "mongodb_subset_violation"},
        // Only the substrings with their blanks count; the table check then
        // finds d.
        {"select a from c\njoin d on c.x = d.x", kMongo, "unknown_table_reference", "Unknown table reference(s): d..."},
        {"select a from c where x = 1 limit 5", kMongo, std::nullopt},
        // MongoDB texts skip the read-only parse: text that does not parse
        // reaches the table check, which reports it.
        {"selec a from c", kMongo, "unknown_table_reference", "SQL syntax error: ..."},
        {"-- nothing", kMongo, "unknown_table_reference", "SQL parser produced no statements"},
        {"selec a from c", kMongoNoTables, std::nullopt},
        {"EXPLAIN SELECT a FROM c", kMongo, std::nullopt},
    };
    for (const auto& c : cases) expect_verdict(c);
}

// Text DuckDB's grammar refuses is never valid; unless the schema's engine runs
// on DuckDB, the hint says which grammar refused it.
TEST(GuardDestructiveSql, TextsOutsideDuckDbsGrammarAreSyntaxErrors) {
    // Forms from other SQL dialects that stop at the parser, so it does not matter whether their
    // tables and columns exist.
    const char* texts[] = {
        "SELECT * FROM sales.orders ORDER BY id FETCH FIRST 1 ROWS WITH TIES",
        "SELECT xmlelement(name a) FROM sales.orders",
        "SELECT id FROM sales.orders WHERE id IS DOCUMENT",
        "SELECT SAFE_CAST(id AS INT64) FROM sales.orders",
        "SELECT TOP 5 id FROM sales.orders",
        "SELECT * FROM sales.orders o CROSS APPLY f(o.id)",
    };
    for (const char* sql : texts) {
        // This schema's kind is postgresql, which is why the note on the grammar must stand at the
        // end of each hint.
        auto v = guard_destructive_sql(sql, kSalesSchema);
        EXPECT_EQ(v.error_code, "sql_parse_error") << sql;
        ASSERT_TRUE(v.user_hint) << sql;
        EXPECT_TRUE(v.user_hint->starts_with("SQL syntax error: ")) << *v.user_hint;
        EXPECT_TRUE(v.user_hint->ends_with(" (checked with DuckDB's SQL grammar)")) << *v.user_hint;
    }
    // The schemas with local_datafusion and rest_json leave the note out, so here the hint ends
    // with the parser's own message.
    auto local = guard_destructive_sql("SELECT TOP 5 id FROM orders", kShop);
    ASSERT_TRUE(local.user_hint);
    EXPECT_EQ(*local.user_hint, "SQL syntax error: syntax error at or near \"5\"");
    auto rest = guard_destructive_sql("SELEC 1", R"({"engine_kind":"rest_json"})");
    EXPECT_EQ(rest.user_hint, "SQL syntax error: syntax error at or near \"SELEC\"");
}

TEST(GuardDestructiveSql, DuckDbSyntaxPasses) {
    // Passing takes more than parsing, since the table and column checks run on these texts as
    // well. The recursive CTE r, the lambda's x and the columns that PIVOT works with must not be
    // reported as unknown, and VALUES has no table at all.
    const char* texts[] = {
        "SELECT id FROM orders QUALIFY row_number() OVER (PARTITION BY customer_id ORDER BY id) = 1",
        "SELECT * FROM orders SEMI JOIN customers ON orders.customer_id = customers.id",
        "SELECT * FROM orders ANTI JOIN customers ON orders.customer_id = customers.id",
        "SELECT TRY_CAST(total AS INTEGER) FROM orders",
        "SELECT * EXCLUDE (total) FROM orders",
        "SELECT customer_id, sum(total) FROM orders GROUP BY ALL",
        "SELECT * FROM orders PIVOT (sum(total) FOR customer_id IN (1, 2))",
        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT n FROM r",
        "SELECT `id` FROM `orders`",
        "SELECT list_transform([1, 2], x -> x + 1) FROM orders",
        "VALUES (1, 2)",
        "FROM orders",
        "(SELECT id FROM orders) UNION (SELECT id FROM customers)",
    };
    for (const char* sql : texts) expect_verdict({sql, kShop, std::nullopt});
}

TEST(GuardDestructiveSql, TableReferences) {
    // A schema table with a qualified name is known under its bare name too, so orders matches
    // sales.orders. The reverse does not hold: sales.orders is unknown where the schema lists only
    // orders. For sales.nope both forms are unknown and both are reported. The list of known
    // tables is sorted.
    const GuardCase cases[] = {
        {"select * from sales.orders", kShop, "unknown_table_reference",
         "Unknown table reference(s): sales.orders. Known schema tables include: customers, orders"},
        {"select * from orders", kSalesSchema, std::nullopt},
        {R"(select * from "sales"."orders")", kSalesSchema, std::nullopt},
        {"select * from sales.nope", kSalesSchema, "unknown_table_reference",
         "Unknown table reference(s): sales.nope, nope. Known schema tables include: customers, orders, "
         "sales.customers, sales.orders"},
        // In order of first appearance, each once.
        {"select * from zeta z join alpha a on true join zeta z2 on true", kShop, "unknown_table_reference",
         "Unknown table reference(s): zeta, alpha. Known schema tables include: customers, orders"},
        {"select * from ORDERS", kShop, std::nullopt},
        // A CTE name is no unknown table, even where it is defined elsewhere.
        {"select * from (with x as (select 1) select * from x) s, x", kShop, std::nullopt},
        // Tables of subqueries in expressions are not walked.
        {"select id from orders where customer_id in (select id from ghosts)", kShop, std::nullopt},
        {"select * from orders union all select * from ghosts", kShop, "unknown_table_reference"},
        {"select * from (select * from ghosts) g", kShop, "unknown_table_reference"},
        {"select * from unnest([1, 2]) u", kShop, std::nullopt},
    };
    for (const auto& c : cases) expect_verdict(c);

    // Ten tables, t_j down to t_a, written in reverse. The hint must list the first eight in
    // sorted order, so t_i and t_j fall away, and taking them in schema order would show at once.
    // The comma goes before each table except the first.
    std::string many = R"({"tables":[)";
    for (char t = 'j'; t >= 'a'; --t) many += std::string(t == 'j' ? "" : ",") + R"({"name":"t_)" + t + R"("})";
    many += "]}";
    // The string behind this pointer lives to the end of the test, so the case can hold it during
    // the call.
    expect_verdict({"select * from nope", many.c_str(), "unknown_table_reference",
                    "Unknown table reference(s): nope. Known schema tables include: t_a, t_b, t_c, t_d, t_e, t_f, "
                    "t_g, t_h"});
}

TEST(GuardDestructiveSql, ColumnReferences) {
    // A qualified name is checked against the table its alias stands for, a bare one only when it
    // is clear which table it could belong to. With orders and customers joined, a bare nope
    // passes but c.nope does not; with orders joined to itself there is one column list, so nope
    // is refused. Letter case does not matter, not even in quoted names. Some places are left
    // unchecked, such as QUALIFY and the ORDER BY inside an aggregate, while FILTER and the
    // branches of a CASE are checked.
    const GuardCase cases[] = {
        {"select amount from orders", kShop, "unknown_column_reference",
         "Unknown column reference(s): amount. Ensure columns exist in the selected schema tables."},
        {"select o.amount from orders o", kShop, "unknown_column_reference", "Unknown column reference(s): o.amount..."},
        {"select orders.amount from orders", kShop, "unknown_column_reference",
         "Unknown column reference(s): orders.amount..."},
        // Bare names across two tables are not checked; in a self-join they are.
        {"select nope from orders join customers on orders.customer_id = customers.id", kShop, std::nullopt},
        {"select nope from orders a join orders b on a.id = b.id", kShop, "unknown_column_reference",
         "Unknown column reference(s): nope..."},
        {"select o.id from orders o join customers c on o.customer_id = c.nope", kShop, "unknown_column_reference",
         "Unknown column reference(s): c.nope..."},
        // A select alias is fine in GROUP BY, HAVING and ORDER BY, not in WHERE.
        {"select total as t2 from orders group by t2 having t2 > 1 order by t2", kShop, std::nullopt},
        {"select total as t2 from orders where t2 > 1", kShop, "unknown_column_reference",
         "Unknown column reference(s): t2..."},
        // Columns of CTEs, derived tables and UNNEST are not checked.
        {"with x as (select id from orders) select whatever, x.other from x", kShop, std::nullopt},
        {"select whatever from (select id from orders) s", kShop, std::nullopt},
        {"select u from unnest([1, 2]) t(u)", kShop, std::nullopt},
        // A correlated subquery checks bare names against its own table, then
        // against the levels around it.
        {"select id from orders o where exists (select 1 from customers where name = 'a' and o.id = id)", kShop,
         std::nullopt},
        {"select id from orders o where exists (select 1 from customers where total > 1)", kShop, std::nullopt},
        {"select id from orders o where exists (select 1 from customers where nope > 1)", kShop,
         "unknown_column_reference", "Unknown column reference(s): nope..."},
        // A window's arguments are checked; its OVER parts are not.
        {"select sum(total) over (partition by nope order by nope2) from orders", kShop, std::nullopt},
        {"select sum(nope) over (partition by id) from orders", kShop, "unknown_column_reference"},
        {"select count(*) filter (where nope > 1) from orders", kShop, "unknown_column_reference"},
        {"select string_agg(name, ',' order by nope) from customers", kShop, std::nullopt},
        {"select case when total > 1 then nope else 0 end from orders", kShop, "unknown_column_reference"},
        {"select id from orders qualify row_number() over (order by id) = nope", kShop, std::nullopt},
        {R"(select "ID", "Orders".total from "Orders")", kShop, std::nullopt},
        // A table listed without columns: every reference to it is unknown.
        {"select e.kind from events e", kNoColumns, "unknown_column_reference", "Unknown column reference(s): e.kind..."},
        {"select kind from events", kNoColumns, "unknown_column_reference", "Unknown column reference(s): kind..."},
    };
    for (const auto& c : cases) expect_verdict(c);

    // Eleven unknown names: the first eight in byte order.
    expect_verdict({"select c01, c02, c03, c04, c05, c06, c07, c08, c09, c10, c11 from customers", kShop,
                    "unknown_column_reference",
                    "Unknown column reference(s): c01, c02, c03, c04, c05, c06, c07, c08. Ensure columns exist in the "
                    "selected schema tables."});
}

// Queries of the TPC-H and TPC-DS kind that DuckDB binds: correlated
// subqueries read the enclosing levels' columns, and a derived table's or a
// CTE's alias hides a schema table of the same name.
TEST(GuardDestructiveSql, BenchmarkQueriesPass) {
    // The column names carry their table's letter, so it can be seen which level a bare name
    // belongs to: in a subquery on lineitem, o_orderkey can only come from the orders around it.
    // The schema's store table has no currency_rank, item or return_ratio, so the texts with an
    // alias or a CTE of that name fail if the schema table is consulted instead.
    const char* texts[] = {
        // EXISTS with the outer level's column unqualified.
        "select o_orderpriority, count(*) as order_count from orders where o_orderdate >= date '1993-07-01' and "
        "exists (select * from lineitem where l_orderkey = o_orderkey and l_commitdate < l_receiptdate) "
        "group by o_orderpriority order by o_orderpriority",
        // EXISTS and NOT EXISTS over aliases of one table.
        "select count(*) from lineitem l1 where exists (select * from lineitem l2 where l2.l_orderkey = l1.l_orderkey "
        "and l2.l_suppkey <> l1.l_suppkey) and not exists (select * from lineitem l3 where l3.l_orderkey = "
        "l1.l_orderkey and l3.l_receiptdate > l3.l_commitdate)",
        "select c_name from customer where c_custkey in (select o_custkey from orders where o_totalprice > c_acctbal)",
        "select c_phone from customer where c_acctbal > (select avg(c_acctbal) from customer where c_acctbal > 0.00) "
        "and not exists (select * from orders where o_custkey = c_custkey)",
        // Scalar subqueries in the select list and in HAVING.
        "select o_orderkey, (select count(*) from lineitem where l_orderkey = o_orderkey) as line_count from orders",
        "select o_custkey, count(*) from orders group by o_custkey having count(*) > "
        "(select count(*) from lineitem where l_suppkey = o_custkey)",
        // A derived table, a CTE reference and a CTE named like the schema
        // table store.
        "select 'store' as channel, store.item, store.return_ratio, store.currency_rank from (select l_partkey as item, "
        "sum(l_quantity) / 2 as return_ratio, rank() over (order by sum(l_quantity)) as currency_rank from lineitem "
        "group by l_partkey) store where store.currency_rank <= 10",
        "with ranked as (select s_store_sk, 1 as currency_rank from store) select store.currency_rank from ranked store",
        "with store as (select 1 as currency_rank) select store.currency_rank from store",
        // An outer level's derived-table alias inside a subquery.
        "select store.item from (select l_partkey as item from lineitem) store where exists "
        "(select 1 from orders where o_orderkey = store.item)",
        // Nesting: the innermost level reads columns of two and three levels out.
        "select n_name from nation where n_nationkey in (select c_nationkey from customer where c_acctbal > "
        "(select avg(o_totalprice) from orders where o_custkey = c_custkey and o_orderdate > (select min(l_shipdate) "
        "from lineitem where l_orderkey = o_orderkey and l_suppkey = n_nationkey)))",
        "select c_name from customer c where exists (select 1 from orders o where o.o_custkey = c.c_custkey and exists "
        "(select 1 from lineitem where l_orderkey = o.o_orderkey and l_suppkey = c.c_nationkey))",
        // Derived tables see the items to their left, with LATERAL or without.
        "select c_name, t.n from customer, lateral (select count(*) as n from orders where o_custkey = c_custkey) t",
        "select c_name, t.n from customer, (select count(*) as n from orders where o_custkey = c_custkey) t",
        // An enclosing level whose columns are unknown may hold any name.
        "select * from (select 1 as x) d where exists (select 1 from orders where o_orderkey = x)",
    };
    // The same schema serves all texts, and an empty code demands that no table or column is
    // reported.
    for (const char* sql : texts) expect_verdict({sql, kTpch, std::nullopt});
}

// The counterpart of the test above: looking outward through the levels must not turn into
// accepting any name.
TEST(GuardDestructiveSql, BenchmarkQueriesWithUnknownColumnsAreRefused) {
    constexpr const char* kTail = ". Ensure columns exist in the selected schema tables.";
    // Each text has one unknown name among known ones from inner and outer levels. In the nested
    // case o_orderkey and c_custkey resolve and only l_nothing is left over. A qualified name is
    // reported with its qualifier.
    const std::pair<const char*, std::string> cases[] = {
        {"select o_orderkey from orders where exists (select * from lineitem where l_orderkey = o_orderkey and "
         "l_bogus > 1)",
         "l_bogus"},
        {"select c_name from customer where exists (select 1 from orders where o_custkey = c_custkey and exists "
         "(select 1 from lineitem where l_orderkey = o_orderkey and l_nothing = 1))",
         "l_nothing"},
        // An outer alias resolves to its table, whose columns are known.
        {"select c_name from customer c where exists (select 1 from orders where o_custkey = c.c_bogus)", "c.c_bogus"},
        // store is bound by no level here: the schema table's columns decide.
        {"select store.currency_rank from orders", "store.currency_rank"},
        {"select store.currency_rank from (select 1 as currency_rank) s", "store.currency_rank"},
    };
    // The hint is compared whole, so a further name reported by mistake fails the row as well.
    for (const auto& [sql, unknown] : cases)
        expect_verdict({sql, kTpch, "unknown_column_reference", "Unknown column reference(s): " + unknown + kTail});
}

// DuckDB reads 1e309 and a literal of hundreds of digits as an infinite
// DOUBLE and runs the query; the checks read its tree like any other.
TEST(GuardDestructiveSql, OverflowingLiteralsAreCheckedLikeAnyOther) {
    // 400 nines are close to 1e400, well beyond the largest DOUBLE of about 1.8e308.
    const std::string digits(400, '9');
    // The last row has an unknown column next to such a literal. Its exact hint shows that the
    // tree was read and the columns compared, not that the text was waved through.
    const GuardCase cases[] = {
        {"SELECT 1e309", kNoSchema, std::nullopt},
        {"SELECT " + digits, kNoSchema, std::nullopt},
        {"select o_orderkey from orders where o_totalprice < 1e309", kTpch, std::nullopt},
        {"select o_orderkey, nope from orders where o_totalprice < " + digits, kTpch, "unknown_column_reference",
         "Unknown column reference(s): nope. Ensure columns exist in the selected schema tables."},
    };
    for (const auto& c : cases) expect_verdict(c);
}

TEST(GuardDestructiveSql, SchemaWithoutTablesSwitchesReferenceChecksOff) {
    // Four ways to know no tables: text that is not JSON, no "tables" key, "tables" that is not an
    // array, and a table whose name is blank. With none known, neither the table nor the column of
    // the query is reported.
    for (const char* schema : {kNoSchema, "{}", R"({"tables":"orders"})", R"({"tables":[{"name":"  "}]})"}) {
        expect_verdict({"select nope from anywhere", schema, std::nullopt});
        EXPECT_FALSE(schema_is_mongodb(schema)) << schema;
    }
    EXPECT_TRUE(schema_is_mongodb(kMongo));
    // The kind is searched for the word in any letter case, so a longer name that contains it
    // counts too.
    EXPECT_TRUE(schema_is_mongodb(R"({"engine_kind":"my-MONGODB-atlas"})"));
    // A kind that is not a string means no MongoDB, and it raises no error.
    EXPECT_FALSE(schema_is_mongodb(R"({"engine_kind":42})"));
}

TEST(CheckSingleReadOnlyStatement, MessagesAndTheMongoDbPass) {
    // This check has no keyword scan: a DELETE gets the read-only message here, not the guard's
    // hint on unsafe writes. The number of statements is looked at before their kind, so SELECT 1;
    // DELETE FROM t is refused for being two.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"SELECT 1", std::nullopt},
        {"", "SQL parser produced no statements"},
        {"SELECT 1; SELECT 2", "Only a single SQL statement is allowed"},
        {"SELECT 1; DELETE FROM t", "Only a single SQL statement is allowed"},
        {"DELETE FROM t", kNotReadOnly},
        {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", kNotReadOnly},
        {"COPY (SELECT 1) TO '/tmp/out.csv'", kNotReadOnly},
        {"SELECT * FROM read_text('/etc/passwd')",
         "Only read-only SELECT/CTE queries are allowed (table function read_text is not allowed)"},
    };
    // No value means that the text is accepted; otherwise the value is the message.
    for (const auto& [sql, error] : cases) EXPECT_EQ(check_single_read_only_statement(sql, "{}"), error) << sql;
    auto into = check_single_read_only_statement("SELECT * INTO x FROM t", "{}");
    ASSERT_TRUE(into);
    EXPECT_TRUE(into->starts_with("SQL syntax error: ")) << *into;
    // With a MongoDB schema the check lets any text pass, as this DELETE shows.
    EXPECT_FALSE(check_single_read_only_statement("DELETE FROM t", R"({"engine_kind":"mongodb"})"));
}

// PostgreSQL functions that a READ ONLY transaction lets through are refused by
// name wherever they are called, in any letter case and with their schema, by
// the guard, the single-statement check and the agent tools' check alike.
TEST(RefusedServerFunctions, EveryFamilyWithItsReason) {
    // The reasons that several functions share. Each must appear word for word at the end of the
    // messages of all three checks.
    constexpr const char* kFiles = "it reads or writes the database server's files";
    constexpr const char* kLarge = "it works on large objects, which reach the database server's files";
    constexpr const char* kConfig = "it changes the database server's settings";
    constexpr const char* kSignal = "it signals database server processes";
    constexpr const char* kLock = "it takes locks that outlive the query";
    constexpr const char* kWal = "it controls replication or the write-ahead log";
    // The calls stand in select lists, in a subquery two levels down and in an ORDER BY, so
    // looking only at the top level would miss some. Quoting the name, as in "Set_Config", does
    // not hide it. The last row is refused for query_to_xml itself; the call inside its argument
    // is only a literal.
    const std::pair<std::string, std::string> cases[] = {
        {"SELECT pg_read_file('/etc/passwd')", kFiles},
        {"SELECT pg_catalog.PG_READ_BINARY_FILE('postgresql.conf')", kFiles},
        {"SELECT pg_ls_dir('.')", kFiles},
        {"SELECT * FROM orders WHERE id = (SELECT count(*) FROM (SELECT pg_ls_waldir()) w)", kFiles},
        {"SELECT pg_stat_file('PG_VERSION')", kFiles},
        {"SELECT lo_import('/etc/passwd')", kLarge},
        {"SELECT lo_export(16385, '/tmp/x')", kLarge},
        {"SELECT loread(lo_open(1, 262144), 10)", kLarge},
        {"SELECT set_config('default_transaction_read_only', 'off', false)", kConfig},
        {"SELECT \"Set_Config\"('work_mem', '1GB', false)", kConfig},
        {"SELECT pg_reload_conf()", kConfig},
        {"SELECT pg_terminate_backend(pid) FROM orders", kSignal},
        {"SELECT pg_cancel_backend(1)", kSignal},
        {"SELECT pg_advisory_lock(1)", kLock},
        {"SELECT pg_try_advisory_xact_lock(1)", kLock},
        {"SELECT pg_advisory_unlock_all()", kLock},
        {"SELECT pg_switch_wal()", kWal},
        {"SELECT pg_create_logical_replication_slot('s', 'test_decoding')", kWal},
        {"SELECT pg_drop_replication_slot('s')", kWal},
        {"SELECT * FROM orders ORDER BY (SELECT pg_logical_emit_message(true, 'p', 'x'))", kWal},
        {"SELECT dblink_exec('host=x', 'DELETE FROM t')", "it connects to other databases"},
        {"SELECT query_to_xml('SELECT pg_read_file(''/etc/passwd'')', true, false, '')",
         "it runs SQL text of its own"},
    };
    for (const auto& [sql, why] : cases) {
        SCOPED_TRACE(sql);
        const SqlPlanValidation v = guard_destructive_sql(sql, kShop);
        EXPECT_FALSE(v.valid);
        // None of these texts holds a write keyword as code, so the refusal has to come from the
        // parsed statement. The dblink_exec row has DELETE inside a literal, which the keyword
        // scan skips.
        EXPECT_EQ(v.error_code, "sql_parse_error");
        ASSERT_TRUE(v.user_hint);
        EXPECT_TRUE(v.user_hint->starts_with(std::string(kNotReadOnly) + " (function ")) << *v.user_hint;
        EXPECT_TRUE(v.user_hint->ends_with(std::string(" is not allowed: ") + why + ")")) << *v.user_hint;
        // The guard must hand on the single-statement check's message unchanged, though the two
        // are given different schemas.
        EXPECT_EQ(check_single_read_only_statement(sql, "{}"), v.user_hint);
        // The loop variable is called sql as well, but a name in front of :: is looked up among
        // namespaces and types only, so this still means the namespace.
        auto agent = sql::check_read_only_query(sql);
        ASSERT_FALSE(agent);
        // The agent tools' message is the bare reason without the read-only sentence around it, so
        // it ends without the closing parenthesis checked above.
        EXPECT_TRUE(agent.error().message().ends_with(std::string(" is not allowed: ") + why))
            << agent.error().message();
    }
    // The message names the function as called, lower-cased and without its schema.
    EXPECT_EQ(check_single_read_only_statement("SELECT PG_CATALOG.Pg_Read_File('x')", "{}"),
              std::string(kNotReadOnly) +
                  " (function pg_read_file is not allowed: it reads or writes the database server's files)");
    // Pins this check's whole message once, while the loop compares only its end.
    EXPECT_EQ(sql::check_read_only_query("SELECT lo_unlink(1)").error().message(),
              "function lo_unlink is not allowed: it works on large objects, which reach the database server's files");
    // Reading settings, names that only contain a refused name, and a
    // refused name as a literal or a column stay allowed.
    for (const char* sql : {"SELECT current_setting('work_mem')", "SELECT pg_backend_pid()", "SELECT lower('LO_IMPORT')",
                            "SELECT 'pg_read_file(1)' AS t", "SELECT \"set_config\" FROM orders",
                            "SELECT log(10), lpad('a', 3)"}) {
        // The two checks answer in opposite ways: here no value means accepted, while the next
        // line's result is true when the text is accepted.
        EXPECT_FALSE(check_single_read_only_statement(sql, "{}")) << sql;
        EXPECT_TRUE(sql::check_read_only_query(sql)) << sql;
    }
}

TEST(NormalizeSqlName, TrimsQuotesThenLowerCases) {
    const std::pair<std::string, std::string> cases[] = {
        {"  \"Orders\" ", "orders"},
        {"[dbo].[T]", "dbo].[t"},
        {"`'x'`", "x"},
        {"\"\"", ""},
        {"\u00a0\u00c9T\u00c9\u2003", "\u00e9t\u00e9"},  // no-break and em spaces are White_Space
        {"\tSALES.Orders\n", "sales.orders"},
        {"\u0130d", "i\u0307d"},
    };
    for (const auto& [name, normalized] : cases) EXPECT_EQ(normalize_sql_name(name), normalized) << name;
}

TEST(ExtractSqlBlocks, FencesAndTags) {
    // The sql tag is matched in any letter case and only as the first letters after the fence, so
    // "sqlite" leaves "ite" in the block. Any other tag stays as the block's first line. A fence
    // that is not closed yields nothing, and neither does a block that is empty after trimming.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Here:\n```sql\nSELECT 1\n```\nand\n```SQL\n  SELECT 2  \n```", {"SELECT 1", "SELECT 2"}},
        {"```\nselect 3\n```", {"select 3"}},
        {"```text\nselect 4\n```", {"text\nselect 4"}},
        {"```sqlite\nselect 5\n```", {"ite\nselect 5"}},
        {"```sql\n   \n```", {}},
        {"```sql\nSELECT 1", {}},
        {"no fences at all", {}},
        {"```sql select 6```", {"select 6"}},
        // Unicode White_Space at the ends goes too; inside it stays.
        {"```sql\n\u00a0select\u2003 7\u3000\n```", {"select\u2003 7"}},
        {"```sql\n\u2003\n```", {}},
    };
    for (const auto& [answer, blocks] : cases) EXPECT_EQ(extract_sql_blocks(answer), blocks) << answer;
}

TEST(ValidateSqlResponse, FirstRefusedBlockEndsTheWork) {
    // An answer without fences and one whose only block is blank get the same message, since blank
    // blocks are dropped before they are counted.
    const std::string none = "No SQL block was returned. Response must include at least one fenced sql block.";
    EXPECT_EQ(validate_sql_response("just prose", kShop).error(), none);
    EXPECT_EQ(validate_sql_response("```sql\n\n```", kShop).error(), none);

    // On success the result is the blocks' texts in the order of the answer.
    auto two = validate_sql_response("```sql\nselect id from orders\n```\n```sql\nselect name from customers\n```", kShop);
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(*two, (std::vector<std::string>{"select id from orders", "select name from customers"}));

    // Three blocks, of which the second and the third would be refused. The error names block 2,
    // counted from 1, and says nothing of the unknown column in the third.
    auto second_bad = validate_sql_response(
        "```sql\nselect 1\n```\n```sql\ndrop table orders\n```\n```sql\nselect nope from orders\n```", kShop);
    ASSERT_FALSE(second_bad);
    EXPECT_EQ(second_bad.error(), std::string("SQL block 2 failed validation: ") + kUnsafe);

    // The tag text becomes part of the SQL, so the block reads "text" and then select 1, which the
    // parser refuses.
    auto tagged_text = validate_sql_response("```text\nselect 1\n```", kShop);
    ASSERT_FALSE(tagged_text);
    EXPECT_TRUE(tagged_text.error().starts_with("SQL block 1 failed validation: SQL syntax error: ")) << tagged_text.error();
}

}  // namespace
}  // namespace korvu
