// The engine records' forms: exact bytes (the schema text is hashed into a
// signature), optional keys left out rather than null, cells unchanged.
#include <limits>

#include <gtest/gtest.h>

#include "app/records/engine_forms.hpp"
#include "app/records/json_text.hpp"

namespace korvu::records {
namespace {

// Builds a column whose type and nullability are fixed, so the tests vary only the name and the
// two optional texts.
ColumnInfo column(std::string name, std::optional<std::string> raw, std::optional<std::string> normalized) {
    ColumnInfo c;
    c.name = std::move(name);
    c.data_type = "Int64";
    c.nullable = false;
    c.raw_data_type = std::move(raw);
    c.normalized_type = std::move(normalized);
    return c;
}

TEST(EngineForms, ColumnOptionalKeysAreLeftOutIndependently) {
    struct Case {
        std::optional<std::string> raw, normalized;
        const char* text;
    };
    // The four combinations of present and absent show that neither key depends on the other, and
    // that raw_data_type comes before normalized_type when both are written.
    for (const auto& c : {
             Case{{}, {}, R"({"name":"id","data_type":"Int64","nullable":false})"},
             Case{{}, "int", R"({"name":"id","data_type":"Int64","nullable":false,"normalized_type":"int"})"},
             Case{"BIGINT", {}, R"({"name":"id","data_type":"Int64","nullable":false,"raw_data_type":"BIGINT"})"},
             Case{"BIGINT", "int",
                  R"({"name":"id","data_type":"Int64","nullable":false,"raw_data_type":"BIGINT","normalized_type":"int"})"},
         }) {
        ColumnInfo col = column("id", c.raw, c.normalized);
        EXPECT_EQ(to_text(col), c.text);
        // Writing the value again and comparing the text shows that a key left out is read back as
        // absent; an empty string in its place would be written and change the text.
        auto back = decode_text<ColumnInfo>(c.text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(to_text(*back), c.text);
    }
}

TEST(EngineForms, SchemaTextIsStableAndKindIsLeftOutWhenAbsent) {
    SchemaInfo schema;
    // An empty column list is still written as [], unlike the absent engine_kind, whose key does
    // not appear.
    schema.tables.push_back(TableInfo{"orders", {}});
    EXPECT_EQ(serialize_schema_info(schema), R"({"tables":[{"name":"orders","columns":[]}]})");
    // The name holds a quote, a backslash and a newline, which have to come out escaped, while the
    // non-ASCII table name below is written as it is and not as an escape.
    schema.tables[0].columns.push_back(column("q\"\\\n", {}, {}));
    schema.tables.push_back(TableInfo{"naïve", {}});
    schema.engine_kind = "postgresql";
    const std::string text = serialize_schema_info(schema);
    EXPECT_EQ(text, R"({"tables":[{"name":"orders","columns":[{"name":"q\"\\\n","data_type":"Int64","nullable":false}]},)"
                    R"({"name":"naïve","columns":[]}],"engine_kind":"postgresql"})");
    EXPECT_EQ(serialize_schema_info(schema), text);
    auto back = decode_text<SchemaInfo>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(serialize_schema_info(*back), text);
    // The pretty form holds the same value.
    const std::string pretty = serialize_schema_info_pretty(schema);
    // The pretty form indents by two spaces. Parsing it and writing it compactly gives the same
    // bytes only because parsing keeps the order of the keys.
    EXPECT_TRUE(pretty.starts_with("{\n  \"tables\": [\n")) << pretty;
    auto reparsed = parse_json_text(pretty);
    ASSERT_TRUE(reparsed) << reparsed.error();
    EXPECT_EQ(to_json_text(*reparsed), text);
}

TEST(EngineForms, QueryResultCellsAreWrittenUnchanged) {
    QueryResult empty;
    EXPECT_EQ(serialize_query_result(empty), R"({"columns":[],"rows":[],"row_count":0})");

    QueryResult r;
    r.columns = {"a", "b", "c", "d"};
    // z is inserted before a, so the expected text shows that cells keep insertion order and are
    // not sorted.
    Json object = Json::object();
    object["z"] = 1;
    object["a"] = 2;
    // 1.0 keeps its decimal point. Infinity has no JSON number and is written as null, so in the
    // text it can't be told from the real null in the last column.
    r.rows.push_back({Json(1.0), Json(std::numeric_limits<double>::infinity()), object, Json(nullptr)});
    r.rows.push_back({Json(-3), Json("x"), Json::array({true}), Json(0.1)});
    // The count is a field of its own, set here to match the two rows pushed above.
    r.row_count = 2;
    const std::string text = serialize_query_result(r);
    EXPECT_EQ(text, R"({"columns":["a","b","c","d"],"rows":[[1.0,null,{"z":1,"a":2},null],[-3,"x",[true],0.1]],"row_count":2})");
    // Writing directly and encoding to a Json value first have to give the same bytes.
    EXPECT_EQ(to_json_text(encode(r)), text);
}

TEST(EngineForms, ReadingBackNeedsTheRequiredKeys) {
    // Reading from text adds a position, here that of the closing brace, where the object ends
    // without the key: column 29 in this text and column 20 in the next. The last case decodes a
    // Json value that is already parsed, so its error carries no position.
    EXPECT_EQ(decode_text<ColumnInfo>(R"({"name":"id","nullable":true})").error(),
              "missing field `data_type` at line 1 column 29");
    EXPECT_EQ(decode_text<SchemaInfo>(R"({"engine_kind":null})").error(), "missing field `tables` at line 1 column 20");
    EXPECT_EQ(decode<QueryResult>(Json{{"columns", Json::array()}, {"rows", Json::array()}, {"row_count", -1}}).error(),
              "invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace korvu::records
