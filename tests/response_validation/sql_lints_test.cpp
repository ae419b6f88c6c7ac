/*
 * Checks two functions from sql_lints.hpp by comparing whole warning lists, so wording, number and
 * order of the messages all count. The first three tests feed lint_sql_block one query at a time,
 * from broad pitfalls to the finer rules for counting select items. The last test runs
 * collect_sql_mode_warnings over several blocks and expects the same lint messages mixed with
 * mode-dependent ones. The constants at the top hold the expected texts for a block at index 0,
 * which the messages number as 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/response_validation/sql_lints.hpp"

namespace korvu {
namespace {

const std::string kStar =
    "SQL block 1: 'SELECT *' with JOIN risks column collisions and over-fetching. Prefer explicit column lists.";
const std::string kNoAggregate =
    "SQL block 1: GROUP BY without an aggregate function detected. This likely returns non-deterministic rows.";
const std::string kTime =
    "SQL block 1: time-like column in GROUP BY without truncation (DATE_TRUNC / EXTRACT). This may group by every "
    "unique timestamp.";
// The dash is written as an escape, but the comparison is on the encoded bytes, so the linter must
// emit the same character, not a plain hyphen.
const std::string kCross =
    "SQL block 1: explicit CROSS JOIN detected. Verify this is intentional \u2014 it produces a Cartesian product.";
// The count is part of the message, so a case using this helper fails on a wrong item count even
// when the warning itself is raised.
std::string aggregate_items(int n) {
    return "SQL block 1: aggregate with no GROUP BY but " + std::to_string(n) +
           " selected expressions \u2014 consider whether a GROUP BY is needed.";
}

TEST(LintSqlBlock, Pitfalls) {
    // Where two warnings apply, their order is fixed: the missing aggregate comes before the time
    // column, and the star before the cross join. The item warning starts at three: "a, b, sum(c)"
    // raises it, while "a, sum(c)" stays silent.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"select * from a join b on a.id = b.id", {kStar}},
        {"select * from t where note = 'joined'", {kStar}},
        {"select region, count(*) from t group by region", {}},
        {"select region from t group by region", {kNoAggregate}},
        {"select created_at, count(*) from t group by created_at", {kTime}},
        {"select date_trunc('day', created_at), count(*) from t group by 1", {}},
        {"select updated_at, count(*) from t group by updated_at", {}},
        {"SELECT created_at FROM t GROUP BY created_at", {kNoAggregate, kTime}},
        {"select a, b, sum(c) from t", {aggregate_items(3)}},
        {"select a, sum(c) from t", {}},
        {"select sum(c), coalesce(a, b) from t", {}},
        {"select 1 from a cross join b", {kCross}},
        {"select 1 from a cross  join b", {}},
        {"select * from a cross join b", {kStar, kCross}},
    };
    for (const auto& [sql, warnings] : cases) EXPECT_EQ(lint_sql_block(0, sql), warnings) << sql;
    // Index 2 must be reported as block 3. The prefix "SQL block 3:" is 12 characters long, and
    // front() needs a non-empty result, which the star with a join provides.
    EXPECT_EQ(lint_sql_block(2, "select * from a join b on true").front().substr(0, 12), "SQL block 3:");
}

// The select-list count cuts the text between "select" and "from"; texts
// without one are counted, not read past their end or cut inside a character.
TEST(LintSqlBlock, ItemCountOnTextsWithoutASelectList) {
    // Without a leading "select" there is no list to count, so these rows expect silence even with
    // three comma-separated parts. A missing "from" is different: the list then runs to the end of
    // the text and still gives 3. In the last row "from" comes before "select", so the cut must
    // not run backwards.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"sum(", {}},
        {"sum(a), b, c", {}},
        {"from x sum(a), b, c", {}},
        {"ésum(a),é,é", {}},
        {"select sum(a), b, c", {aggregate_items(3)}},
        {"select sum(a), é, ü from t", {aggregate_items(3)}},
        {"count(x) , y from t select", {}},
    };
    for (const auto& [sql, warnings] : cases) EXPECT_EQ(lint_sql_block(0, sql), warnings) << sql;
}

// Items are the select list's own commas: not those of function arguments,
// CASE conditions, subqueries, literals, quoted names or comments, and the
// list ends at its own FROM, not one inside EXTRACT or a subquery.
TEST(LintSqlBlock, SelectItemsAreCountedAtTheListsOwnLevel) {
    // The first row has six commas but only three at the list's own level, hence 4 items and not
    // 7. The silent rows with a select list hold two real items, so counting even one nested or
    // quoted comma would reach three and raise the warning. In the EXTRACT and subquery rows,
    // stopping at the inner FROM would leave one item and lose the warning. "fromage" and
    // "selected" show that keywords must match as whole words.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"select sum(units), count(distinct region), avg(round(price, 2)), max(coalesce(a, b, c)) from orders",
         {aggregate_items(4)}},
        {"select sum(case when region in ('a', 'b') then units else 0 end), count(*) from t", {}},
        {"select sum(x), 'a, b, c' as label from t", {}},
        {"select sum(x), \"odd, name\" from t", {}},
        {"select sum(x), -- one, two\n count(*) from t", {}},
        {"select sum(x), /* a, b */ count(*) from t", {}},
        {"select sum(extract(year from d)), count(*), min(y) from t", {aggregate_items(3)}},
        {"select (select max(a) from u), sum(b), count(*) from t", {aggregate_items(3)}},
        {"select sum(a), b, c fromage from t", {aggregate_items(3)}},
        {"selected, sum(a), b from t", {}},
    };
    for (const auto& [sql, warnings] : cases) EXPECT_EQ(lint_sql_block(0, sql), warnings) << sql;
}

