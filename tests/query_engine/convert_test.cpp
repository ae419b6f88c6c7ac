#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "query_engine/duckdb/session.hpp"
#include "query_engine/capped_result.hpp"

namespace korvu {
namespace {

struct CellCase {
    const char* expr;
    Json expected;
};

Json one_cell(duck::Session& s, const std::string& expr, const duck::ConvertOptions& opt = {}) {
    auto r = s.run("SELECT " + expr + " AS v", opt);
    EXPECT_TRUE(r) << expr << ": " << (r ? "" : r.error().message());
    if (!r || r->rows.empty()) return Json("<no row>");
    return r->rows[0][0];
}

TEST(DuckConvert, CellValuesByType) {
    auto s = duck::Session::open().value();
    const std::vector<CellCase> cases = {
        {"true", true},
        {"7::UINTEGER", 7},
        {"18446744073709551615::UBIGINT", Json(std::uint64_t{18446744073709551615ull})},
        {"(-9223372036854775808)::BIGINT", Json(std::int64_t{INT64_MIN})},
        {"(-5)::TINYINT", -5},
        // Numbers come back as the engine computed them: a double is the value
        // itself, a FLOAT the double its shortest text reads as.
        {"0.125::FLOAT", 0.125},
        {"0.1::FLOAT", 0.1},
        {"1.23456789::DOUBLE", 1.23456789},
        {"2.5e-5::DOUBLE", 2.5e-5},
        {"1e-7::DOUBLE", 1e-7},
        {"0.049985295838397614::DOUBLE", 0.049985295838397614},
        {"'nan'::DOUBLE", nullptr},
        {"'inf'::DOUBLE", nullptr},
        {"1e37::FLOAT", 1e37},
        {"epoch_ms(1500)::TIMESTAMP_MS", "1970-01-01 00:00:01.500000"},
        {"'1969-12-31 23:59:59'::TIMESTAMP_S", "1969-12-31 23:59:59"},
        {"'1970-01-02'::DATE", "1970-01-02"},
        {"'1969-12-31'::DATE", "1969-12-31"},
        {"'héllo'::VARCHAR", "héllo"},
        {"'a text longer than twelve bytes'", "a text longer than twelve bytes"},
        {"NULL", nullptr},
        {"NULL::DECIMAL(10,2)", nullptr},
        // Decimal and 128-bit integers are numbers.
        {"12.34::DECIMAL(10,2)", 12.34},
        // Scaled values of 10^15 and more are divided exactly before the one
        // rounding to a double.
        {"55909065222.827692::DECIMAL(38,6)", 55909065222.827692},
        {"(-55909065222.827692)::DECIMAL(18,6)", -55909065222.827692},
        {"1234567890123456789.123456789::DECIMAL(38,9)", 1234567890123456789.123456789},
        {"123456789012::DECIMAL(18,0)", 123456789012},
        {"170141183460469231731687303715884105727::HUGEINT", 1.7014118346046923e38},
        {"(-42)::HUGEINT", -42},
        {"'12:00:00'::TIME", "12:00:00"},
        {"INTERVAL 1 DAY", "Unsupported type: Interval(MonthDayNano)"},
        {"'ab'::BLOB", "Unsupported type: Binary"},
        {"[1, 2]", "Unsupported type: List(Int32)"},
        {"{'a': 1}", "Unsupported type: Struct(a: Int32)"},
        {"'00000000-0000-0000-0000-000000000001'::UUID", "00000000-0000-0000-0000-000000000001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_cell(*s, c.expr), c.expected) << c.expr;
    }
}

TEST(DuckConvert, SmallValuesAndSignSurvive) {
    auto s = duck::Session::open().value();
    Json tiny = one_cell(*s, "(-0.00004)::DOUBLE");
    EXPECT_EQ(tiny.get<double>(), -0.00004);
    Json neg_zero = one_cell(*s, "'-0.0'::DOUBLE");
    EXPECT_TRUE(std::signbit(neg_zero.get<double>()));
    // The text written for a cell reads back to the same double.
    auto texts = s->run(
        "SELECT 1e-7::DOUBLE AS a, 0.049985295838397614::DOUBLE AS b, 0.1::FLOAT AS c, "
        "55909065222.827692::DECIMAL(38,6) AS d");
    ASSERT_TRUE(texts);
    EXPECT_EQ(to_json_text(Json(texts->rows[0])), "[1e-7,0.049985295838397614,0.1,55909065222.82769]");
}

TEST(DuckConvert, UnsignedAsUnsupportedForCloud) {
    auto s = duck::Session::open().value();
    duck::ConvertOptions cloud{.unsigned_as_unsupported = true};
    EXPECT_EQ(one_cell(*s, "7::UINTEGER", cloud), "Unsupported type: UInt32");
    EXPECT_EQ(one_cell(*s, "NULL::UINTEGER", cloud), nullptr);
    EXPECT_EQ(one_cell(*s, "7::INTEGER", cloud), 7);
}

TEST(DuckConvert, ResultShape) {
    auto s = duck::Session::open().value();
    auto r = s->run("SELECT * FROM range(3000) t(i) ORDER BY i");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->columns, std::vector<std::string>{"i"});
    EXPECT_EQ(r->row_count, 3000u);  // spans several chunks
    ASSERT_EQ(r->rows.size(), 3000u);
    EXPECT_EQ(r->rows[2999][0], 2999);

    // A statement that is not a query gives no columns and no rows.
    auto ddl = s->run("CREATE VIEW v AS SELECT 1 AS a");
    ASSERT_TRUE(ddl) << ddl.error().message();
    EXPECT_TRUE(ddl->columns.empty());
    EXPECT_EQ(ddl->row_count, 0u);

    // A query without rows has no chunk either, yet keeps its header.
    const std::pair<const char*, std::vector<std::string>> empties[] = {
        {"SELECT 1 AS a, 'x' AS b LIMIT 0", {"a", "b"}},
        {"SELECT * FROM v WHERE a > 1", {"a"}},
    };
    for (const auto& [sql, columns] : empties) {
        auto none = s->run(sql);
        ASSERT_TRUE(none) << none.error().message();
        EXPECT_EQ(none->columns, columns) << sql;
        EXPECT_TRUE(none->rows.empty()) << sql;
    }
}


// Every date and time type answers as text, the same in every result path.
TEST(DuckConvert, DatesAndTimesAreText) {
    auto s = duck::Session::open().value();
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"DATE '2024-11-23'", "2024-11-23"},
        {"DATE '1969-12-31'", "1969-12-31"},
        {"DATE '1900-02-28' + 1", "1900-03-01"},
        {"DATE '2000-02-28' + 1", "2000-02-29"},
        {"DATE '0001-01-01'", "0001-01-01"},
        {"DATE '0001-01-01' - 1", "0001-12-31 (BC)"},
        {"DATE '-5000-03-01'", "5001-03-01 (BC)"},
        {"DATE '12345-06-07'", "12345-06-07"},
        {"'infinity'::DATE", "infinity"},
        {"'-infinity'::DATE", "-infinity"},
        {"TIME '00:00:00'", "00:00:00"},
        {"TIME '01:02:03.25'", "01:02:03.250000"},
        {"TIME '23:59:59.999999'", "23:59:59.999999"},
        {"TIME '24:00:00'", "24:00:00"},
        {"'10:00:01.5-08:15'::TIMETZ", "10:00:01.500000-08:15"},
        {"'10:00:00+05:30'::TIMETZ", "10:00:00+05:30"},
        {"'10:00:00+00'::TIMETZ", "10:00:00+00:00"},
        {"TIMESTAMP '2024-11-23 00:00:00'", "2024-11-23 00:00:00"},
        {"TIMESTAMP '2024-11-23 01:02:03.5'", "2024-11-23 01:02:03.500000"},
        {"TIMESTAMP '1969-12-31 23:59:59.999999'", "1969-12-31 23:59:59.999999"},
        {"TIMESTAMP '1900-01-01 00:00:00.000001'", "1900-01-01 00:00:00.000001"},
        {"(DATE '0001-01-01' - 1)::TIMESTAMP", "0001-12-31 (BC) 00:00:00"},
        {"'infinity'::TIMESTAMP", "infinity"},
        {"'-infinity'::TIMESTAMP", "-infinity"},
        {"TIMESTAMP_S '2024-01-01 00:00:07'", "2024-01-01 00:00:07"},
        {"TIMESTAMP_MS '2024-01-01 00:00:00.123'", "2024-01-01 00:00:00.123000"},
        {"TIMESTAMP_NS '2024-01-01 00:00:00.123456789'", "2024-01-01 00:00:00.123456789"},
        {"make_timestamp_ns(-1)", "1969-12-31 23:59:59.999999999"},
        {"'2024-01-01 10:00:00+05'::TIMESTAMPTZ", "2024-01-01 05:00:00+00:00"},
        {"'1969-12-31 23:59:59.5+00'::TIMESTAMPTZ", "1969-12-31 23:59:59.500000+00:00"},
        {"'infinity'::TIMESTAMPTZ", "infinity"},
    };
    for (const auto& [expr, text] : cases) EXPECT_EQ(one_cell(*s, expr), text) << expr;
}

