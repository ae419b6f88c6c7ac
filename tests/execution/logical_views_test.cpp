/*
 * Pins down how expand_logical_views puts the definitions of saved views in front of a query as
 * WITH entries. One fixed set of views is run against a table of queries, and the whole output
 * text is compared, so order, letter case and spacing count. A second test covers an empty view
 * list.
 */
#include <gtest/gtest.h>

#include "app/execution/logical_views.hpp"

namespace korvu {
namespace {

LogicalViewRow view(std::string name, std::string def) {
    LogicalViewRow v;
    // Built before the move below, after which name can no longer be relied on.
    v.view_id = "v_" + name;
    v.name = std::move(name);
    v.sql_definition = std::move(def);
    return v;
}

TEST(ExpandLogicalViews, NamedViewsBecomeLeadingDefinitions) {
    // Views in the order read: newest first.
    const std::vector<LogicalViewRow> views = {view("b", "SELECT 2 AS y"), view("a", "SELECT 1 AS x"),
                                               view("sales", "SELECT * FROM raw_sales"),
                                               view("x.y", "SELECT 3")};
    struct Case {
        std::string sql;
        std::string expected;
    };
    // Entries follow the order of views, not of use: the join names a first, yet b leads. A
    // lower-case "with " is merged into one list, while "WITH" before a line break stays and gets
    // a second WITH ahead of it.
    const Case cases[] = {
        {"SELECT * FROM Sales", "WITH sales AS (SELECT * FROM raw_sales) SELECT * FROM Sales"},
        {"SELECT * FROM sales_2024", "SELECT * FROM sales_2024"},
        {"  SELECT * FROM a JOIN b ON true  ", "WITH b AS (SELECT 2 AS y), a AS (SELECT 1 AS x) SELECT * FROM a JOIN b ON true"},
        {"with q AS (SELECT 1) SELECT * FROM q, SALES",
         "WITH sales AS (SELECT * FROM raw_sales), q AS (SELECT 1) SELECT * FROM q, SALES"},
        {"WITH\nq AS (SELECT * FROM sales) SELECT * FROM q",
         "WITH sales AS (SELECT * FROM raw_sales) WITH\nq AS (SELECT * FROM sales) SELECT * FROM q"},
        {"SELECT * FROM x.y", "WITH x.y AS (SELECT 3) SELECT * FROM x.y"},
        {"SELECT * FROM xzy", "SELECT * FROM xzy"},  // the dot is not a wildcard
        {"SELECT 'sales' AS label", "WITH sales AS (SELECT * FROM raw_sales) SELECT 'sales' AS label"},
        // No-break and ideographic spaces are white space too, at either end.
        {"\u00a0SELECT * FROM sales\u3000", "WITH sales AS (SELECT * FROM raw_sales) SELECT * FROM sales"},
        {"\u00a0with q AS (SELECT 1) SELECT * FROM q, sales",
         "WITH sales AS (SELECT * FROM raw_sales), q AS (SELECT 1) SELECT * FROM q, sales"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_logical_views(c.sql, views), c.expected) << c.sql;
}

TEST(ExpandLogicalViews, NoViewsLeaveTheTextUntouched) {
    // The outer blanks survive here, whereas the join case above loses them.
    EXPECT_EQ(expand_logical_views("  SELECT 1  ", {}), "  SELECT 1  ");
}

}  // namespace
}  // namespace korvu
