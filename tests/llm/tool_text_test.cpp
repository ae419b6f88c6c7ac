/*
 * These tables check small text helpers by their exact output: the note for an accuracy mode, the
 * limit appended to a SQL statement, the column count of a schema, and ids made from a name or
 * from a clock. Each row goes straight into one helper, and the failing input is printed beside
 * the mismatch. The helpers share no state here, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "app/llm/tool_text.hpp"

namespace korvu {
namespace {

TEST(AccuracyModeNote, Modes) {
    const std::string fast = "fast/low: lowest latency; higher hallucination risk for complex grounding";
    const std::string max =
        "max/high: slowest; best-effort higher grounding (not a guarantee against silent schema drift)";
    const std::string balanced = "balanced/normal: default compromise between latency and grounding";
    const std::string custom = "custom/unknown: verify adapter capabilities; treat outputs as provisional until validated";
    // Case and surrounding blanks are ignored, but the whole word must match: "fastest" begins
    // with a known mode and still gets the custom note, as does an empty mode.
    const std::pair<const char*, std::string> cases[] = {
        {"low", fast}, {"FAST", fast},        {"  HIGH ", max},        {"accurate", max}, {"max", max},
        {"normal", balanced}, {"Balanced", balanced}, {"fastest", custom}, {"", custom},
    };
    for (const auto& [mode, note] : cases) EXPECT_EQ(accuracy_mode_note(mode), note) << mode;
}

// The statement's own LIMIT counts; one in a literal or a subquery does not,
// and a LIMIT followed by a line break is still one.
TEST(EnsureSqlLimit, ReadsTheTopLevelLimitFromTheTree) {
    // A statement with its own limit comes back unchanged, closing semicolon included. Otherwise
    // trailing semicolons go before the limit is added: "SELECT 1 ;" keeps the blank that stood
    // before the semicolon, hence two spaces before LIMIT.
    const std::pair<std::string, std::string> cases[] = {
        {"  SELECT * FROM t;;  ", "SELECT * FROM t LIMIT 500"},
        {"select * from t limit 10", "select * from t limit 10"},
        {"SELECT * FROM t\nLIMIT\n10", "SELECT * FROM t\nLIMIT\n10"},
        {"SELECT * FROM t LIMIT 10;", "SELECT * FROM t LIMIT 10;"},
        {"SELECT ' limit ' AS a FROM t", "SELECT ' limit ' AS a FROM t LIMIT 500"},
        {"SELECT * FROM (SELECT * FROM t LIMIT 5) s", "SELECT * FROM (SELECT * FROM t LIMIT 5) s LIMIT 500"},
        {"WITH x AS (SELECT 1 LIMIT 1) SELECT * FROM x", "WITH x AS (SELECT 1 LIMIT 1) SELECT * FROM x LIMIT 500"},
        {"SELECT 1 UNION ALL SELECT 2 LIMIT 1", "SELECT 1 UNION ALL SELECT 2 LIMIT 1"},
        {"SELECT 1 ;", "SELECT 1  LIMIT 500"},
        // A trailing comment would swallow the appended limit: it goes first.
        {"SELECT * FROM t -- newest first", "SELECT * FROM t LIMIT 500"},
        {"SELECT * FROM t; -- done\n", "SELECT * FROM t LIMIT 500"},
        {"SELECT * FROM t /* a */ -- b\n-- c", "SELECT * FROM t LIMIT 500"},
        {"SELECT * FROM t -- note\nWHERE a = '--x'", "SELECT * FROM t -- note\nWHERE a = '--x' LIMIT 500"},
        {"SELECT * FROM t LIMIT 5 -- mine", "SELECT * FROM t LIMIT 5 -- mine"},
        // Text that does not parse keeps the substring rule.
        {"SELECT TOP 5 a FROM t LIMIT 9", "SELECT TOP 5 a FROM t LIMIT 9"},
        {"SELECT TOP 5 a FROM t", "SELECT TOP 5 a FROM t LIMIT 500"},
    };
    for (const auto& [sql, out] : cases) EXPECT_EQ(ensure_sql_limit(sql, 500), out) << sql;
}

TEST(SchemaColumnCount, SumsColumnsAtLeastOne) {
    // The minimum of one applies to the total, not to each table: three columns plus a table
    // without any give 3, not 4. Text that is not JSON, or whose "tables" is not a list, gives 0
    // instead of 1.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {R"({"tables":[]})", 1},
        {R"({"tables":[{"columns":[{},{},{}]},{"name":"x"}]})", 3},
        {R"({"tables":[{"columns":[{}]}]})", 1},
        {R"({"tables":{}})", 0},
        {"not json", 0},
    };
    for (const auto& [schema, n] : cases) EXPECT_EQ(schema_column_count(schema), n) << schema;
}

TEST(DatasetIdFromName, RunsOfOtherCharactersBecomeOneUnderscore) {
    // An underscore at the end of the name part is dropped and one at its start stays, so "__x__"
    // becomes "_x" and then "ds__x". Characters of several bytes join the run around them: the
    // emoji and the hyphen together give one underscore.
    const std::pair<std::string, std::string> cases[] = {
        {"Sales Data 2024", "ds_sales_data_2024"},
        {"__x__", "ds__x"},
        {"", "ds_"},
        {"!!!", "ds_"},
        {"Café", "ds_caf"},
        {"a\xF0\x9F\x98\x80-b", "ds_a_b"},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(dataset_id_from_name(name), id) << name;
}

TEST(NewPrefixedId, PrefixClockAndRandomHalf) {
    const std::string id = new_prefixed_id("ws", 1'700'000'000'000);
    // The clock value is 18bcfe56800 in hexadecimal, 11 digits. With "ws_" that makes 14
    // characters, so the 16 random digits start at offset 14, where the digit check below begins.
    ASSERT_EQ(id.size(), std::string("ws_18bcfe56800").size() + 16);
    EXPECT_TRUE(id.starts_with("ws_18bcfe56800")) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 14), std::string::npos) << id;
    // A clock before the epoch still gives an id, with a zero after the prefix and no minus sign.
    EXPECT_TRUE(new_prefixed_id("cp", -5).starts_with("cp_0"));
    // Prefix and clock are equal, so only the random half can tell the two ids apart.
    EXPECT_NE(new_prefixed_id("user", 1), new_prefixed_id("user", 1));
}

}  // namespace
}  // namespace korvu
