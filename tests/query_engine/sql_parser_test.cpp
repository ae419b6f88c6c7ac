/*
 * Tests the SQL text layer from the lexer up to the parsed syntax trees. The lexer splits text
 * into code, literals, quoted names and comments, and the keyword search must look at code only.
 * parse_sql then turns a text into one JSON tree per statement, or an error that separates bad
 * syntax from statements that aren't queries. The later tests compare those trees with a general
 * JSON parser's reading and run many parses at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "query_engine/sql/lexer.hpp"
#include "query_engine/sql/parser.hpp"

namespace korvu {
namespace {

TEST(SqlSpans, CoverTheTextAndTellCodeFromTheRest) {
    struct Case {
        std::string sql;
        std::vector<std::pair<sql::SpanKind, std::string>> spans;
    };
    using K = sql::SpanKind;
    // A doubled quote stays inside its span, so 'a''b' is one literal. A line comment stops before
    // the newline, which counts as code. An unclosed comment or literal runs to the end of the
    // text, and empty text gives no spans at all.
    const Case cases[] = {
        {"select 'a''b' x", {{K::Code, "select "}, {K::Literal, "'a''b'"}, {K::Code, " x"}}},
        {R"(a"q""x"--c)" "\nb", {{K::Code, "a"}, {K::QuotedName, R"("q""x")"}, {K::Comment, "--c"}, {K::Code, "\nb"}}},
        {"/* x */`n`", {{K::Comment, "/* x */"}, {K::BacktickName, "`n`"}}},
        {"x /* open", {{K::Code, "x "}, {K::Comment, "/* open"}}},
        {"'open", {{K::Literal, "'open"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<K, std::string>> seen;
        std::string joined;
        sql::for_each_sql_span(c.sql, [&](const sql::Span& s) {
            seen.emplace_back(s.kind, std::string(s.text));
            joined += s.text;
        });
        EXPECT_EQ(seen, c.spans) << c.sql;
        // Joining the spans must give back the input, which shows that no byte is lost, repeated
        // or moved.
        EXPECT_EQ(joined, c.sql);
    }
}

TEST(FirstCodeWord, EarliestListEntryAsAWholeWord) {
    // The order of the word list decides, not the order in the text: the first case has Update
    // before drop, yet "drop" wins because it is listed first. Underscore and $ count as parts of
    // a word, so last_update and $update don't match. No match gives an empty word.
    const std::pair<std::string, std::string_view> cases[] = {
        {"select 1; Update t set a = 1; drop table t", "drop"},
        {"select last_update, dropped, x_delete from t", ""},
        {"select 'drop table' -- delete\n/* insert */", ""},
        {"select 1;\tDELETE\nfrom t", "delete"},
        {"select $update from t", ""},
    };
    for (const auto& [sql, word] : cases)
        EXPECT_EQ(sql::first_code_word(sql, {"drop", "delete", "update", "insert"}), word) << sql;
}

TEST(ParseSql, ErrorKinds) {
    auto syntax = sql::parse_sql("SELEC 1");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().kind, sql::ParseErrorKind::Syntax);
    EXPECT_EQ(syntax.error().message, "syntax error at or near \"SELEC\"");

    // One statement that isn't a query fails the whole text wherever it stands, and the count
    // covers the queries beside it: COPY followed by two SELECTs reports 3.
    for (const auto& [text, count] : std::vector<std::pair<std::string, std::size_t>>{
             {"DELETE FROM t", 1}, {"SELECT 1; DELETE FROM t", 2}, {"COPY t TO 'x.csv'; SELECT 1; SELECT 2", 3}}) {
        auto parsed = sql::parse_sql(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().kind, sql::ParseErrorKind::NotQuery) << text;
        EXPECT_EQ(parsed.error().statement_count, count) << text;
    }
    auto two = sql::parse_sql("SELECT 1; SELECT `b` FROM `t`");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->statements.size(), 2u);
    EXPECT_EQ(two->statements[1]["node"]["from_table"]["table_name"], "t");
    // Text with only a comment is a success with zero statements, not a syntax error, so callers
    // must check for an empty list.
    auto none = sql::parse_sql(" -- nothing ");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->statements.empty());
}

