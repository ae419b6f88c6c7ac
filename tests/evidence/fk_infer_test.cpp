/*
 * Checks `infer_foreign_keys` and `infer_foreign_keys_near`, which guess joins from table and
 * column names alone. The helper `schema` turns plain lists of tables into the JSON text the
 * functions read, and `briefs` flattens each candidate into one line, so a whole result is
 * compared in a single assertion, order included. Two kinds of guess appear: a naming match scored
 * 75 and a shared key name scored 50, with the naming matches listed first. The later tests cover
 * names held by many tables and the narrowing of the result to the surroundings of chosen seed
 * tables.
 */
#include "app/evidence/fk_infer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/records/schema_value.hpp"

namespace korvu {
namespace {

// Tables go into a JSON array rather than an object, so a case can list the same table name twice
// and the order given is kept. Each column gets the type INTEGER, so differing types never stop a
// pairing here; the type rule needs its own hand-written text below.
std::string schema(const std::vector<std::pair<std::string, std::vector<std::string>>>& tables) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [name, columns] : tables) {
        nlohmann::ordered_json cols = nlohmann::ordered_json::array();
        for (const auto& c : columns) cols.push_back({{"name", c}, {"data_type", "INTEGER"}});
        list.push_back({{"name", name}, {"columns", cols}});
    }
    return nlohmann::ordered_json{{"tables", list}}.dump();
}

// The cast cuts off instead of rounding. The two scores expected here, 0.75 and 0.5, are exact in
// binary, so they come out as 75 and 50; a score without an exact binary form could print one
// lower.
std::string brief(const FkCandidate& c) {
    return c.from_table + "." + c.from_column + "->" + c.to_table + "." + c.to_column + "@" +
           std::to_string(static_cast<int>(c.confidence * 100));
}

std::vector<std::string> briefs(const std::vector<FkCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(brief(c));
    return out;
}

// Taking `_id` off `customer_id` leaves the stem `customer`, which finds the table `customers`,
// and that table's `id` becomes the target. The reason text quotes the stem, not the name of the
// table found.
TEST(FkInfer, NamingRuleFindsReferencedTables) {
    auto keys = infer_foreign_keys(schema({{"orders", {"id", "customer_id"}}, {"customers", {"id", "name"}}}));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(brief(keys[0]), "orders.customer_id->customers.id@75");
    EXPECT_EQ(keys[0].reason, "column `customer_id` matches `<customer>_id` pattern");

    struct Case {
        std::string label;
        std::vector<std::pair<std::string, std::vector<std::string>>> tables;
        std::vector<std::string> expected;
    };
    // Each label names the rule its row holds. The stem is what stays after the ending:
    // `CustomerID` gives `customer`, and even `valid` gives `val`, which then needs a table such
    // as `val_table`. The stem `uu` of `uuid` is refused although a table `uu` is there to match.
    // In the last row three tables give the pairs a-b, a-c and b-c, in that order.
    const std::vector<Case> cases = {
        {"upper-case id ending", {{"t", {"CustomerID"}}, {"customer", {"pk"}}}, {"t.CustomerID->customer.pk@75"}},
        {"mixed _Id ending", {{"t", {"Customer_Id"}}, {"customers", {"primary_key"}}}, {"t.Customer_Id->customers.primary_key@75"}},
        {"_key ending", {{"t", {"user_key"}}, {"users", {"ID"}}}, {"t.user_key->users.ID@75"}},
        {"valid has stem val", {{"t", {"valid"}}, {"val_table", {"id"}}}, {"t.valid->val_table.id@75"}},
        {"_tbl when no plain table", {{"t", {"customer_id"}}, {"customer_tbl", {"id"}}}, {"t.customer_id->customer_tbl.id@75"}},
        {"names match ignoring case", {{"t", {"customer_id"}}, {"CUSTOMERS", {"Id"}}}, {"t.customer_id->CUSTOMERS.Id@75"}},
        {"own name as referenced column", {{"t", {"region_code_id"}}, {"region_code", {"x", "Region_Code_Id"}}},
         {"t.region_code_id->region_code.Region_Code_Id@75"}},
        {"no self reference", {{"order", {"order_id", "id"}}, {"orders", {"id"}}}, {"order.order_id->orders.id@75"}},
        {"id, _id, _key and uuid have no stem", {{"t", {"id", "_id", "_key", "uuid", "ab"}}, {"u", {"id"}}, {"uu", {"id"}}}, {}},
        {"shared key name", {{"a", {"email", "batch_code", "created_at"}}, {"b", {"created_at", "email", "batch_code"}}},
         {"a.batch_code->b.batch_code@50"}},
        // Two tables that both hold a measure or an attribute describe alike
        // rows; joining on it multiplies them.
        {"shared measure or attribute", {{"gold_revenue", {"revenue", "email", "phone"}},
          {"gold_raw", {"revenue", "email", "phone"}}}, {}},
        {"shared uuid", {{"a", {"uuid"}}, {"b", {"uuid"}}}, {"a.uuid->b.uuid@50"}},
        {"only common names shared", {{"a", {"status", "created_at"}}, {"b", {"created_at", "status"}}}, {}},
        {"naming rule suppresses the same shared-name key; the opposite direction stays",
         {{"customers", {"customer_id"}}, {"orders", {"customer_id"}}},
         {"orders.customer_id->customers.customer_id@75", "customers.customer_id->orders.customer_id@50"}},
        {"later same-named table takes the earlier place",
         {{"orders", {"customer_id"}}, {"customers", {"code"}}, {"orders", {"customer_id", "x"}}, {"customers", {"id"}}},
         {"orders.customer_id->customers.id@75"}},
        {"pairs in table order, names in the first table's column order",
         {{"a", {"k2_code", "k1_code"}}, {"b", {"k1_code"}}, {"c", {"k2_code", "k1_code"}}},
         {"a.k1_code->b.k1_code@50", "a.k2_code->c.k2_code@50", "a.k1_code->c.k1_code@50", "b.k1_code->c.k1_code@50"}},
    };
    // The lists are compared as vectors, so a candidate in the wrong place fails just like a
    // missing one. The label is printed because all cases share this line.
    for (const Case& c : cases) EXPECT_EQ(briefs(infer_foreign_keys(schema(c.tables))), c.expected) << c.label;

    // A shared key name pairs only types that can hold the same values; the
    // engine's own type words are the ones compared.
    const char* typed = R"j({"tables":[{"name":"a","columns":[{"name":"batch_code","data_type":"Utf8","raw_data_type":"VARCHAR"},)j"
                        R"j({"name":"store_id","data_type":"Int64","raw_data_type":"BIGINT"}]},)j"
                        R"j({"name":"b","columns":[{"name":"batch_code","data_type":"Int64","raw_data_type":"INTEGER"},)j"
                        R"j({"name":"store_id","data_type":"Decimal128(10, 0)","raw_data_type":"DECIMAL(10,0)"}]}]})j";
    // `batch_code` is text in one table and an integer in the other, so it gives nothing. BIGINT
    // and DECIMAL(10,0) can hold the same whole numbers, so `store_id` pairs; with no table
    // matching the stem `store`, it scores 50 and not 75.
    EXPECT_EQ(briefs(infer_foreign_keys(typed)), std::vector<std::string>{"a.store_id->b.store_id@50"});
}

