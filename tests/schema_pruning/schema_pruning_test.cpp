/*
 * Checks how prune_schema_for_goal cuts a database schema, given as JSON text, down to the tables
 * and columns that suit a goal sentence. Small helpers build schema text and read column names
 * back, so a test goes from plain lists to JSON, through the pruner, and back to lists. Expected
 * values include the order, because the pruner ranks what it keeps. The cases show two limits at
 * work, 24 tables and 20 columns per table, along with pins, synonyms, type words and malformed
 * input.
 */
#include "app/schema_pruning/schema_pruning.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace korvu {
namespace {

using Json = nlohmann::ordered_json;

// Gives every column the type text, so tests built on this helper see the effect of names, pins
// and input order, with no help from column types.
std::string schema_of(const std::vector<std::pair<std::string, std::vector<std::string>>>& tables) {
    Json list = Json::array();
    for (const auto& [name, columns] : tables) {
        Json cols = Json::array();
        for (const std::string& c : columns) cols.push_back({{"name", c}, {"data_type", "text"}});
        list.push_back({{"name", name}, {"columns", cols}});
    }
    return Json{{"engine_kind", "duckdb"}, {"tables", list}}.dump();
}

// Pads to two digits so that sorting by name equals sorting by number: c02 comes before c10, while
// an unpadded c2 would come after it. The buffer holds seven characters and the terminator.
std::string fmt_two(const std::string& prefix, int i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02d", i);
    return prefix + digits;
}

// Reads the pruned result, so the table index is the position after ranking, not the position in
// the input. The index must exist, since operator[] on a const value cannot add a missing element.
std::vector<std::string> column_names(const std::string& schema_json, std::size_t table) {
    std::vector<std::string> out;
    const Json parsed = Json::parse(schema_json);
    for (const auto& c : parsed["tables"][table]["columns"]) out.push_back(c["name"]);
    return out;
}

TEST(SchemaPruning, WorkedExampleOrdersAndCustomers) {
    const std::string schema =
        R"({"engine_kind":"postgresql","tables":[{"name":"orders","columns":[{"name":"order_id","data_type":"integer"},)"
        R"({"name":"amount","data_type":"numeric"},{"name":"created_at","data_type":"timestamp"}]},)"
        R"({"name":"customers","columns":[{"name":"customer_id","data_type":"integer"},{"name":"region","data_type":"text"}]}]})";
    // The goal shares amount and order with the orders table and region with customers. The
    // columns amount and region move to the front of their tables, and no column is lost because
    // both tables are far below the cap.
    PrunedSchemaContext r = prune_schema_for_goal(schema, {.goal = "total order amount by region"});
    EXPECT_EQ(r.schema_json,
              R"({"engine_kind":"postgresql","tables":[{"name":"orders","columns":[{"name":"amount","data_type":"numeric"},)"
              R"({"name":"order_id","data_type":"integer"},{"name":"created_at","data_type":"timestamp"}]},)"
              R"({"name":"customers","columns":[{"name":"region","data_type":"text"},{"name":"customer_id","data_type":"integer"}]}]})");
    EXPECT_EQ(r.summary, "Schema grounding retained 2 table(s): orders, customers");
    EXPECT_EQ(r.kept_tables, (std::vector<std::string>{"orders", "customers"}));
    EXPECT_TRUE(r.dropped_tables.empty());
    // The reasons are keyed by table name, and the terms inside the brackets come out sorted:
    // amount before order, although the goal says order first.
    EXPECT_EQ(r.reasons, (std::map<std::string, std::string>{{"customers", "matched [region]"},
                                                             {"orders", "matched [amount, order]"}}));
}

TEST(SchemaPruning, TokenizerSplitsAndDrops) {
    struct Case {
        std::string text;
        std::set<std::string> terms;
    };
    // Underscores and bytes outside ASCII split words, and the short or common pieces vanish:
    // customer_id leaves customer, and the accented letter cuts its word into a dropped r and
    // gion. Digits can be a term, since 2024 stays while 10 does not.
    const std::vector<Case> cases = {
        {"order_date", {"order", "date"}},
        {"customer_id", {"customer"}},
        {"région", {"gion"}},
        {"show me the top 10 of it", {}},
        {"Total Revenue per REGION, 2024", {"revenue", "region", "2024"}},
        // KELVIN SIGN lower-cases to an ASCII k, which then joins its neighbours.
        {"\xE2\x84\xAAilo", {"kilo"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenize_goal_terms(c.text), c.terms) << c.text;
}

// The goal consists of words the tokenizer drops, so there is nothing to score and the first 24 of
// the 30 tables are taken as they come.
TEST(SchemaPruning, NoTermsKeepsFirstTwentyFourInInputOrder) {
    std::vector<std::pair<std::string, std::vector<std::string>>> tables;
    // Names count down from t100 to t71, so input order differs from sorted order. The 24th table
    // is t77, because 100 - 23 = 77, and the six from t76 to t71 are left over.
    for (int i = 0; i < 30; ++i) tables.push_back({"t" + std::to_string(100 - i), {"x"}});
    PrunedSchemaContext r = prune_schema_for_goal(schema_of(tables), {.goal = "show me the top 10"});
    ASSERT_EQ(r.kept_tables.size(), 24u);
    EXPECT_EQ(r.kept_tables.front(), "t100");
    EXPECT_EQ(r.kept_tables.back(), "t77");
    EXPECT_EQ(r.dropped_tables, (std::vector<std::string>{"t76", "t75", "t74", "t73", "t72", "t71"}));
    // The word alphabetical is part of the fixed reason text; the order checked above is that of
    // the input.
    EXPECT_EQ(r.reasons.at("t90"), "fallback (alphabetical, score=0)");
    EXPECT_TRUE(r.summary.ends_with(" t77. Pruned 6 additional table(s) to keep the prompt focused.")) << r.summary;
}

TEST(SchemaPruning, PartialMatchPinsAndSynonyms) {
    const std::string schema = schema_of({{"order", {"x"}},
                                          {"audit_log", {"x"}},
                                          {"Orders", {"order_id", "y"}},
                                          {"zeta", {"x"}},
                                          {"invoices", {"x"}}});
    // The goal gives the terms orders and billing. The synonym for billing adds invoice, which is
    // how the invoices table matches although the goal never mentions it.
    SchemaPruneRequest request{.goal = "orders billing"};
    // Pins are compared without regard to case: AUDIT_LOG finds audit_log, and Zeta.x finds column
    // x of zeta.
    request.pinned_tables = {"AUDIT_LOG"};
    request.pinned_columns = {"Zeta.x"};
    request.synonyms = {{"Billing", "zzz"}, {"billing", "invoice"}, {"invoice", "money"}};
    PrunedSchemaContext r = prune_schema_for_goal(schema, request);
    // Pins outrank matches; a capitalised synonym key never applies; a value can
    // unlock a later key in key order.
    EXPECT_EQ(r.kept_tables, (std::vector<std::string>{"audit_log", "zeta", "Orders", "invoices", "order"}));
    EXPECT_EQ(r.reasons.at("audit_log"), "pinned by caller");
    // Pinning a column lifts its table to the largest 32-bit int score, but the reason keeps the
    // fallback wording, because no goal term matched and the table itself was not pinned.
    EXPECT_EQ(r.reasons.at("zeta"), "fallback (alphabetical, score=2147483647)");
    EXPECT_EQ(r.reasons.at("Orders"), "matched [orders]");
    // A partial match is written as the term, a tilde and the word it met; an exact match, as for
    // Orders, shows the term alone.
    EXPECT_EQ(r.reasons.at("invoices"), "matched [invoice~invoices]");
    EXPECT_EQ(r.reasons.at("order"), "matched [orders~order]");
}

// Uses tables of 25 and more columns to go over the cap of 20. The names are added from c24 down
// to c00, so an ascending result proves that sorting took place.
TEST(SchemaPruning, ColumnSelection) {
    std::vector<std::string> plain, ids;
    for (int i = 0; i < 25; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "c%02d", 24 - i);
        plain.push_back(name);
        ids.push_back(std::string(name) + "_id");
    }
    std::vector<std::string> mixed = plain;
    mixed.push_back("uuid");        // key-like: ends in "id", at most 5 bytes
    mixed.push_back("squid_ink");   // not key-like
    mixed.push_back("Updated_On");  // time-like
    mixed.push_back("c99");         // pinned through "plain.C99"
    SchemaPruneRequest request{.goal = "nothing here"};
    request.pinned_columns = {"plain.C99"};

    PrunedSchemaContext r =
        prune_schema_for_goal(schema_of({{"plain", mixed}, {"ids", ids}, {"bare", plain}}), request);
    ASSERT_EQ(r.kept_tables, (std::vector<std::string>{"plain"}));  // the only table with a score
    // Wider than the cap: the pinned column, then keys and times, then the rest by name.
    std::vector<std::string> expected = {"c99", "Updated_On", "uuid"};
    // Three columns lead, so 17 places remain of the 20 and c00 to c16 fill them. squid_ink sorts
    // after these and is cut.
    for (int i = 0; i < 17; ++i) expected.push_back(fmt_two("c", i));
    EXPECT_EQ(column_names(r.schema_json, 0), expected);

    // Without the pin no table has a score, so both are kept in input order: ids at index 0, bare
    // at index 1.
    r = prune_schema_for_goal(schema_of({{"ids", ids}, {"bare", plain}}), {.goal = "nothing"});
    // Key-like names get no exemption from the cap: 25 of them still come down to 20.
    EXPECT_EQ(column_names(r.schema_json, 0).size(), 20u);
    expected.clear();
    for (int i = 0; i < 20; ++i) expected.push_back(fmt_two("c", i));
    EXPECT_EQ(column_names(r.schema_json, 1), expected);
}

// A question about revenue still needs the units and prices that make it: every
// column of a table within the cap reaches the model, and a wide table gives up
// free text before measures.
TEST(SchemaPruning, ColumnsTheQuestionNeedsSurviveTheCap) {
    using Columns = std::vector<std::pair<std::string, std::string>>;
    // Like schema_of, but with a type per column, since these cases depend on types. The extra
    // pair of braces around the table makes tables an array holding one object.
    auto table_schema = [](const std::string& name, const Columns& columns) {
        Json cols = Json::array();
        for (const auto& [c, type] : columns) cols.push_back({{"name", c}, {"data_type", type}});
        return Json{{"engine_kind", "duckdb"}, {"tables", {{{"name", name}, {"columns", cols}}}}}.dump();
    };
    const Columns orders = {{"order_id", "BIGINT"},  {"customer_id", "BIGINT"}, {"order_date", "DATE"},
                            {"status", "VARCHAR"},   {"channel", "VARCHAR"},    {"unit_price", "DECIMAL(15,2)"},
                            {"units", "INTEGER"}};
    Columns wide = {{"order_id", "BIGINT"}, {"revenue", "DECIMAL(15,2)"}, {"revenue_note", "VARCHAR"}};
    for (int i = 0; i < 40; ++i) wide.push_back({fmt_two("label", i), "VARCHAR"});
    // Alternates two numeric types, so both whole and fractional numbers have to count as
    // measures.
    for (int i = 0; i < 17; ++i) wide.push_back({fmt_two("measure", i), i % 2 ? "DOUBLE" : "BIGINT"});
    ASSERT_EQ(wide.size(), 60u);

    struct Case {
        std::string name;
        std::string schema;
        std::string goal;
        std::vector<std::string> columns;
    };
    // Three leading columns and 17 measures make exactly 20, which leaves no room for the 40 label
    // columns. revenue_note is text too, but stays because its name matches the goal.
    std::vector<std::string> wide_kept = {"revenue", "revenue_note", "order_id"};
    for (int i = 0; i < 17; ++i) wide_kept.push_back(fmt_two("measure", i));
    const std::vector<Case> cases = {
        // "revenue" asks for an amount: the price and the units lead after the named column.
        {"seven columns, one matching", table_schema("orders", orders), "revenue by status for orders",
         {"status", "unit_price", "units", "channel", "customer_id", "order_date", "order_id"}},
        {"sixty columns", table_schema("sales", wide), "revenue of sales", wide_kept},
    };
    for (const Case& c : cases) {
        PrunedSchemaContext r = prune_schema_for_goal(c.schema, {.goal = c.goal});
        // Stops here if the table count is wrong, because the next check reads table 0.
        ASSERT_EQ(r.kept_tables.size(), 1u) << c.name;
        EXPECT_EQ(column_names(r.schema_json, 0), c.columns) << c.name;
    }
}

// The model reads the engine's own type words where the schema has them; a
// column without them keeps the form it came with.
TEST(SchemaPruning, ShowsTheEnginesOwnTypeWords) {
    // The raw strings need the delimiter j: type texts such as DECIMAL(15,2) put a parenthesis
    // right before a quote, which would end a plain raw string.
    const std::string schema =
        R"j({"engine_kind":"local_datafusion","tables":[{"name":"orders","columns":[)j"
        R"j({"name":"amount","data_type":"Decimal128(15, 2)","raw_data_type":"DECIMAL(15,2)","normalized_type":"decimal"},)j"
        R"j({"name":"placed","data_type":"Timestamp(Microsecond, None)","raw_data_type":"TIMESTAMP"},)j"
        R"j({"name":"note","data_type":"Utf8","raw_data_type":""},)j"
        R"j({"name":"legacy","data_type":"Utf8"}]}]})j";
    PrunedSchemaContext r = prune_schema_for_goal(schema, {.goal = "orders"});
    // Columns come out with a name and one type, so raw_data_type and normalized_type do not
    // appear as keys. An empty raw type counts as absent: note keeps Utf8, just like legacy, which
    // has none.
    EXPECT_EQ(r.schema_json,
              R"j({"engine_kind":"local_datafusion","tables":[{"name":"orders","columns":[)j"
              R"j({"name":"amount","data_type":"DECIMAL(15,2)"},{"name":"legacy","data_type":"Utf8"},)j"
              R"j({"name":"note","data_type":"Utf8"},{"name":"placed","data_type":"TIMESTAMP"}]}]})j");
}

TEST(SchemaPruning, MalformedInputsAreSkipped) {
    struct Case {
        std::string schema;
        std::string json;
        std::vector<std::string> dropped;
    };
    // Unusable text or a root that is not an object gives an empty result, not an error. Entries
    // with an empty name or of the wrong kind are passed over, and a type that is not a string
    // becomes unknown. engine_kind is handed on as it came, with its key order, and missing
    // columns become an empty list.
    const std::vector<Case> cases = {
        {"not json", R"({"engine_kind":null,"tables":[]})", {}},
        {"[1,2]", R"({"engine_kind":null,"tables":[]})", {}},
        {R"({"tables":[{"name":""},7,{"name":"a","columns":[{"name":""},3,{"name":"b","data_type":5}]}]})",
         R"({"engine_kind":null,"tables":[{"name":"a","columns":[{"name":"b","data_type":"unknown"}]}]})", {}},
        {R"({"engine_kind":{"z":1,"a":2},"tables":[{"name":"dup","columns":[]},{"name":"dup"},{"name":"other"}]})",
         R"({"engine_kind":{"z":1,"a":2},"tables":[{"name":"dup","columns":[]},{"name":"dup","columns":[]}]})",
         {"other"}},
    };
    for (const Case& c : cases) {
        PrunedSchemaContext r = prune_schema_for_goal(c.schema, {.goal = "dup"});
        EXPECT_EQ(r.schema_json, c.json) << c.schema;
        EXPECT_EQ(r.dropped_tables, c.dropped) << c.schema;
    }
    PrunedSchemaContext empty = prune_schema_for_goal("not json", {});
    EXPECT_EQ(empty.summary, "No tables matched; the SQL generator has limited context.");
    EXPECT_TRUE(empty.reasons.empty());
    // Two tables share the name dup and both stay in the schema, but reasons is a map keyed by
    // name and so holds one entry.
    EXPECT_EQ(prune_schema_for_goal(R"({"tables":[{"name":"dup"},{"name":"dup"}]})", {.goal = "dup"}).reasons.size(), 1u);
}

}  // namespace
}  // namespace korvu