// The capped text of `sql` beside the text the JSON path writes for the same
// rows, both at the largest caps.
struct CappedPair {
    std::string capped;
    std::string from_json;
    std::uint64_t row_count = 0;
    bool truncated = false;
};
CappedPair capped_and_json(duck::Session& s, const std::string& sql) {
    const ResultCaps caps{100'000, 50'000'000};
    auto full = s.run(sql);
    EXPECT_TRUE(full) << sql << ": " << (full ? "" : full.error().message());
    auto capped = s.run_capped(sql, caps, {}, nullptr);
    EXPECT_TRUE(capped) << sql << ": " << (capped ? "" : capped.error().message());
    if (!full || !capped) return {};
    return {capped->json, cap_query_result(*full, caps).json, capped->row_count, capped->truncated};
}

// The capped path writes cells straight from the vectors; its text must be
// exactly what the JSON path's values write to, for every cell form.
TEST(DuckConvert, CappedTextMatchesTheJsonPath) {
    auto s = duck::Session::open().value();
    const std::string sql =
        "SELECT i, (i % 100)::TINYINT AS t, (i * 1.23456789)::DOUBLE AS d, (i / 7)::FLOAT AS f, "
        "CASE WHEN i % 3 = 0 THEN NULL ELSE 'row \"' || i || '\"\\' END AS s, i % 2 = 0 AS b, "
        "(i * 100)::DECIMAL(18,3) AS dec, i::HUGEINT * 1000000000000000000000 AS h, i::UBIGINT AS u, "
        "DATE '1969-12-01' + i::INTEGER AS day, TIMESTAMP '1969-12-31 23:59:59' + INTERVAL (i) MILLISECOND AS ts, "
        "TIME '00:00:00' + INTERVAL (i) SECOND AS tm, '00000000-0000-0000-0000-00000000000' || (i % 10) AS uid_text, "
        "[i] AS l, 'nan'::DOUBLE AS nan, chr(10) || chr(1) AS ctl FROM range(3000) r(i) ORDER BY i";
    const auto texts = capped_and_json(*s, sql);
    EXPECT_EQ(texts.capped, texts.from_json);
    EXPECT_EQ(texts.row_count, 3000u);
    EXPECT_FALSE(texts.truncated);

    // An empty answer names its columns on both paths.
    const auto empty = capped_and_json(*s, "SELECT 1 AS a, 'x' AS b LIMIT 0");
    EXPECT_EQ(empty.capped, empty.from_json);
    EXPECT_NE(empty.capped.find(R"("columns":["a","b"])"), std::string::npos) << empty.capped;
}

// Each cell form on its own, over values where the raw writers take their
// shortcuts and where they must not: exact decimals up to 15 digits and past
// them, tiny and negative values, wide storage, long and escaped strings.
TEST(DuckConvert, CappedCellsMatchTheJsonPathByForm) {
    auto s = duck::Session::open().value();
    const char* exprs[] = {
        "(i * 1.23456789 - 900)::DOUBLE",
        "(i - 1000)::DOUBLE / 3e5",           // below the positional range once rounded to zero
        "(i - 1000)::DOUBLE * 0.00001",       // 0.0001 steps and rounding ties
        "(i::DOUBLE - 1000) * 123456789012.345",  // past 15 digits once scaled
        "CASE WHEN i % 2 = 0 THEN -0.0 ELSE 1e308 * 10 END::DOUBLE",
        "(i::DOUBLE * 1e11 + 0.5)",
        "(i / 7 - 100)::FLOAT",
        "(i - 1000)::DECIMAL(4,0)",
        "(i - 1000)::DECIMAL(9,0)",
        "(i - 1000)::DECIMAL(18,0)",
        "(i - 1000)::DECIMAL(38,0)",
        "((i - 1000) * 0.01)::DECIMAL(4,2)",
        "((i - 1000) * 1.001)::DECIMAL(9,3)",
        "((i - 1000) * 123456.789)::DECIMAL(18,3)",
        "((i - 1000) * 1234567890123.4)::DECIMAL(18,1)",
        "((i - 1000) * 0.000001)::DECIMAL(18,15)",
        "((i - 1000) * 12345678.9)::DECIMAL(38,10)",
        "((i - 1000) * 0.0000000001)::DECIMAL(38,18)",
        "((i % 256) - 128)::TINYINT",
        "(i - 1000)::BIGINT * 9007199254740993",
        "i::UBIGINT * 9007199254740993",
        "(i - 1000)::HUGEINT * 100000000000000000000",
        "i::UHUGEINT * 100000000000000000000",
        "repeat('ab\"c\\d', i % 9)",
        "repeat('é€😀x', i % 5) || chr((i % 40 + 1)::INTEGER)",
        "repeat('plain ascii text ', i % 7) || chr(127)",
        "DATE '1969-12-01' + (i * 500)::INTEGER - 300000",
        "TIMESTAMP_S '1970-01-01 00:00:00' + INTERVAL (i * 100003) SECOND",
        "TIMESTAMP_MS '1999-12-31 23:59:59' + INTERVAL (i) MILLISECOND",
        "TIMESTAMP_NS '1999-12-31 23:59:59' + INTERVAL (i * 7) MICROSECOND",
        "TIMESTAMPTZ '2000-01-01 00:00:00+00' + INTERVAL (i) MINUTE",
        "TIME '23:59:59' - INTERVAL (i) MILLISECOND",
        "('12:00:00+0' || (i % 10) || ':30')::TIMETZ",
        "('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a' || lpad((i % 100)::VARCHAR, 2, '0'))::UUID",
        "CASE WHEN i % 3 = 0 THEN 'infinity'::DATE ELSE DATE '2024-02-29' END",
        "[i, i + 1]",
    };
    for (const char* expr : exprs) {
        const std::string sql = std::string("SELECT CASE WHEN i % 11 = 0 THEN NULL ELSE ") + expr +
                                " END AS v, i FROM range(2000) r(i) ORDER BY i";
        const auto texts = capped_and_json(*s, sql);
        EXPECT_EQ(texts.capped, texts.from_json) << expr;
    }
}

// A row of strings too long to size ahead is appended cell by cell, to the
// same text.
TEST(DuckConvert, CappedLongStringRowsMatchTheJsonPath) {
    auto s = duck::Session::open().value();
    const std::string sql =
        "SELECT i, repeat('x\"é', 200000 + i) AS long_text, 'short' AS s, i * 0.5 AS d FROM range(3) r(i)";
    const auto texts = capped_and_json(*s, sql);
    EXPECT_EQ(texts.capped, texts.from_json);
    EXPECT_EQ(texts.row_count, 3u);
}

// Caps end the query instead of converting all of it: a result far too large
// to convert answers its first rows at once.
TEST(DuckConvert, CapsStopTheQueryEarly) {
    auto s = duck::Session::open().value();
    struct Case {
        ResultCaps caps;
        std::uint64_t kept;
        const char* reason;
    };
    // Each row is "[n]": rows 0..9 take 3 bytes, 10..99 take 4.
    const Case cases[] = {
        {{10'000, 5'242'880}, 10'000, "Result truncated to 10000 rows (cap 10000 rows)."},
        {{100, 35}, 11, "Result truncated at 34 bytes (cap 35 bytes)."},
        {{1, 2}, 0, "Result truncated at 0 bytes (cap 2 bytes)."},
    };
    for (const auto& c : cases) {
        auto r = s->run_capped("SELECT range FROM range(1000000000000)", c.caps, {}, nullptr);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->row_count, c.kept);
        EXPECT_TRUE(r->truncated);
        EXPECT_EQ(r->truncation_reason, c.reason);
        const Json answer = Json::parse(r->json);
        EXPECT_EQ(answer["rows"].size(), c.kept);
        EXPECT_EQ(answer["truncation_reason"], c.reason);
        std::vector<std::string> keys;
        for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"columns", "rows", "row_count", "truncated", "truncation_reason"}));
    }
    // Exactly at the row cap: not truncated.
    auto exact = s->run_capped("SELECT range FROM range(10)", {10, 1000}, {}, nullptr);
    ASSERT_TRUE(exact);
    EXPECT_FALSE(exact->truncated);
    EXPECT_EQ(exact->json, R"({"columns":["range"],"rows":[[0],[1],[2],[3],[4],[5],[6],[7],[8],[9]],"row_count":10,"truncated":false,"truncation_reason":null})");
}