TEST(FkInfer, UnusableInputGivesNothing) {
    // Broken JSON, a missing list, a list of the wrong kind and a table name that is a number all
    // end in an empty result, not an exception.
    for (const char* text : {"not json", "{}", R"({"tables":{}})", R"({"tables":[{"name":1,"columns":[]}]})", "[]"})
        EXPECT_TRUE(infer_foreign_keys(text).empty()) << text;
    // A table without columns can still be referenced; a column without a text name is skipped.
    auto keys = infer_foreign_keys(R"({"tables":[{"name":"t","columns":[{"name":3},{"name":"thing_id"}]},{"name":"things"}]})");
    EXPECT_TRUE(keys.empty());
    // The same reference gives a key once `things` has an `id` column, since a candidate must name
    // a column at both ends.
    keys = infer_foreign_keys(R"({"tables":[{"name":"t","columns":[{"name":"thing_id"}]},{"name":"things","columns":[{"name":"id"}]}]})");
    EXPECT_EQ(briefs(keys), std::vector<std::string>{"t.thing_id->things.id@75"});
}

}  // namespace
}  // namespace korvu

namespace korvu {
namespace {

TEST(FkInfer, SharedNameOfManyTablesIsNoKey) {
    // `sku` in two tables joins them; `batch_code` in nine says nothing of joins.
    std::vector<std::pair<std::string, std::vector<std::string>>> tables = {{"orders", {"sku", "batch_code"}},
                                                                            {"products", {"sku", "batch_code"}}};
    // Seven more tables on top of `orders` and `products` bring the holders of `batch_code` to
    // nine, one above the largest number that still pairs.
    for (int t = 0; t < 7; ++t) tables.push_back({"t" + std::to_string(t), {"batch_code"}});
    EXPECT_EQ(briefs(infer_foreign_keys(schema(tables))), std::vector<std::string>{"orders.sku->products.sku@50"});
    tables.pop_back();  // eight holders still pair
    // The eight holders left give 8 * 7 / 2 = 28 pairs, and `sku` adds one, so 29 in all.
    EXPECT_EQ(infer_foreign_keys(schema(tables)).size(), 1u + 8u * 7u / 2u);
}

// A key is kept when both of its tables are seeds or one join away from a seed. For the seed `bb`
// that reaches `aa`, `bb` and `cc`, so the keys between `cc` and `dd` drop out.
TEST(FkInfer, NearSeedsKeepsOneJoinAroundThem) {
    // a <- b <- c <- d by the naming rule, and a shared name between c and d.
    auto text = schema({{"aa", {"id"}}, {"bb", {"id", "aa_id"}}, {"cc", {"id", "bb_id", "batch_code"}},
                        {"dd", {"id", "cc_id", "batch_code"}}});
    SchemaValue value = read_schema_value(text);
    struct Case {
        std::set<std::string> seeds;
        std::vector<std::string> expected;
    };
    // For `aa` alone only `bb` is in reach, so the key from `cc` to `bb` is left out although it
    // touches `bb`. Seeds are matched with their case, unlike the table names in the naming rule,
    // and no seeds means no keys.
    const std::vector<Case> cases = {
        {{"aa"}, {"bb.aa_id->aa.id@75"}},
        {{"bb"}, {"bb.aa_id->aa.id@75", "cc.bb_id->bb.id@75"}},
        {{"dd"}, {"dd.cc_id->cc.id@75", "cc.batch_code->dd.batch_code@50"}},
        // bb and cc are both one join from a seed, so the key between them counts.
        {{"aa", "dd"}, {"bb.aa_id->aa.id@75", "cc.bb_id->bb.id@75", "dd.cc_id->cc.id@75", "cc.batch_code->dd.batch_code@50"}},
        {{"AA"}, {}},  // names as written
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(briefs(infer_foreign_keys_near(value, c.seeds)), c.expected) << fmt::format("{}", c.seeds);
}

}  // namespace
}  // namespace korvu
