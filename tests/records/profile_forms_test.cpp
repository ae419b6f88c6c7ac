// The stored data profile read back from its text, level by level: which keys
// may be left out and what they take, where null is refused, the integer and
// float rules, the positional forms and the exact error with its position.
#include <gtest/gtest.h>

#include "app/records/engine_forms.hpp"
#include "app/records/forms_profile.hpp"
#include "tests/records/form_tables.hpp"

namespace korvu::records {
namespace {

using testing::text_table;

// Reads the stored profile straight from its text, so the expected errors carry a line and column
// as well as a message. The two tables go through text_table with a name, the text and the
// expected error, empty when it reads. The middle test decodes one sparse profile and a few small
// records to see what the missing fields hold. This constant is a column with just its three
// required keys, which profile_with_column places inside an otherwise valid profile.
constexpr const char* kColumn = R"({"name":"c","data_type":"INT","nullable":true})";

// The text before the column is 80 characters long, so a column's own text starts at 81. For
// ["c","INT"], 11 characters long, the error falls on the closing bracket at 91. Changing this
// wrapper shifts the positions expected in the rows that use it.
std::string profile_with_column(const std::string& column) {
    return R"({"schema_signature":"s","generated_at_iso":"g","tables":[{"name":"t","columns":[)" + column + "]}]}";
}

// The position marks how far the reader had got. A missing field is noticed at the closing brace,
// so {} fails at column 2, and a wrong value is reported at its end: null notes begin at column 68
// and fail at 71. Surplus elements are "trailing characters" here, at the first one too many,
// whereas records decoded from parsed values report "expected fewer elements in array".
TEST(ProfileForms, DataProfileAndItsNestedRecords) {
    // Reported lengths skip over fields with defaults. ["s"] gives 2, because engine_kind at index
    // 1 may be missing and generated_at_iso at index 2 may not. The table ["t",5] gives 4, because
    // columns comes last and is the first required field after the name. A key left out and a null
    // differ as well: engine_kind takes null, but notes, time_columns and confidence refuse it
    // although they may be absent. A repeated role_hints is an error, since text decoding sees
    // both keys.
    text_table<DataProfile>({
        {"three keys", R"({"schema_signature":"s","generated_at_iso":"g","tables":[]})", ""},
        {"null engine kind", R"({"schema_signature":"s","engine_kind":null,"generated_at_iso":"g","tables":[]})", ""},
        {"empty object", "{}", "missing field `schema_signature` at line 1 column 2"},
        {"no tables", R"({"schema_signature":"s","generated_at_iso":"g"})", "missing field `tables` at line 1 column 47"},
        {"null notes", R"({"schema_signature":"s","generated_at_iso":"g","tables":[],"notes":null})",
         "invalid type: null, expected a sequence at line 1 column 71"},
        {"four elements", R"(["s",null,"g",[]])", ""},
        {"one element", R"(["s"])", "invalid length 2, expected struct DataProfile with 5 elements at line 1 column 5"},
        {"empty array", "[]", "invalid length 0, expected struct DataProfile with 5 elements at line 1 column 2"},
        {"six elements", R"(["s",null,"g",[],[],1])", "trailing characters at line 1 column 21"},
        {"a number", "7", "invalid type: integer `7`, expected struct DataProfile at line 1 column 1"},
        {"two objects", R"({"schema_signature":"s","generated_at_iso":"g","tables":[]} {})",
         "trailing characters at line 1 column 61"},
        // Columns: the three required keys, then defaults for the rest.
        {"column of three keys", profile_with_column(kColumn), ""},
        {"column of two elements", profile_with_column(R"(["c","INT"])"),
         "invalid length 2, expected struct ColumnProfile with 9 elements at line 1 column 91"},
        {"nullable as text", profile_with_column(R"({"name":"c","data_type":"INT","nullable":"true"})"),
         "invalid type: string \"true\", expected a boolean at line 1 column 127"},
        {"distinct of -1", profile_with_column(R"({"name":"c","data_type":"T","nullable":true,"distinct_estimate":-1})"),
         "invalid value: integer `-1`, expected u64 at line 1 column 146"},
        {"distinct of 2.5", profile_with_column(R"({"name":"c","data_type":"T","nullable":true,"distinct_estimate":2.5})"),
         "invalid type: floating point `2.5`, expected u64 at line 1 column 147"},
        {"summary as text", profile_with_column(R"({"name":"c","data_type":"T","nullable":true,"numeric_summary":{"min":"1"}})"),
         "invalid type: string \"1\", expected f64 at line 1 column 152"},
        {"summary of four numbers",
         profile_with_column(R"({"name":"c","data_type":"T","nullable":true,"numeric_summary":[1,2,3,4]})"),
         "trailing characters at line 1 column 150"},
        {"top value without value",
         profile_with_column(R"({"name":"c","data_type":"T","nullable":true,"top_values":[{"count_estimate":3}]})"),
         "missing field `value` at line 1 column 158"},
        {"top value as number", profile_with_column(R"({"name":"c","data_type":"T","nullable":true,"top_values":[{"value":3}]})"),
         "invalid type: integer `3`, expected a string at line 1 column 148"},
        {"empty top value array", profile_with_column(R"({"name":"c","data_type":"T","nullable":true,"top_values":[[]]})"),
         "invalid length 0, expected struct TopValue with 2 elements at line 1 column 140"},
        {"annotation as number", profile_with_column(R"({"name":"c","data_type":"T","nullable":true,"annotations":{"a":1}})"),
         "invalid type: integer `1`, expected a string at line 1 column 144"},
        {"role hints twice",
         profile_with_column(R"({"name":"c","data_type":"T","nullable":true,"role_hints":[],"role_hints":[]})"),
         "duplicate field `role_hints` at line 1 column 153"},
        // Tables: time columns and identifier candidates.
        {"table of two elements", R"({"schema_signature":"s","generated_at_iso":"g","tables":[["t",5]]})",
         "invalid length 4, expected struct TableProfile with 5 elements at line 1 column 64"},
        {"null time columns", R"({"schema_signature":"s","generated_at_iso":"g","tables":[{"name":"t","time_columns":null,"columns":[]}]})",
         "invalid type: null, expected a sequence at line 1 column 88"},
        {"row estimate of -1", R"({"schema_signature":"s","generated_at_iso":"g","tables":[{"name":"t","row_count_estimate":-1,"columns":[]}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 92"},
        {"row estimate of 1.5", R"({"schema_signature":"s","generated_at_iso":"g","tables":[{"name":"t","row_count_estimate":1.5,"columns":[]}]})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 93"},
        {"time column without confidence",
         R"({"schema_signature":"s","generated_at_iso":"g","tables":[{"name":"t","time_columns":[{"column":"d"}],"columns":[]}]})", ""},
        {"time column of one element",
         R"({"schema_signature":"s","generated_at_iso":"g","tables":[{"name":"t","time_columns":[["d"]],"columns":[]}]})", ""},
        {"null confidence",
         R"({"schema_signature":"s","generated_at_iso":"g","tables":[{"name":"t","time_columns":[{"column":"d","confidence":null}],"columns":[]}]})",
         "invalid type: null, expected f64 at line 1 column 116"},
        {"time bound as number",
         R"({"schema_signature":"s","generated_at_iso":"g","tables":[{"name":"t","time_columns":[{"column":"d","min":1}],"columns":[]}]})",
         "invalid type: integer `1`, expected a string at line 1 column 106"},
        {"candidate distinct as fraction",
         R"({"schema_signature":"s","generated_at_iso":"g","tables":[{"name":"t","id_candidates":[["id",0.5]],"columns":[]}]})",
         "invalid type: floating point `0.5`, expected u64 at line 1 column 95"},
        {"candidate without column",
         R"({"schema_signature":"s","generated_at_iso":"g","tables":[{"name":"t","id_candidates":[{}],"columns":[]}]})",
         "missing field `column` at line 1 column 88"},
    });
}

TEST(ProfileForms, LeftOutKeysTakeTheirDefaults) {
    // The input mixes three things that must not fail: a whole number 0 for the float null_rate, a
    // repeated key inside annotations, and an unknown key with nested arrays that has to be
    // skipped in full.
    auto p = decode_text<DataProfile>(profile_with_column(
        R"({"name":"c","data_type":"INT","nullable":false,"null_rate":0,"numeric_summary":{},)"
        R"("annotations":{"b":"1","a":"2","b":"3"},"unknown":{"deep":[[[]]]}})"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->engine_kind, std::nullopt);
    EXPECT_TRUE(p->notes.empty());
    // Has to stop the test on a wrong count, because the index on the next line is not checked.
    ASSERT_EQ(p->tables.size(), 1u);
    const auto& t = p->tables[0];
    EXPECT_EQ(t.row_count_estimate, std::nullopt);
    EXPECT_TRUE(t.time_columns.empty());
    EXPECT_TRUE(t.id_candidates.empty());
    const auto& c = t.columns.at(0);
    EXPECT_FALSE(c.nullable);
    EXPECT_EQ(c.null_rate, 0.0);
    EXPECT_EQ(c.distinct_estimate, std::nullopt);
    // An empty object still makes a summary that is present but has no bounds, which is not the
    // same as having no summary.
    ASSERT_TRUE(c.numeric_summary);
    EXPECT_EQ(c.numeric_summary->min, std::nullopt);
    EXPECT_TRUE(c.top_values.empty());
    EXPECT_TRUE(c.role_hints.empty());
    // Inside this map a repeated key is allowed and the last value stays, so b is 3 and not 1.
    // Repeating a field of the record itself is an error instead.
    EXPECT_EQ(c.annotations, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));

    auto time = decode_text<TimeColumnProfile>(R"(["d"])");
    ASSERT_TRUE(time) << time.error();
    // Zero stands for a confidence that was not given, so a reader of the profile cannot tell it
    // from a stored zero.
    EXPECT_EQ(time->confidence, 0.0);
    EXPECT_EQ(time->min, std::nullopt);
    // By position the order is column, distinct estimate, null rate. Swapping the last two would
    // fail, since 0.25 is no u64.
    auto candidate = decode_text<IdCandidateProfile>(R"(["id",12,0.25])");
    ASSERT_TRUE(candidate) << candidate.error();
    EXPECT_EQ(candidate->distinct_estimate, 12u);
    EXPECT_EQ(candidate->null_rate, 0.25);
    // No field of the summary is required, so an empty array reads, while an empty TopValue array
    // is refused in the table above.
    EXPECT_TRUE(decode_text<NumericSummary>("[]"));
}

TEST(ProfileForms, SchemaListing) {
    // By position tables comes first and engine_kind may be dropped, so [[]] is a complete
    // listing. The trailing comma is reported at column 9, on the bracket that follows it. In the
    // last row an unknown key holds 200 nested arrays and still has to read, so skipping a value
    // must not stop at a smaller depth limit.
    text_table<SchemaInfo>({
        {"no engine kind", R"({"tables":[]})", ""},
        {"null engine kind", R"({"tables":[],"engine_kind":null})", ""},
        {"one element", R"([[]])", ""},
        {"no tables", R"({"engine_kind":"rest_json"})", "missing field `tables` at line 1 column 27"},
        {"second value", R"({"tables":[]} {"tables":[]})", "trailing characters at line 1 column 15"},
        {"trailing comma", R"([[],"k",])", "trailing comma at line 1 column 9"},
        {"not a record", R"("tables")", "invalid type: string \"tables\", expected struct SchemaInfo at line 1 column 8"},
        {"deep skipped value", R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"tables":[]})", ""},
    });
}

}  // namespace
}  // namespace korvu::records
