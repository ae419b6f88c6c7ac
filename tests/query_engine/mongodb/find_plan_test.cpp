// The SQL subset of the MongoDB engine: what becomes a find, and what is refused.
#include <gtest/gtest.h>

#include "query_engine/mongodb/find_plan.hpp"

namespace korvu::mongo {
namespace {

// Passes SQL text straight to plan_find, with no server involved, and checks the result it hands
// back. A statement that cannot become a find comes back as a failed result whose message is
// compared with the expected text. A statement that can become one yields a plan holding the
// collection, the projected fields, an optional equality filter and a limit. The tests check
// success or failure first, because message and plan are each present in only one of the two
// cases.
TEST(MongoFindPlan, RefusalsInTheirOrder) {
    // Rows run from statement kind through query shape, FROM and projection to WHERE, and some
    // break more than one rule to pin which message wins. SELECT 1 has neither a FROM nor a column
    // name, yet the FROM error is reported. The count(*) OVER () row is refused for its shape, not
    // for its projection.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Empty SQL"},
        {" ;; ", "Empty SQL"},
        {"DELETE FROM orders", "Only SELECT is supported for MongoDB"},
        {"SELECT a FROM t UNION SELECT a FROM u", "Only simple SELECT is supported for MongoDB"},
        {"SELECT DISTINCT a FROM t", "Only simple SELECT is supported for MongoDB"},
        {"SELECT a FROM t GROUP BY a", "Only simple SELECT is supported for MongoDB"},
        {"SELECT a FROM t ORDER BY a", "Only simple SELECT is supported for MongoDB"},
        {"SELECT a FROM t LIMIT 5 OFFSET 2", "Only simple SELECT is supported for MongoDB"},
        {"SELECT a FROM t FETCH FIRST 3 ROWS ONLY", "Only simple SELECT is supported for MongoDB"},
        {"SELECT a FROM t FETCH NEXT 3 ROWS ONLY", "Only simple SELECT is supported for MongoDB"},
        {"SELECT TOP 5 a FROM t", "Only simple SELECT is supported for MongoDB"},
        {"SELECT a, count(*) OVER () AS n FROM t", "Only simple SELECT is supported for MongoDB"},
        {"SELECT a FROM t QUALIFY a = 1", "Only simple SELECT is supported for MongoDB"},
        {"WITH x AS (SELECT 1) SELECT a FROM t", "Only simple SELECT is supported for MongoDB"},
        {"SELECT 1", "FROM clause required"},
        {"SELECT a FROM t, u", "Only single collection supported"},
        {"SELECT a FROM t JOIN u ON t.x = u.x", "Only single collection supported"},
        {"SELECT a FROM (SELECT 1 AS a) s", "Only single collection supported"},
        {"SELECT a FROM read_csv('x.csv')", "Only single collection supported"},
        {"SELECT t.a FROM t", "Only *, column names, or column AS alias are supported"},
        {"SELECT upper(a) FROM t", "Only *, column names, or column AS alias are supported"},
        {"SELECT 1 + 2 AS three FROM t", "Only simple column identifiers in projection"},
        {"SELECT t.* FROM t", "Unsupported SELECT item"},
        {"SELECT * EXCLUDE (a) FROM t", "Unsupported SELECT item"},
        {"SELECT a FROM t WHERE a IS NULL", "Unsupported WHERE expression"},
        {"SELECT a FROM t WHERE a IN (1, 2)", "Unsupported WHERE expression"},
        {"SELECT a FROM t WHERE a LIKE 'x%'", "Unsupported WHERE expression"},
        {"SELECT a FROM t WHERE NOT a", "Unsupported WHERE expression"},
        {"SELECT a FROM t WHERE a", "Unsupported WHERE expression"},
        {"SELECT a FROM t WHERE a <> 1", "Only equality (=) supported in WHERE"},
        {"SELECT a FROM t WHERE a = 1 AND b = 2", "Only equality (=) supported in WHERE"},
        {"SELECT a FROM t WHERE t.a = 1", "WHERE left side must be a column name"},
        {"SELECT a FROM t WHERE \"$where\" = 1", "WHERE left side must be a column name"},
        {"SELECT a FROM t WHERE 1 = a", "WHERE left side must be a column name"},
        {"SELECT a FROM t WHERE a = b", "WHERE right side must be a literal"},
        {"SELECT a FROM t WHERE a = \"b\"", "WHERE right side must be a literal"},
        {"SELECT a FROM t WHERE a = -1", "WHERE right side must be a literal"},
        {"SELECT a FROM t WHERE a = lower('X')", "WHERE right side must be a literal"},
        {"SELECT a FROM t WHERE a = 99999999999999999999", "Unsupported numeric literal: 99999999999999999999"},
        {"SELECT a FROM t WHERE a = E'x\\n'", "Unsupported literal in WHERE"},
        {"SELECT a FROM t WHERE a = $$x$$", "Unsupported literal in WHERE"},
        {"SELECT a FROM t WHERE a = ?", "Unsupported literal in WHERE"},
        {"SELECT a FROM t WHERE a = $1", "Unsupported literal in WHERE"},
        {"SELECT a FROM t WHERE a = X'00'", "Unsupported literal in WHERE"},
    };
    // A row that unexpectedly plans ends the whole test, since it has no error to read. A wrong
    // message is only recorded, and the loop goes on. The comparison is exact, so rewording an
    // error in the planner breaks its rows here.
    for (const auto& [sql, error] : cases) {
        auto plan = plan_find(sql);
        ASSERT_FALSE(plan) << sql;
        EXPECT_EQ(plan.error().message(), error) << sql;
    }
    // Only a fragment is matched for a parse failure, so the rest of the message, such as a
    // position, may vary.
    auto parse = plan_find("SELEC a FROM t");
    ASSERT_FALSE(parse);
    EXPECT_NE(parse.error().message().find("syntax error"), std::string::npos) << parse.error().message();
}

TEST(MongoFindPlan, WhatBecomesAFind) {
    // One statement combines leading blanks, a trailing semicolon, a qualified collection, both
    // quoting styles and an alias without AS.
    auto plan = plan_find("  SELECT a, b AS bee, `c.d` x, a FROM shop.\"Orders\" WHERE \"k.y\" = 'v''s' LIMIT 5 ;");
    ASSERT_TRUE(plan) << plan.error().message();
    // The shop qualifier is dropped, and the quoted name keeps its capital letter.
    EXPECT_EQ(plan->collection, "Orders");
    // Each pair holds the output name first and the source field second, so b AS bee gives {"bee",
    // "b"}. The column a was selected twice and stays twice, in its original position.
    EXPECT_EQ(plan->fields, (std::vector<ProjectionField>{{"a", "a"}, {"bee", "b"}, {"x", "c.d"}, {"a", "a"}}));
    EXPECT_FALSE(plan->select_all);
    ASSERT_TRUE(plan->filter);
    // A quoted name containing a dot is a single identifier and is accepted, while the unquoted
    // t.a is refused in the table above.
    EXPECT_EQ(plan->filter->first, "k.y");
    // The doubled quote inside the SQL literal is reduced to one.
    EXPECT_EQ(std::get<std::string>(plan->filter->second), "v's");
    EXPECT_EQ(plan->limit, 5);

    // A star anywhere in the list takes over: the named column a is dropped and fields stays
    // empty.
    auto star = plan_find("SELECT *, a FROM orders");
    ASSERT_TRUE(star);
    EXPECT_TRUE(star->select_all);
    EXPECT_TRUE(star->fields.empty());
    EXPECT_FALSE(star->filter);
    // Without a LIMIT clause the plan still carries a bound of 100.
    EXPECT_EQ(star->limit, 100);

    struct Value {
        const char* where;
        FilterValue value;
    };
    // The comparison covers the stored type as well as the value. 7 must arrive as a 64-bit
    // integer, while 1e3 must be a double although it is a whole number. The second row is the
    // largest integer that fits; the refusal table shows that a longer digit string is an error,
    // not a rounded double.
    const Value values[] = {
        {"7", std::int64_t{7}},
        {"9223372036854775807", std::int64_t{INT64_MAX}},
        {"2.5", 2.5},
        {"1e3", 1000.0},
        {"TRUE", true},
        {"false", false},
        {"NULL", nullptr},
        {"''", std::string()},
    };
    for (const auto& v : values) {
        auto p = plan_find(std::string("SELECT a FROM t WHERE a = ") + v.where);
        ASSERT_TRUE(p) << v.where << ": " << p.error().message();
        EXPECT_EQ(p->filter->second, v.value) << v.where;
    }
    // Whole numbers are clamped to the range 1 to 10,000, so 0 becomes 1 and 20000 becomes 10000.
    // ALL, fractions, negatives and numbers too large for 64 bits fall back to 100 without an
    // error, unlike an oversized number in WHERE.
    const std::pair<const char*, std::int64_t> limits[] = {
        {"LIMIT 0", 1}, {"LIMIT 20000", 10'000}, {"LIMIT ALL", 100}, {"LIMIT 2.5", 100},
        {"LIMIT -5", 100}, {"LIMIT 99999999999999999999", 100}, {"", 100}, {"LIMIT 10000", 10'000},
    };
    for (const auto& [clause, limit] : limits) {
        auto p = plan_find(std::string("SELECT a FROM t ") + clause);
        ASSERT_TRUE(p) << clause << ": " << p.error().message();
        EXPECT_EQ(p->limit, limit) << clause;
    }
}

}  // namespace
}  // namespace korvu::mongo
