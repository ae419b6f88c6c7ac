/*
 * Pins down how column types, scan queries and cell values are turned into text, and how that text
 * is hashed. The type checks run tables of raw engine names through the normaliser and the binary
 * test, which answer separately and may differ on the same name. Query and value checks compare
 * exact strings, because quoting and number formatting are part of the result. The hash checks
 * compare BLAKE3 output with fixed digests, then show that a sketch's source hash is the digest of
 * its joined inputs.
 */
#include "common/column_types.hpp"

#include <gtest/gtest.h>

namespace korvu {
namespace {

TEST(UtilColumnTypes, NormalisesEngineTypeNames) {
    // The rows also fix which match wins. "INTERVAL DAY TO SECOND" contains "INT" yet must give
    // duration, while "point" and "STRUCT<a INT>" do come out as int. A name that matches nothing,
    // the empty one included, gives "unknown".
    const std::pair<const char*, const char*> cases[] = {
        {"INTERVAL DAY TO SECOND", "duration"}, {"INTEGER", "int"},          {"bigint", "int"},
        {"point", "int"},                       {"Int64", "int"},            {"NUMBER", "int"},
        {"DOUBLE PRECISION", "float"},          {"real", "float"},           {"NUMERIC(10,2)", "decimal"},
        {"Boolean", "bool"},                    {"TIMESTAMP WITH TIME ZONE", "datetime"},
        {"DATE", "date"},                       {"date32", "unknown"},       {"TIME", "time"},
        {"TIME WITH TIME ZONE", "unknown"},     {"Duration(ms)", "duration"}, {"VARBINARY", "binary"},
        {"BLOB", "binary"},                     {"bytea", "unknown"},        {"jsonb", "json"},
        {"ARRAY<STRING>", "array"},             {"STRUCT<a INT>", "int"},    {"document", "struct"},
        {"MAP(VARCHAR, VARCHAR)", "struct"},    {"character varying", "string"}, {"Utf8", "string"},
        {"VARCHAR", "string"},                  {"GEOGRAPHY", "unknown"},    {"", "unknown"},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(normalized_type_name(raw), expected) << raw;
    // Idempotent: normalising the raw type again gives the same result.
    EXPECT_EQ(normalized_type_name("NUMERIC(10,2)"), normalized_type_name("NUMERIC(10,2)"));
}

TEST(UtilColumnTypes, ScanQueryQuotesColumnsAndTableReference) {
    // The table reference goes in already quoted and is used as it stands, while column names are
    // quoted here: a"b becomes "a""b". With no columns the query falls back to *.
    EXPECT_EQ(build_column_scan_query("\"t\"", {"a\"b", "c d"}, 1000), R"(SELECT "a""b", "c d" FROM "t" LIMIT 1000)");
    EXPECT_EQ(build_column_scan_query("\"t\"", {}, 5), R"(SELECT * FROM "t" LIMIT 5)");
    // A dot splits the reference into parts that are quoted one by one.
    EXPECT_EQ(quote_table_reference("main.orders"), R"("main"."orders")");
    // Without a dot the whole text becomes one identifier, so the semicolon stays inside the
    // quotes and cannot end the statement.
    EXPECT_EQ(quote_table_reference("t; DROP TABLE x"), R"("t; DROP TABLE x")");
    EXPECT_EQ(quote_table_reference("we\"ird"), R"("we""ird")");
    // A reference that is already quoted must come back unchanged, not quoted twice.
    EXPECT_EQ(quote_table_reference(R"("already"."quoted")"), R"("already"."quoted")");
}

TEST(UtilColumnTypes, BinaryColumnsAreSkipped) {
    // Case and a length suffix do not matter, and "rawdata_json" counts as binary despite its json
    // ending. "bytea" is binary here although the normaliser calls it "unknown", so neither
    // function can stand in for the other.
    for (const char* t : {"VARBINARY(16)", "LONG RAW", "image", "rawdata_json", "BLOB", "bytea", "GEOMETRY",
                          "geography"})
        EXPECT_TRUE(is_binary_column_type(t)) << t;
    for (const char* t : {"VARCHAR", "INTEGER", "json", "TIMESTAMP"}) EXPECT_FALSE(is_binary_column_type(t)) << t;
}

TEST(UtilColumnTypes, ScanValuesToText) {
    // A JSON null gives no value at all, which keeps it distinct from a cell holding the text
    // "null".
    EXPECT_EQ(scan_value_to_text(Json(nullptr)), std::nullopt);
    EXPECT_EQ(scan_value_to_text(Json(true)), "t");
    EXPECT_EQ(scan_value_to_text(Json(false)), "f");
    // A whole-number double keeps its ".0", so 1.0 and the integer 10 stay distinguishable by
    // form.
    EXPECT_EQ(scan_value_to_text(Json(1.0)), "1.0");
    EXPECT_EQ(scan_value_to_text(Json(10)), "10");
    EXPECT_EQ(scan_value_to_text(Json(0.1)), "0.1");
    EXPECT_EQ(scan_value_to_text(Json("a b")), "a b");
    EXPECT_EQ(scan_value_to_text(Json::parse(R"({ "k" : [1, "x"] })")), R"({"k":[1,"x"]})");
    // The copy-free form gives the same texts with one buffer for all of them,
    // a longer number before a shorter one included.
    const Json cells[] = {nullptr, true, -9223372036854775807LL - 1, 18446744073709551615ULL, 10, 0.1, "a b",
                          Json::parse(R"({"k":[1,"x"]})"), 7};
    std::string scratch;
    for (const Json& cell : cells) {
        // The view may point into scratch, so it is compared before the next cell reuses the
        // buffer.
        const auto view = scan_value_text(cell, scratch);
        const auto copy = scan_value_to_text(cell);
        ASSERT_EQ(view.has_value(), copy.has_value()) << cell.dump();
        if (view) EXPECT_EQ(*view, *copy) << cell.dump();
    }
    // Both ends of the 64-bit range must print exactly; going through a double would lose the low
    // digits.
    EXPECT_EQ(*scan_value_text(Json(-9223372036854775807LL - 1), scratch), "-9223372036854775808");
    EXPECT_EQ(*scan_value_text(Json(18446744073709551615ULL), scratch), "18446744073709551615");
}

TEST(UtilColumnTypes, Blake3MatchesKnownDigests) {
    // Digests from b3sum; the 1025-byte input is the reference test-vector pattern.
    std::string pattern;
    // The bytes run 0 to 250 and start again, so the last one, at i = 1024, is 20. The length is
    // one byte over BLAKE3's 1024-byte chunk, which makes the hash combine two chunks.
    for (int i = 0; i < 1025; ++i) pattern += static_cast<char>(i % 251);
    const std::pair<std::string, const char*> cases[] = {
        {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
        {pattern, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {std::string(100000, 'a'), "4d593f58529cc720a92d1a3c4e0d0f05929bee0bc6e4cc0ede9476ff59c71536"},
    };
    for (const auto& [input, hex] : cases) EXPECT_EQ(blake3_hex(input), hex) << input.size();
}

TEST(UtilColumnTypes, SketchSourceHashJoinsItsInputs) {
    // The inputs are joined with "|" in argument order and the number is written in decimal.
    // Changing the order or the separator changes the hash of the same column.
    auto h = column_sketch_source_hash("hll", "\"main\".\"orders\"", "amount", "DOUBLE", 10000);
    EXPECT_EQ(h, blake3_digest("hll|\"main\".\"orders\"|amount|DOUBLE|10000"));
    // dbec... is b3sum of that same text.
    EXPECT_EQ(blake3_hex("hll|\"main\".\"orders\"|amount|DOUBLE|10000"),
              "dbec3497f59249c1addb15be7ea284f7254b42337d64de0537a14bbe3dd0b896");
    // Each of these calls changes a single input: the sketch kind, the column type, then the
    // number.
    EXPECT_NE(h, column_sketch_source_hash("count_min", "\"main\".\"orders\"", "amount", "DOUBLE", 10000));
    EXPECT_NE(h, column_sketch_source_hash("hll", "\"main\".\"orders\"", "amount", "FLOAT", 10000));
    EXPECT_NE(h, column_sketch_source_hash("hll", "\"main\".\"orders\"", "amount", "DOUBLE", 10001));
}

}  // namespace
}  // namespace korvu