// Long texts are measured before they are copied: the answer around them is
// the one the whole result gives once capped, at the cap, one byte past it,
// and with escapes that only an exact measure tells apart.
TEST(DuckConvert, LongCellsAreMeasuredBeforeTheyAreCopied) {
    auto s = duck::Session::open().value();
    const struct {
        const char* sql;
        std::uint64_t kept;
    } cases[] = {
        {"SELECT repeat('x', 96) AS s", 1},                       // ["x…x"]: exactly 100 bytes
        {"SELECT repeat('x', 97) AS s", 0},                       // one byte past
        {"SELECT repeat(chr(1), 16) AS s", 1},                    // 16 × \u0001: 100 bytes
        {"SELECT repeat(chr(1), 17) AS s", 0},                    // fits unescaped, not escaped
        {"SELECT repeat('\"', 47) || 'é' AS s", 1},              // 94 escaped, 2 for é: 100 bytes
        {"SELECT s FROM (VALUES (1, 'a'), (2, repeat('b', 1000)), (3, 'c')) t(i, s) ORDER BY i", 1},
        {"SELECT 7 AS n, repeat('z', 89) AS s, NULL AS t", 1},    // [7,"z…z",null]: 100 bytes
        {"SELECT 7 AS n, repeat('z', 200) AS s", 0},
    };
    for (const auto& c : cases) {
        const ResultCaps caps{100, 100};
        auto full = s->run(c.sql);
        ASSERT_TRUE(full) << c.sql << ": " << full.error().message();
        auto capped = s->run_capped(c.sql, caps, {}, nullptr);
        ASSERT_TRUE(capped) << c.sql << ": " << capped.error().message();
        EXPECT_EQ(capped->json, cap_query_result(*full, caps).json) << c.sql;
        EXPECT_EQ(capped->row_count, c.kept) << c.sql;
    }
}

