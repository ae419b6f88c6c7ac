// Records read straight from JSON text: positions, duplicates at their second
// place, the reader's syntax texts and the nesting limit.
#include <gtest/gtest.h>

#include "app/records/json_text.hpp"
#include "app/records/record.hpp"

namespace korvu::records {
namespace {

// The order of the fields in record_decl is also the order of the array form, and the declared
// name, ColumnInfo, is the one messages would show instead of Column. Only raw_data_type is marked
// as defaulted; the initializer on nullable belongs to the C++ struct and is no default in the
// declaration.
struct Column {
    std::string name;
    std::string data_type;
    bool nullable = false;
    std::optional<std::string> raw_data_type;
    static constexpr auto record_decl() {
        return record<Column>("ColumnInfo", field("name", &Column::name), field("data_type", &Column::data_type),
                              field("nullable", &Column::nullable),
                              field("raw_data_type", &Column::raw_data_type).defaulted());
    }
};

// Nested inside Schema, so a wrong element of the tables list is reported as "expected struct
// TableInfo".
struct Table {
    std::string name;
    std::vector<Column> columns;
    static constexpr auto record_decl() {
        return record<Table>("TableInfo", field("name", &Table::name), field("columns", &Table::columns));
    }
};

// The top record of these tests: tables is required and engine_kind may be left out, which is why
// "[]" fails for want of an element.
struct Schema {
    std::vector<Table> tables;
    std::optional<std::string> engine_kind;
    static constexpr auto record_decl() {
        return record<Schema>("SchemaInfo", field("tables", &Schema::tables),
                              field("engine_kind", &Schema::engine_kind).defaulted());
    }
};

// Unlike FormRow, an empty error has no special meaning here: both tables hold nothing but failing
// inputs.
struct Case {
    const char* name;
    std::string text;
    std::string error;
};

TEST(TextDecode, ErrorsCarryTheirPlace) {
    // The first fault in reading order wins: in {"tables":[1,]} the integer 1 is refused at column
    // 12 before the trailing comma is reached. A text that ends early is placed at its last byte,
    // so the empty text gives column 0. The bare word nope fails at its second letter, column 12,
    // because the n could still begin null. The number 1e999 sits under an unknown key and is
    // refused all the same.
    const std::vector<Case> cases = {
        {"missing field", R"({"engine_kind":"x"})", "missing field `tables` at line 1 column 19"},
        {"wrong type on line 2", "{\"tables\":[\n  {\"name\": 5, \"columns\": []}]}",
         "invalid type: integer `5`, expected a string at line 2 column 12"},
        {"duplicate known key", R"({"tables":[],"tables":[]})", "duplicate field `tables` at line 1 column 22"},
        {"trailing characters", R"({"tables":[]} x)", "trailing characters at line 1 column 15"},
        {"second value", R"({"tables":[]}{})", "trailing characters at line 1 column 14"},
        {"surplus positional", R"([[],"k",3])", "trailing characters at line 1 column 9"},
        {"trailing comma object", R"({"tables":[],})", "trailing comma at line 1 column 14"},
        {"trailing comma list", R"({"tables":[1,]})", "invalid type: integer `1`, expected struct TableInfo at line 1 column 12"},
        {"trailing comma positional", R"([[],"k",])", "trailing comma at line 1 column 9"},
        {"unclosed object", R"({"tables":[])", "EOF while parsing an object at line 1 column 12"},
        {"unclosed list", R"({"tables":[)", "EOF while parsing a list at line 1 column 11"},
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"missing comma", R"({"tables":[] "engine_kind":null})", "expected `,` or `}` at line 1 column 14"},
        {"missing colon", R"({"tables" [})", "expected `:` at line 1 column 11"},
        {"bare word", R"({"tables":nope})", "expected ident at line 1 column 12"},
        {"not a record", R"(  "s")", "invalid type: string \"s\", expected struct SchemaInfo at line 1 column 5"},
        {"empty array", "[]", "invalid length 0, expected struct SchemaInfo with 2 elements at line 1 column 2"},
        {"null for list", R"({"tables":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {"bad escape", R"({"tables":[],"engine_kind":"\q"})", "invalid escape at line 1 column 30"},
        {"control char in string", "{\"engine_kind\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
        {"bad number", R"({"tables":[],"engine_kind":01})", "invalid number at line 1 column 29"},
        {"huge number", R"({"tables":[],"x":1e999})", "number out of range at line 1 column 18"},
    };
    for (const auto& c : cases) {
        auto r = decode_text<Schema>(c.text);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

// Builds that many nested arrays: nested(3) gives [[[]]].
std::string nested(int levels, const std::string& inner = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(TextDecode, NestingLimitCountsOnlyWhatIsRead) {
    // The record itself, its list and each table count; 128 levels in all pass.
    auto ok = parse_json_text(nested(128));
    ASSERT_TRUE(ok) << ok.error();
    auto deep = parse_json_text(nested(129));
    ASSERT_FALSE(deep);
    // Column 129 is the opening bracket that goes one past the limit, so the reader stops on the
    // way down and not after reading the whole text.
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");

    // A key the record does not define is skipped whole, however deep.
    auto skipped = decode_text<Schema>(R"({"extra":)" + nested(5000) + R"(,"tables":[]})");
    // 5000 levels pass here although 129 fail above, because skipped values are not counted
    // against the limit.
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_TRUE(skipped->tables.empty());
    // ... but it must still be well-formed.
    auto broken = decode_text<Schema>(R"({"extra":[[1,]],"tables":[]})");
    ASSERT_FALSE(broken);
    // Column 14 is the bracket right after the comma, so a skipped value gets the same syntax
    // faults and places as one that is read.
    EXPECT_EQ(broken.error(), "trailing comma at line 1 column 14");
    // Unknown keys may repeat; only known ones are duplicates.
    EXPECT_TRUE(decode_text<Schema>(R"({"x":1,"x":2,"tables":[]})"));
}

// Blanks before and after the record are allowed. The table is written as an array and its column
// as an object, so the two forms can be mixed from one level to the next.
TEST(TextDecode, ReadsBothFormsAndStrings) {
    auto s = decode_text<Schema>(
        " {\"tables\":[[\"t\",[{\"name\":\"c\\u00e9\\ud83d\\ude00\",\"data_type\":\"INT\",\"nullable\":true}]]]}\n");
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->tables.size(), 1u);
    EXPECT_EQ(s->tables[0].name, "t");
    EXPECT_EQ(s->tables[0].columns[0].name, "c\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_FALSE(s->engine_kind);

    // Null in the second place reads as an unset engine_kind.
    auto positional = decode_text<Schema>(R"([[], null])");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_FALSE(positional->engine_kind);
}

TEST(TextDecode, StringsReadAsTheLibraryReadsThem) {
    // Long plain runs broken by escapes, UTF-8 and the end of the text: the
    // value must be the library's, and a fault's place the byte it is at.
    const std::string run(5000, 'a');
    const std::vector<std::string> same = {
        "\"\"",
        "\"" + run + "\"",
        "\"" + run + "\\\"" + run + "\\n\"",
        "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\"",
        "\"x\xC3\xA9" + run + "\xF0\x9F\x98\x80y\"",
        // A schema sent as one string argument: an object in escaped quotes.
        R"({"schema":"{\"tables\":[{\"name\":\"t\",\"columns\":[{\"name\":\"c\u00e9\"}]}]}"})",
    };
    for (const auto& text : same) {
        auto ours = parse_json_text(text);
        ASSERT_TRUE(ours) << text.substr(0, 40) << ": " << ours.error();
        // The library's own parser is the reference, so no expected values are spelled out. The
        // failure text is cut to 40 bytes to keep the long runs out of the log.
        EXPECT_EQ(*ours, Json::parse(text)) << text.substr(0, 40);
    }
    // The opening quote is column 1 and the run fills columns 2 to 5001, so a bad byte right after
    // it is at 5002. The unterminated string has no such byte and is placed at the last one read,
    // 5001. The columns would drift if a long run were taken in one step without being counted.
    const std::vector<Case> faults = {
        {"unterminated after a run", "\"" + run, "EOF while parsing a string at line 1 column 5001"},
        {"control byte after a run", "\"" + run + "\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5002"},
        {"bad UTF-8 after a run", "\"" + run + "\xFF\"", "invalid unicode code point at line 1 column 5002"},
        {"escape cut at the end", "\"" + run + "\\", "EOF while parsing a string at line 1 column 5002"},
    };
    for (const auto& c : faults) {
        auto r = parse_json_text(c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(TextDecode, ParseJsonTextKeepsOrderAndRefusesDuplicates) {
    auto v = parse_json_text(R"({"b":1,"a":[true,null,-2,2.5,"x"]})");
    ASSERT_TRUE(v) << v.error();
    // Keys keep the order of the text; a sorted object would start with "a".
    EXPECT_EQ(v->begin().key(), "b");
    // A negative whole number stays an integer and 1 is held as unsigned; neither turns into a
    // floating point number.
    EXPECT_TRUE((*v)["a"][2].is_number_integer());
    EXPECT_TRUE((*v)["b"].is_number_unsigned());
    auto dup = parse_json_text("{\"a\":1,\n\"a\":2}");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "duplicate field `a` at line 2 column 4");
    // This is 2^64, one more than the largest u64. It is accepted as a floating point number
    // instead of being refused, so exactness is lost from here up.
    auto big = parse_json_text("18446744073709551616");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->is_number_float());
    // The byte FF occurs nowhere in valid UTF-8, so the string is refused and not passed through.
    EXPECT_FALSE(parse_json_text("\"\xFF\""));
}

}  // namespace
}  // namespace korvu::records