// The second argument turns on the advanced-construct check and the third the temporal one; the
// ordinary lints run for each block as well.
TEST(CollectSqlModeWarnings, ModeWarningsThenLintsPerBlock) {
    const std::string no_advanced =
        " does not include an advanced construct (CTE, window, LAG/LEAD, rank, or subquery) as suggested for this mode.";
    const std::string no_temporal =
        " does not show obvious temporal window feature engineering (LAG/LEAD/rolling) as suggested for ML time-series "
        "mode.";
    const std::pair<std::string, bool> advanced_cases[] = {
        {"select a from t", false},
        {"  WITH x as (select 1) select * from x", true},
        {"select row_number() over (order by a) from t", true},
        {"select sum(x)over(order by a) from t", false},
        {"select lead(a) from t", true},
        {"select a from (select 1 as a) s", true},
    };
    // Only the first warning is compared, because the mode warning precedes any lints of the same
    // block. The check works both ways: it must be present when no advanced construct is
    // recognised and absent otherwise.
    for (const auto& [sql, advanced] : advanced_cases) {
        auto w = collect_sql_mode_warnings({sql}, true, false);
        EXPECT_EQ(!w.empty() && w.front() == "SQL block 1" + no_advanced, !advanced) << sql;
    }
    // No time word: the temporal warning. "update" holds the letters "date".
    EXPECT_EQ(collect_sql_mode_warnings({"select a, lag(b) over (order by a) from t"}, false, true),
              std::vector<std::string>{"SQL block 1" + no_temporal});
    // The window call is the same as in the previous query, so the changed first column alone
    // makes the warning disappear.
    EXPECT_TRUE(collect_sql_mode_warnings({"select last_update, lag(b) over (order by a) from t"}, false, true).empty());

    auto all = collect_sql_mode_warnings(
        {"select a from t group by a", "with x as (select 1) select * from x", "select * from a cross join b"}, true,
        false);
    // Results are grouped by block, not by kind of warning: each block gives its mode warning
    // first, then its lints. Block 2 adds nothing, since its CTE satisfies the mode and its star
    // has no join, yet it still takes a number, so the third query is reported as block 3.
    const std::vector<std::string> expected = {
        "SQL block 1" + no_advanced,
        kNoAggregate,
        "SQL block 3" + no_advanced,
        "SQL block 3: 'SELECT *' with JOIN risks column collisions and over-fetching. Prefer explicit column lists.",
        "SQL block 3: explicit CROSS JOIN detected. Verify this is intentional \u2014 it produces a Cartesian product.",
    };
    EXPECT_EQ(all, expected);
    // With both modes off, a query that trips no lint must give an empty list, although the same
    // text draws the advanced-construct warning above.
    EXPECT_TRUE(collect_sql_mode_warnings({"select a from t"}, false, false).empty());
}

}  // namespace
}  // namespace korvu
