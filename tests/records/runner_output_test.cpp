// The Python runner's result file read into its record: every key required,
// null refused everywhere, the row count's integer rule, rows of any values
// passed through as they stand, and the exact error with its position.
#include <gtest/gtest.h>

#include "app/analytics/python_exec.hpp"
#include "tests/records/form_tables.hpp"

namespace korvu::records {
namespace {

using analytics::PythonExecResponse;
using analytics::PythonExecTable;
using testing::text_table;

// Checks how the runner's result text becomes a `PythonExecResponse` with its `PythonExecTable`
// entries. `kTimedOut` is a complete result without tables, and `with_table` wraps one table's
// text in an otherwise valid result, so that a fault can only come from the table. The first test
// pairs texts with their exact errors, positions included; the second looks at the values that
// arrive in the record.
constexpr std::string_view kTimedOut =
    R"({"stdout":"","stderr":"Execution timed out.","artifacts":[],"tables":[],"timed_out":true,)"
    R"("truncated":false,"warnings":["Execution timed out before completion."]})";

// The text before the table is 50 characters long, so the table starts at column 51. Changing that
// text shifts the columns expected for the faulty tables: the empty array `[]` is reported at its
// closing bracket, column 52.
std::string with_table(const std::string& table) {
    return R"({"stdout":"","stderr":"","artifacts":[],"tables":[)" + table +
           R"(],"timed_out":false,"truncated":false,"warnings":[]})";
}

TEST(RunnerOutput, ResultFileTable) {
    // The nesting cases sit on both sides of a limit of 128 containers. The result, its table
    // list, the table, its rows and the row make 5, so 123 more arrays reach 128 and are read,
    // while the 124th is refused where it opens, at column 211. For the undeclared keys,
    // `substr(1)` drops the opening brace of `kTimedOut` so that its keys continue the object
    // begun before it.
    text_table<PythonExecResponse>({
        {"time-out object", std::string(kTimedOut), ""},
        {"no warnings", R"({"stdout":"","stderr":"","artifacts":[],"tables":[],"timed_out":false,"truncated":false})",
         "missing field `warnings` at line 1 column 88"},
        {"empty object", "{}", "missing field `stdout` at line 1 column 2"},
        {"null warnings",
         R"({"stdout":"","stderr":"","artifacts":[],"tables":[],"timed_out":false,"truncated":false,"warnings":null})",
         "invalid type: null, expected a sequence at line 1 column 103"},
        {"null artifacts", R"({"stdout":"","stderr":"","artifacts":null})",
         "invalid type: null, expected a sequence at line 1 column 41"},
        {"timed out as 0", R"({"stdout":"","stderr":"","artifacts":[],"tables":[],"timed_out":0})",
         "invalid type: integer `0`, expected a boolean at line 1 column 65"},
        {"timed out as text", R"({"stdout":"","stderr":"","artifacts":[],"tables":[],"timed_out":"false"})",
         "invalid type: string \"false\", expected a boolean at line 1 column 71"},
        {"tables twice", R"({"stdout":"","stderr":"","tables":[],"tables":[]})", "duplicate field `tables` at line 1 column 46"},
        {"undeclared keys", R"({"exit":{"code":[1,null]},)" + std::string(kTimedOut.substr(1)), ""},
        {"six elements", R"(["","",[],[],false,false])",
         "invalid length 6, expected struct PythonExecResponse with 7 elements at line 1 column 25"},
        {"seven elements", R"(["o","e",[],[],false,true,["w"]])", ""},
        {"two objects", std::string(kTimedOut) + "\n" + std::string(kTimedOut),
         "trailing characters at line 2 column 1"},
        {"a string", R"("done")", "invalid type: string \"done\", expected struct PythonExecResponse at line 1 column 6"},
        // The tables inside.
        {"table without row count", with_table(R"({"name":"t","columns":["a"],"rows":[]})"),
         "missing field `row_count` at line 1 column 88"},
        {"row count of -1", with_table(R"({"name":"t","columns":[],"rows":[],"row_count":-1})"),
         "invalid value: integer `-1`, expected u64 at line 1 column 99"},
        {"row count of 1.5", with_table(R"({"name":"t","columns":[],"rows":[],"row_count":1.5})"),
         "invalid type: floating point `1.5`, expected u64 at line 1 column 100"},
        {"row as null", with_table(R"({"name":"t","columns":["a"],"rows":[null],"row_count":1})"),
         "invalid type: null, expected a sequence at line 1 column 90"},
        {"row as object", with_table(R"({"name":"t","columns":["a"],"rows":[{"a":1}],"row_count":1})"),
         "invalid type: map, expected a sequence at line 1 column 86"},
        {"cell nested past the limit",
         with_table(R"({"name":"t","columns":["a"],"rows":[[)" + std::string(124, '[') + std::string(124, ']') +
                    R"(]],"row_count":1})"),
         "recursion limit exceeded at line 1 column 211"},
        {"cell nested to the limit",
         with_table(R"({"name":"t","columns":["a"],"rows":[[)" + std::string(123, '[') + std::string(123, ']') +
                    R"(]],"row_count":1})"),
         ""},
        {"empty table array", with_table("[]"),
         "invalid length 0, expected struct PythonExecTable with 4 elements at line 1 column 52"},
        {"table array", with_table(R"(["t",["a"],[[1]],1])"), ""},
    });
}

TEST(RunnerOutput, RowsPassThroughAsTheyStand) {
    // One row of three mixed cells, one short row and 498 plain ones make 500 rows.
    std::string rows = "[[null,{\"z\":1,\"a\":[2]},3.5],[\"short\"]";
    for (int i = 0; i < 498; ++i) rows += ",[1,2,3]";
    rows += "]";
    auto r = decode_text<PythonExecResponse>(
        with_table(R"({"name":"t","columns":["a","b","c"],"rows":)" + rows + R"(,"row_count":1200})"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->tables.size(), 1u);
    const PythonExecTable& t = r->tables[0];
    // The count is taken as the runner wrote it: 1200 beside 500 rows is accepted, so it must not
    // be used as the size of `rows`.
    EXPECT_EQ(t.row_count, 1200u);
    ASSERT_EQ(t.rows.size(), 500u);
    EXPECT_TRUE(t.rows[0][0].is_null());
    // The keys inside a cell keep their written order, `z` before `a`, and are not sorted.
    EXPECT_EQ(t.rows[0][1].dump(), R"({"z":1,"a":[2]})");
    EXPECT_EQ(t.rows[0][2], 3.5);
    // A row shorter than the three columns is not padded, so code that indexes cells by column
    // must check the row's own size.
    EXPECT_EQ(t.rows[1].size(), 1u);

    auto timed_out = decode_text<PythonExecResponse>(kTimedOut);
    ASSERT_TRUE(timed_out) << timed_out.error();
    // The key `stderr` fills a member named `stderr_text`, since `stderr` is a macro in the C
    // standard library.
    EXPECT_EQ(timed_out->stderr_text, "Execution timed out.");
    EXPECT_TRUE(timed_out->timed_out);
    EXPECT_FALSE(timed_out->truncated);
    EXPECT_EQ(timed_out->warnings, std::vector<std::string>{"Execution timed out before completion."});
}

}  // namespace
}  // namespace korvu::records
