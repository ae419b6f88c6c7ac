// The MongoDB engine through libmongoc against a libbson stand-in speaking the
// wire protocol (handshake in OP_QUERY, then OP_MSG).
#include <gtest/gtest.h>

#include "mongodb_fake.hpp"
#include "query_engine/mongodb/mongodb_engine.hpp"

namespace korvu {
namespace {

// Runs the engine against a fake MongoDB server held by the fixture. Tests insert documents as
// extended JSON, send SQL through the engine, then compare the returned columns and rows, and
// where it matters the find commands the fake recorded. The engine connects to the address the
// fake supplies, so fake_ must exist before engine() is called. Googletest builds a new fixture
// for each test, so each test works with its own fake_.
class MongoEngineTest : public testing::Test {
protected:
    // Uses EXPECT because the fatal ASSERT macros only work in functions returning void. A failed
    // creation is therefore recorded, but does not stop this helper.
    std::shared_ptr<MongoDbEngine> engine() {
        auto e = MongoDbEngine::create(fake_.uri(), "shop");
        EXPECT_TRUE(e) << e.error().message();
        return *e;
    }
    fakes::MongoFake fake_;
};

TEST_F(MongoEngineTest, StarAndNamedFieldsBecomeRows) {
    fake_.insert("orders", R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "b": 1, "A": "x"})");
    fake_.insert("orders", R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4c"}, "c": {"k": [1, 2]}, "b": 2.5})");
    auto mongo = engine();
    auto star = mongo->execute_query("SELECT * FROM orders");
    ASSERT_TRUE(star) << star.error().message();
    // Star columns are the sorted union of the fields in both documents: A comes before b although
    // b was inserted first, and c comes from the second document alone. _id is left out when other
    // fields exist.
    EXPECT_EQ(star->columns, (std::vector<std::string>{"A", "b", "c"}));
    // A field absent from a document becomes null, so the first row ends in null for c and the
    // second starts with null for A.
    EXPECT_EQ(Json(star->rows), Json::parse(R"([["x",1,null],[null,2.5,{"k":[1,2]}]])"));
    EXPECT_EQ(star->row_count, 2u);

    // An _id asked for by name is returned, and keeps its $oid wrapper. A field found in no
    // document still gets its column, filled with null.
    auto named = mongo->execute_query("SELECT _id, b AS bee, missing FROM orders LIMIT 1");
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_EQ(named->columns, (std::vector<std::string>{"_id", "bee", "missing"}));
    EXPECT_EQ(Json(named->rows), Json::parse(R"([[{"$oid":"65a1b2c3d4e5f60718293a4b"},1,null]])"));

    fake_.insert("ids", R"({"_id": {"$oid": "65a1b2c3d4e5f60718293a4d"}})");
    fake_.insert("ids", R"({"_id": 5})");
    // With nothing but _id in the collection, star falls back to that one column. Here the object
    // id is a bare hex string, not the wrapped form above, and the numeric _id 5 turns into null.
    auto only_ids = mongo->execute_query("SELECT * FROM ids");
    ASSERT_TRUE(only_ids);
    EXPECT_EQ(only_ids->columns, std::vector<std::string>{"_id"});
    EXPECT_EQ(Json(only_ids->rows), Json::parse(R"([["65a1b2c3d4e5f60718293a4d"],[null]])"));
    // An empty collection is a success with no columns, not an error.
    auto none = mongo->execute_query("SELECT * FROM empty_one");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->columns.empty());
}

TEST_F(MongoEngineTest, FilterAndLimitReachTheServer) {
    fake_.insert("orders", R"({"status": "open", "n": 7})");
    fake_.insert("orders", R"({"status": "done", "n": 8})");
    auto mongo = engine();
    // LIMIT 0 is raised to 1 by the planner, which is why a row comes back and the recorded limit
    // below is 1.
    auto open = mongo->execute_query("SELECT n FROM orders WHERE status = 'open' LIMIT 0");
    ASSERT_TRUE(open) << open.error().message();
    EXPECT_EQ(Json(open->rows), Json::parse("[[7]]"));
    ASSERT_TRUE(mongo->execute_query("SELECT n FROM orders WHERE n = 8"));
    ASSERT_TRUE(mongo->execute_query("SELECT n FROM orders WHERE \"a.b\" = TRUE LIMIT 20000"));
    // Each of the three queries above must have produced exactly one find, recorded in the order
    // they ran.
    const auto finds = fake_.finds();
    ASSERT_EQ(finds.size(), 3u);
    EXPECT_EQ(finds[0].collection, "orders");
    EXPECT_EQ(finds[0].filter, R"({ "status" : "open" })");
    EXPECT_EQ(finds[0].limit, 1);
    // The integer literal travels as a 64-bit BSON value, hence the $numberLong wrapper.
    EXPECT_EQ(finds[1].filter, R"({ "n" : { "$numberLong" : "8" } })");
    EXPECT_EQ(finds[1].limit, 100);
    // The quoted name is sent as one dotted key, not as a nested document.
    EXPECT_EQ(finds[2].filter, R"({ "a.b" : true })");
    EXPECT_EQ(finds[2].limit, 10000);
    // Refused SQL never reaches the server.
    auto refused = mongo->execute_query("SELECT n FROM orders ORDER BY n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Only simple SELECT is supported for MongoDB");
    // Asks the fake again, because finds is a copy taken before the refused statement ran.
    EXPECT_EQ(fake_.finds().size(), 3u);
    // From here the fake answers with an error for this collection; its text must survive
    // somewhere inside the engine's own message.
    fake_.fail_collection("orders");
    auto failed = mongo->execute_query("SELECT n FROM orders");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("boom from the fake"), std::string::npos) << failed.error().message();
}

