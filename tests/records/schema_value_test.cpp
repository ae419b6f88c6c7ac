// The schema read from the parser's events must be the very value the reader
// over a whole parsed tree gave, for every text a caller may send: the tree
// reader stays here as the reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/records/schema_value.hpp"

namespace korvu {
namespace {

std::optional<std::string> text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The earlier reader: a depth scan, a whole tree, then the members picked from it.
struct TreeRead {
    bool readable = false;
    Json engine_kind;
    std::vector<SchemaTableValue> tables;
    std::vector<Json> table_objects;
};

TreeRead tree_read(const std::string& text) {
    TreeRead value;
    if (json_nests_deeper_than(text, kMaxOutsideJsonDepth)) return value;
    Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return value;
    value.readable = true;
    if (auto kind = document.find("engine_kind"); kind != document.end()) value.engine_kind = *kind;
    if (auto list = document.find("tables"); list != document.end() && list->is_array()) {
        for (const Json& entry : *list) {
            if (!entry.is_object()) continue;
            SchemaTableValue table{text_member(entry, "name"), text_member(entry, "description"), {}};
            if (auto columns = entry.find("columns"); columns != entry.end() && columns->is_array())
                for (const Json& column : *columns)
                    if (column.is_object())
                        table.columns.push_back({text_member(column, "name"), text_member(column, "data_type"),
                                                 text_member(column, "description"), text_member(column, "raw_data_type")});
            value.tables.push_back(std::move(table));
            value.table_objects.push_back(entry);
        }
    }
    return value;
}

Json member_json(const std::optional<std::string>& member) { return member ? Json(*member) : Json("<absent>"); }

// Both readings written out, so that a difference shows where it is.
Json written(bool readable, const Json& engine_kind, const std::vector<SchemaTableValue>& tables) {
    Json out = {{"readable", readable}, {"engine_kind", engine_kind}, {"tables", Json::array()}};
    for (const SchemaTableValue& table : tables) {
        Json columns = Json::array();
        for (const SchemaColumnValue& c : table.columns)
            columns.push_back({member_json(c.name), member_json(c.data_type), member_json(c.description),
                               member_json(c.raw_data_type)});
        out["tables"].push_back({member_json(table.name), member_json(table.description), std::move(columns)});
    }
    return out;
}

std::string nested_arrays(int count) { return std::string(count, '[') + std::string(count, ']'); }

TEST(SchemaValue, ReadsAsTheTreeReaderDid) {
    const std::vector<std::string> cases = {
        // Not a schema at all.
        "", "   ", "not json", "{", R"({"tables":[})", "[]", R"([{"tables":[{"name":"a"}]}])", R"("text")", "42",
        "null", "true", "{} x", "{}{}", R"({"a":1,})", R"({"a":1 /* note */})", R"({"engine_kind":1e999})",
        "{\"tables\":[{\"name\":\"caf\xC3\"}]}",  // a character cut short
        R"({"tables":[{"name":"\ud800"}]})",        // half a surrogate pair
        "{\"tables\":[{\"name\":\"a\tb\"}]}",       // a raw control character
        // Objects without readable tables.
        "{}", R"({"tables":null})", R"({"tables":"orders"})", R"({"tables":{"name":"orders"}})", R"({"other":[1]})",
        // Entries and members that are not what a stop reads.
        R"({"tables":[1,"a",null,[],[{"name":"in an array"}],{"name":"t"},true]})",
        R"({"tables":[{"name":5,"description":{"text":"d"},"columns":{"name":"c"}}]})",
        R"({"tables":[{"name":"t","columns":[7,"c",null,{"name":["c"],"data_type":null,"description":1.5,"raw_data_type":false},{}]}]})",
        R"({"tables":[{"columns":[{"name":"no table name"}]},{"name":""}]})",
        // A key written twice keeps its last value, whatever either holds.
        R"({"tables":[{"name":"first"}],"tables":[{"name":"second"},{"name":"third"}]})",
        R"({"tables":[{"name":"first"}],"tables":"none"})",
        R"({"tables":"none","tables":[{"name":"later"}]})",
        R"({"engine_kind":"duckdb","engine_kind":"postgres"})",
        R"({"engine_kind":{"a":1},"engine_kind":null})",
        R"({"tables":[{"name":"a","name":5,"description":"x","description":"y"}]})",
        R"({"tables":[{"name":5,"name":"a"}]})",
        R"({"tables":[{"columns":[{"name":"a"}],"columns":"no"}]})",
        R"({"tables":[{"columns":[{"name":"a"}],"columns":[{"name":"b","name":"c","data_type":"x","data_type":{}}]}]})",
        // Members of the same name anywhere else are no schema members.
        R"({"meta":{"tables":[{"name":"elsewhere"}],"engine_kind":"x"},"tables":[{"name":"a","tables":[{"name":"b"}],"engine_kind":"y","columns":[{"name":"c","columns":[{"name":"d"}]}]}]})",
        // `engine_kind` is any value, as written.
        R"({"engine_kind":"local_datafusion"})", R"({"engine_kind":-12})", R"({"engine_kind":18446744073709551615})",
        R"({"engine_kind":2.5e3})", R"({"engine_kind":true})", R"({"engine_kind":null})",
        R"({"engine_kind":{"name":"pg","name":"pg15","v":[1,{"x":null}]}})", R"({"engine_kind":[1,[2,[3]],"x"]})",
        R"({"engine_kind":{}})", R"({"engine_kind":[]})",
        // A full schema with members no stop reads, numbers just before a close, and blanks everywhere.
        R"j({"engine_kind":"postgres","tables":[{"name":"orders","description":"Orders placed","row_count":12,"columns":[{"name":"id","data_type":"integer","raw_data_type":"INT4","nullable":false,"ordinal":1},{"name":"total","data_type":"decimal","raw_data_type":"NUMERIC(12,2)","description":"Gross","stats":{"min":0,"max":1e6}}],"pk":["id"]},{"name":"empty","columns":[]}],"version":3})j",
        " \r\n\t{ \"tables\" : [ { \"name\" : \"t\" , \"columns\" : [ { \"name\" : \"c\" } ] } ] , \"engine_kind\" : 1 } \n",
        // Non-ASCII and escapes come out as the text they stand for.
        R"({"tables":[{"name":"caf\u00e9 \"q\" \\ \/ \ud83d\ude00 \n","description":"Zürich 東京","columns":[{"name":"größe","data_type":"\u0000x"}]}]})",
        "\xEF\xBB\xBF{\"tables\":[{\"name\":\"after a byte order mark\"}]}",
        // Nesting: the limit counts every container, strings hold no nesting.
        R"({"tables":[{"name":"t","extra":)" + nested_arrays(125) + "}]}",
        R"({"tables":[{"name":"t","extra":)" + nested_arrays(126) + "}]}",
        R"({"engine_kind":)" + nested_arrays(127) + "}",
        R"({"engine_kind":)" + nested_arrays(128) + "}",
        R"({"tables":[{"name":"[[[{{ \" [[ \\","extra":)" + nested_arrays(125) + "}]}",
        R"({"tables":[{"name":"t"}],"later":)" + nested_arrays(128) + "}",
        R"({"tables":[{"name":"t"}],"later":)" + nested_arrays(128) + " x",
        // A NUL outside a string ends the text; the nesting after it still counts.
        std::string(R"({"tables":[{"name":"t"}]} )") + '\0' + "trailing words",
        std::string(R"({"tables":[{"name":"t"}]})") + '\0' + nested_arrays(128),
        std::string(R"({"tables":[{"name":"t"}]})") + '\0' + nested_arrays(129),
        std::string(R"({"tables":[{"name":"t)") + '\0' + R"("}]})",
        std::string(R"({"tables":[{"name":"t"})") + '\0' + "]}",
        std::string(1, '\0') + "{}",
        // Numbers: the library's grammar, integers past 64 bits as doubles, too large a double refused.
        R"({"engine_kind":-0,"x":[0.5,1E+2,1e-2,-1.25E-400,0e999999,123456789012345678901234567890]})",
        R"({"engine_kind":1.7976931348623157e308})", R"({"engine_kind":1.8e308})",
        R"({"x":-1e400,"tables":[{"name":"t"}]})", "{\"x\":1" + std::string(400, '0') + "}",
        R"({"x":01})", R"({"x":1.})", R"({"x":.5})", R"({"x":-})", R"({"x":1e})", R"({"x":+1})", R"({"x":0x1})",
        R"({"x":tru})", R"({"x":truex})", R"({"x":nul})", R"({"x":[1,]})", R"({"x":[,1]})", R"({"x" 1})",
        R"({"x":1 "y":2})", R"({1:2})", "{\"x\":1}\v",
        // Escapes the library refuses, and UTF-8 it does not call well formed.
        R"({"tables":[{"name":"\x"}]})", R"({"tables":[{"name":"\u12"}]})", R"({"tables":[{"name":"\udc00"}]})",
        R"({"tables":[{"name":"\ud83d\u0041"}]})", R"({"tables":[{"name":"\uD83D\uDE00\u00E9"}]})",
        "{\"tables\":[{\"name\":\"\xC0\xAF\"}]}", "{\"tables\":[{\"name\":\"\xED\xA0\x80\"}]}",
        "{\"tables\":[{\"name\":\"\xF4\x90\x80\x80\"}]}", "{\"tables\":[{\"name\":\"\xF0\x9F\x98\x80 \x7F\"}]}",
        "{\"tables\":[{\"name\":\"\xE0\xA0\x80\xEF\xBF\xBF\"}]}", "\xEF\xBB{}",
    };
    for (const std::string& text : cases) {
        const TreeRead expected = tree_read(text);
        const SchemaValue value = read_schema_value(text);
        EXPECT_EQ(value.text, text);
        EXPECT_EQ(written(value.readable, value.engine_kind, value.tables).dump(),
                  written(expected.readable, expected.engine_kind, expected.tables).dump())
            << text.substr(0, 200);
        ASSERT_EQ(value.tables.size(), expected.table_objects.size()) << text.substr(0, 200);
        for (std::size_t i = 0; i < value.tables.size(); ++i)
            EXPECT_EQ(value.table_object(i).dump(), expected.table_objects[i].dump()) << text.substr(0, 200);
    }
}

