/*
 * Exercises planning of SQL against a declared schema, with no table data involved.
 * shadow_validate receives a SchemaInfo and a query, and returns either the tables it checked
 * against with a plan summary, or an error carrying a kind, a message and an optional excerpt of
 * the query. Declared column types are first turned into columnar types, and those conversions and
 * the excerpt cutting are also tested on their own. Most cases plan against the two tables built
 * by shop().
 */
#include <gtest/gtest.h>

#include "query_engine/shadow_validation.hpp"

namespace korvu {
namespace {

using Kind = ShadowValidationErrorKind;

SchemaInfo shop() {
    SchemaInfo s;
    s.tables.push_back({"orders", {{"id", "INTEGER", false}, {"amount", "Decimal(10,2)", true}, {"placed", "timestamptz", true}}});
    s.tables.push_back({"customers", {{"id", "bigint", false}, {"name", "VARCHAR(20)", true}}});
    return s;
}

TEST(ShadowValidation, DeclaredTypesMapToColumnarTypes) {
    // Matching ignores letter case but not stray spaces: "Int4" gives Int64 while " int" falls
    // back to Utf8, as unknown and empty types do. Precision is dropped, so Decimal(10,2) becomes
    // Float64, and a timestamp's zone is dropped too, whereas "time with time zone" is left as
    // Utf8.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"INTEGER", "Int64"}, {"Int4", "Int64"}, {"INT64", "Int64"}, {"interval", "Int64"},
        {"tinyint", "Utf8"}, {" int", "Utf8"}, {"Decimal(10,2)", "Float64"}, {"NUMERIC", "Float64"},
        {"float8", "Float64"}, {"double precision", "Float64"}, {"real", "Float64"}, {"bool", "Boolean"},
        {"TIMESTAMP WITH TIME ZONE", "Timestamp(Microsecond, None)"}, {"timestamptz", "Timestamp(Microsecond, None)"},
        {"DateTime", "Timestamp(Microsecond, None)"}, {"date", "Date32"}, {"time", "Time64(Microsecond)"},
        {"time with time zone", "Utf8"}, {"VARCHAR(20)", "Utf8"}, {"", "Utf8"},
    };
    for (const auto& [declared, arrow] : cases)
        EXPECT_EQ(shadow_column_field({"c", declared, true}).arrow_type, arrow) << "'" << declared << "'";
}

TEST(ShadowValidation, ValidQueriesReportEveryTable) {
    auto r = shadow_validate(shop(), "SELECT o.id, c.name FROM orders o JOIN customers c ON c.id = o.id WHERE amount > 1.5");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->validated_against_tables, (std::vector<std::string>{"orders", "customers"}));
    // The summary shows bare output names, so o.id and c.name lose their table aliases.
    EXPECT_EQ(r->plan_summary, "Projection: id, name");

    // Backtick names and QUALIFY must both be accepted by the planner.
    auto bq = shadow_validate(shop(), "SELECT `id` FROM `orders` QUALIFY row_number() OVER (ORDER BY placed) = 1");
    EXPECT_TRUE(bq) << bq.error().message;

    auto none = shadow_validate(SchemaInfo{}, "SELECT 1");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->validated_against_tables.empty());
    EXPECT_TRUE(none->plan_summary.starts_with("Projection"));
}

TEST(ShadowValidation, FailuresAreClassified) {
    struct Case {
        std::string sql;
        Kind kind;
        std::optional<std::string> excerpt;
    };
    // The excerpt is the first line that isn't blank, trimmed: leading line breaks and spaces go,
    // and "SELECT *" is kept without its FROM line. Blank text has no such line and so no excerpt.
    // Two statements are refused even though either would plan alone.
    const std::vector<Case> cases = {
        {"SELEC id FROM orders", Kind::parse_error, "SELEC id FROM orders"},
        {"SELECT id FROM nowhere", Kind::planning_error, "SELECT id FROM nowhere"},
        {"SELECT nope FROM orders", Kind::planning_error, "SELECT nope FROM orders"},
        {"", Kind::planning_error, std::nullopt},
        {" \n\t ", Kind::planning_error, std::nullopt},
        {"-- just a note\n/* more */", Kind::planning_error, "-- just a note"},
        {"SELECT 1; SELECT 2", Kind::planning_error, "SELECT 1; SELECT 2"},
        {"\r\n\n   SELECT *\r\n FROM nowhere\r\n", Kind::planning_error, "SELECT *"},
        {"SELECT * FROM read_csv('/etc/passwd')", Kind::planning_error, "SELECT * FROM read_csv('/etc/passwd')"},
    };
    for (const auto& c : cases) {
        auto r = shadow_validate(shop(), c.sql);
        ASSERT_FALSE(r) << c.sql;
        EXPECT_EQ(r.error().kind, c.kind) << c.sql << " -> " << r.error().message;
        EXPECT_EQ(r.error().sql_excerpt, c.excerpt) << c.sql;
        EXPECT_FALSE(r.error().message.empty());
    }
}

TEST(ShadowValidation, ExcerptCutsAt120Bytes) {
    std::string exact(120, 'a'), longer(121, 'b');
    EXPECT_EQ(shadow_sql_excerpt(exact), exact);
    EXPECT_EQ(shadow_sql_excerpt(longer), std::string(120, 'b') + "\xE2\x80\xA6");
    // The accented letter takes bytes 119 and 120 counted from zero, so a plain cut after 120
    // bytes would keep half of it. The whole letter is dropped instead, leaving 119 bytes before
    // the ellipsis.
    std::string multibyte = std::string(119, 'c') + "\xC3\xA9" + "tail";  // é straddles the cut
    auto cut = shadow_sql_excerpt(multibyte);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, std::string(119, 'c') + "\xE2\x80\xA6");
}

// Table names collide regardless of case, so "T" can't join "t". SELECT 1 uses neither table and
// still fails, because registration comes before the query; hence the error has no excerpt.
TEST(ShadowValidation, DuplicateNamesFailSetUp) {
    SchemaInfo s;
    s.tables.push_back({"t", {{"a", "int", true}}});
    s.tables.push_back({"T", {{"b", "int", true}}});
    auto r = shadow_validate(s, "SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::session_init_failed);
    EXPECT_TRUE(r.error().message.starts_with("register `T`: ")) << r.error().message;
    EXPECT_FALSE(r.error().sql_excerpt);
}

// A view made in one call must be unknown to the next, even with an equal schema.
TEST(ShadowValidation, SessionsAreThrowaway) {
    auto view = shadow_validate(shop(), "CREATE VIEW v AS SELECT id FROM orders");
    ASSERT_TRUE(view) << view.error().message;
    auto later = shadow_validate(shop(), "SELECT * FROM v");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, Kind::planning_error);
}

}  // namespace
}  // namespace korvu