TEST_F(MongoEngineTest, BsonTypesAsJson) {
    // The js delimiter is needed because the code value contains a parenthesis followed by a
    // quote, which would end a plain raw string. The i64 value is 2^53 + 1, which a double cannot
    // hold, so a detour through floating point would show up as a changed digit.
    fake_.insert("kinds", R"js({
        "d": 1.5, "nan": {"$numberDouble": "NaN"}, "s": "t\u00e9xt", "arr": [1, "a"], "doc": {"z": 1, "a": 2},
        "t": true, "nul": null, "i32": {"$numberInt": "3"}, "i64": {"$numberLong": "9007199254740993"},
        "oid": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "date": {"$date": {"$numberLong": "1700000000000"}},
        "bin0": {"$binary": {"base64": "AQL/", "subType": "00"}}, "bin4": {"$binary": {"base64": "AQL/", "subType": "04"}},
        "re": {"$regularExpression": {"pattern": "^a", "options": "i"}}, "code": {"$code": "f()"},
        "ts": {"$timestamp": {"t": 5, "i": 6}}, "dec": {"$numberDecimal": "1.10"}, "max": {"$maxKey": 1},
        "min": {"$minKey": 1}, "sym": {"$symbol": "q"}, "und": {"$undefined": true}})js");
    auto r = engine()->execute_query(
        "SELECT d, nan, s, arr, doc, t, nul, i32, i64, oid, date, bin0, bin4, re, code, ts, dec, max, min, sym, und FROM kinds");
    ASSERT_TRUE(r) << r.error().message();
    // Values follow the SELECT order. NaN becomes null, as JSON has no such number. Binary subtype
    // 00 becomes an array of byte values, while subtype 04 and the other types without a JSON
    // counterpart keep their extended JSON form.
    EXPECT_EQ(Json(r->rows[0]), Json::parse(R"js([1.5,null,"t\u00e9xt",[1,"a"],{"z":1,"a":2},true,null,3,9007199254740993,
        {"$oid":"65a1b2c3d4e5f60718293a4b"},{"$date":{"$numberLong":"1700000000000"}},[1,2,255],
        {"$binary":{"base64":"AQL/","subType":"04"}},{"$regularExpression":{"pattern":"^a","options":"i"}},
        {"$code":"f()"},{"$timestamp":{"t":5,"i":6}},{"$numberDecimal":"1.10"},{"$maxKey":1},{"$minKey":1},
        {"$symbol":"q"},{"$undefined":true}])js"));
    // Key order of embedded documents is the document's own.
    EXPECT_EQ(to_json_text(r->rows[0][4]), R"({"z":1,"a":2})");
}

TEST_F(MongoEngineTest, SchemaSamplesEachCollection) {
    fake_.insert("zeta", R"({"_id": 1, "b": 1, "a": "x"})");
    fake_.insert("zeta", R"({"_id": 2, "b": "two", "c": {"$date": {"$numberLong": "0"}}})");
    fake_.insert("alpha", R"({"_id": 1})");
    fake_.insert("system.views", R"({"x": 1})");
    auto schema = engine()->fetch_schema();
    ASSERT_TRUE(schema) << schema.error().message();
    EXPECT_EQ(schema->engine_kind, "mongodb");
    // Four documents went into three collections, but system.views is not listed. The rest are
    // sorted by name, so alpha comes first although it was inserted later.
    ASSERT_EQ(schema->tables.size(), 2u);
    EXPECT_EQ(schema->tables[0].name, "alpha");
    ASSERT_EQ(schema->tables[0].columns.size(), 1u);
    EXPECT_EQ(schema->tables[0].columns[0].name, "_id");
    // As with star, _id appears only when a collection has no other field. The reported type is
    // objectId even though the stored value here is the number 1.
    EXPECT_EQ(schema->tables[0].columns[0].data_type, "objectId");
    std::vector<std::pair<std::string, std::string>> zeta;
    for (const auto& c : schema->tables[1].columns) zeta.emplace_back(c.name, c.data_type);
    // b holds a number in one document and a string in the other, so it is reported as mixed. c
    // occurs in just one document and stays datetime, so absence does not count as a second type.
    EXPECT_EQ(zeta, (std::vector<std::pair<std::string, std::string>>{{"a", "string"}, {"b", "mixed"}, {"c", "datetime"}}));
    // Sampling is bounded: every find issued by the schema fetch carries a limit of 40.
    for (const auto& f : fake_.finds()) EXPECT_EQ(f.limit, 40);
    // A malformed connection string is rejected at creation, before any query is run.
    auto bad = MongoDbEngine::create("mongodb://127.0.0.1:1/?bogusOption=%", "shop");
    EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace korvu