// A DOUBLE constant that overflows comes back from the serializer as a bare
// Infinity; the tree is still read, with texts that spell the word untouched.
TEST(ParseSql, OverflowingNumbersStillGiveATree) {
    // 400 nines are far above the largest double, about 1.8e308, so this plain integer text
    // overflows just as 1e309 does.
    const std::string digits(400, '9');
    for (const std::string& text : {std::string("SELECT 1e309"), std::string("SELECT -1e309, [1e400]"),
                                    "SELECT " + digits, "SELECT 1 FROM t WHERE x > " + digits + " LIMIT 1e309"}) {
        auto parsed = sql::parse_sql(text);
        ASSERT_TRUE(parsed) << text.substr(0, 60) << ": " << parsed.error().message;
        EXPECT_EQ(parsed->statements.size(), 1u);
    }
    // The overflowing number reads as null, while strings and aliases that spell NaN or Infinity
    // keep their text. The alias ending in a backslash and the literal with a quote before NaN are
    // escaped in the JSON, so a reader that misjudges escapes would lose track of where a string
    // ends.
    auto words = sql::parse_sql(R"(SELECT 1e309 AS "NaN", 'Infinity' AS "-Infinity\", 'a"NaN' AS b)");
    ASSERT_TRUE(words) << words.error().message;
    const auto& list = words->statements[0]["node"]["select_list"];
    EXPECT_TRUE(list[0]["value"]["value"].is_null());
    EXPECT_EQ(list[0]["alias"], "NaN");
    EXPECT_EQ(list[1]["value"]["value"], "Infinity");
    EXPECT_EQ(list[1]["alias"], "-Infinity\\");
    EXPECT_EQ(list[2]["value"]["value"], "a\"NaN");
}

// The trees are read by our own reader of the serializer's text; each must be
// the tree nlohmann's parser reads from the same text: escapes, non-ASCII
// names and literals, integers at and past the 64-bit edges, decimals and
// exponents, deep nesting.
TEST(ParseSql, TreesAreTheGeneralParsersTrees) {
    std::string nested = "SELECT ";
    for (int i = 0; i < 200; ++i) nested += "(1 + ";
    nested += "1";
    for (int i = 0; i < 200; ++i) nested += ")";
    // Texts added here must not contain a number that overflows a double: the bare Infinity it
    // produces isn't JSON, and the general parser would throw on it. The largest value used,
    // 1.7976931348623157e308, is still finite.
    const std::string texts[] = {
        "SELECT 'it''s', E'tab\\there', 'quote \" back \\ slash', 'line\nbreak', chr(1) AS \"ctl\\x\"",
        "SELECT 'héllo ☃ 😀' AS \"naïve\", 'Ω' FROM \"tablé\"",
        "SELECT 0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, 18446744073709551616, "
        "-9223372036854775809, 123456789012345678901234567890",
        "SELECT 0.5, -1.25, 1e10, 2.5E-7, 1.7976931348623157e308, 4.9e-324, 0.1::DOUBLE, 12.3400::DECIMAL(10,4)",
        "WITH a AS (SELECT 1 AS x) SELECT x, count(*) OVER (PARTITION BY x ORDER BY x) FROM a WHERE x IN "
        "(SELECT 1) AND x BETWEEN 0 AND 2 GROUP BY ALL QUALIFY true ORDER BY 1 DESC NULLS LAST LIMIT 5 OFFSET 1",
        nested,
    };
    for (const std::string& text : texts) {
        auto tree = sql::serialize_sql_text(text);
        ASSERT_TRUE(tree) << text;
        const nlohmann::json general = nlohmann::json::parse(*tree);
        auto parsed = sql::parse_sql(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
        // Sizes are asserted first, since the loop below indexes both lists with the same i.
        ASSERT_EQ(parsed->statements.size(), general["statements"].size()) << text;
        for (std::size_t i = 0; i < parsed->statements.size(); ++i) {
            // Equal values of another number kind would compare equal: the dumps tell them apart.
            EXPECT_EQ(parsed->statements[i], general["statements"][i]) << text;
            EXPECT_EQ(parsed->statements[i].dump(), general["statements"][i].dump()) << text;
        }
    }
}

// Parses run side by side on pooled connections; each answer belongs to its
// own text.
TEST(ParseSql, ConcurrentCallersGetTheirOwnTrees) {
    // The threads only count mismatches here, and the one expectation runs after they have joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 40; ++i) {
                // Thread 3 in round 17 asks for t_3_17, a name no other call uses, so a tree
                // handed to the wrong caller shows up.
                const std::string table = "t_" + std::to_string(t) + "_" + std::to_string(i);
                auto parsed = sql::parse_sql("SELECT a FROM " + table);
                if (!parsed || parsed->statements.size() != 1 ||
                    parsed->statements[0]["node"]["from_table"]["table_name"] != table)
                    ++wrong;
                // A failing parse follows each good one, so an error left behind on a reused
                // connection would spoil a later round.
                auto bad = sql::parse_sql("SELECT FROM WHERE " + table);
                if (bad || bad.error().kind != sql::ParseErrorKind::Syntax) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace korvu