// The C API reads SQL up to a NUL: the rest would silently be dropped.
// NOT NULL marks belong to their own table's columns only: two tables share
// a column name, one constrains it; a view over the constrained one is open.
TEST(DuckConvert, SchemaListingMarksNotNullPerTable) {
    auto s = duck::Session::open().value();
    ASSERT_TRUE(s->exec_internal("CREATE TABLE a (id INTEGER NOT NULL, note VARCHAR)"));
    ASSERT_TRUE(s->exec_internal("CREATE TABLE \"b b\" (id INTEGER, note VARCHAR NOT NULL)"));
    ASSERT_TRUE(s->exec_internal("CREATE VIEW v AS SELECT * FROM a"));
    auto schema = s->list_schema();
    ASSERT_TRUE(schema) << schema.error().message();
    std::map<std::string, std::vector<bool>> nullable;
    for (const auto& t : schema->tables)
        for (const auto& c : t.columns) nullable[t.name].push_back(c.nullable);
    EXPECT_EQ(nullable, (std::map<std::string, std::vector<bool>>{
                            {"a", {false, true}}, {"b b", {true, false}}, {"v", {true, true}}}));
}

// The names-only listing names exactly what the full listing does, in its
// order, temporary tables left out as there, and honours a cancelled token.
TEST(DuckConvert, TableNamesMatchTheSchemaListing) {
    auto s = duck::Session::open().value();
    for (const char* sql : {"CREATE TABLE \"Order Items\" (id INTEGER)", "CREATE TABLE a (x INTEGER NOT NULL)",
                            "CREATE VIEW v AS SELECT * FROM a", "CREATE TEMPORARY TABLE scratch (y INTEGER)"})
        ASSERT_TRUE(s->exec_internal(sql)) << sql;
    auto full = s->list_schema();
    auto names = s->list_table_names();
    ASSERT_TRUE(full) << full.error().message();
    ASSERT_TRUE(names) << names.error().message();
    std::vector<std::string> full_names, listed;
    for (const auto& t : full->tables) full_names.push_back(t.name);
    for (const auto& t : names->tables) {
        listed.push_back(t.name);
        EXPECT_TRUE(t.columns.empty()) << t.name;
    }
    EXPECT_EQ(listed, full_names);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{"Order Items", "a", "v"}));
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(s->list_table_names(&cancelled));
}

TEST(DuckConvert, NulInsideSqlIsRefusedWhole) {
    auto s = duck::Session::open().value();
    const std::string sql("SELECT 1 AS a\0 UNION ALL SELECT 2", 34);
    ASSERT_EQ(sql.size(), 34u);
    auto error_of = [](const auto& r) { return r ? std::string("<answered>") : r.error().message(); };
    for (const std::string& error : {error_of(s->run(sql)), error_of(s->run_capped(sql, {}, {}, nullptr)),
                                     error_of(s->describe(sql))}) {
        EXPECT_EQ(error, "SQL text contains a NUL character");
    }
}

}  // namespace
}  // namespace korvu