void expect_same_reading(const std::string& text) {
    const TreeRead expected = tree_read(text);
    const SchemaValue value = read_schema_value(text);
    ASSERT_EQ(written(value.readable, value.engine_kind, value.tables).dump(),
              written(expected.readable, expected.engine_kind, expected.tables).dump())
        << testing::PrintToString(text);
    for (std::size_t i = 0; i < value.tables.size(); ++i)
        ASSERT_EQ(value.table_object(i).dump(), expected.table_objects[i].dump()) << testing::PrintToString(text);
}

TEST(SchemaValue, ReadsDamagedTextsAsTheTreeReaderDid) {
    // A schema with every kind of token, damaged one byte at a time at every
    // place: each damage must be refused, or read, exactly as before.
    const std::string schema =
        R"j({"engine_kind":{"k":[1,-2.5e3,true,null]},"tables":[{"name":"caf\u00e9","description":"d \"q\"",)j"
        R"j("columns":[{"name":"id","data_type":"int","raw_data_type":"INT4","n":0},{"name":"ü","x":[false]}]},)j"
        R"j({"name":"b","columns":[]}],"tail":"\ud83d\ude00"})j";
    const std::string replacements = std::string("{}[]\",:0-.eE+tfn \x01\x80\xC3") + '\0';
    for (std::size_t at = 0; at < schema.size(); ++at) {
        for (char c : replacements) {
            std::string replaced = schema;
            replaced[at] = c;
            expect_same_reading(replaced);
            std::string inserted = schema;
            inserted.insert(at, 1, c);
            expect_same_reading(inserted);
        }
        std::string removed = schema;
        removed.erase(at, 1);
        expect_same_reading(removed);
        expect_same_reading(schema.substr(0, at));
    }
}

TEST(SchemaValue, TableObjectsAreReadFromTheTextTheValueHolds) {
    // A copy of the value reads its tables from its own text.
    const std::string text = R"({"tables":[{"name":"a","n":1},{"name":"b","columns":[{"name":"c","k":[2]}]}]})";
    SchemaValue copy;
    {
        const SchemaValue value = read_schema_value(text);
        copy = value;
    }
    EXPECT_EQ(copy.table_object(1).dump(), R"({"name":"b","columns":[{"name":"c","k":[2]}]})");
    EXPECT_EQ(copy.table_object(0).dump(), R"({"name":"a","n":1})");
}

}  // namespace
}  // namespace korvu
