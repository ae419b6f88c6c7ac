// The MCP tools' arguments read from the parsed `arguments` value: object
// form by key (null and absence alike, unknown keys dropped, a repeated key
// already folded by the parser into its last value), the integer widths and
// the list of tags.
#include <gtest/gtest.h>

#include "app/records/mcp_forms.hpp"
#include "tests/records/form_tables.hpp"

namespace korvu::records {
namespace {

using testing::value_table;

// Runs the tool argument records through decode from already parsed JSON, so the error texts carry
// no line or column. The first test feeds value_table rows of name, JSON text and expected error,
// where an empty error means the input reads. The second decodes a few inputs directly and looks
// at the fields, which the tables do not show.
TEST(McpArgs, ObjectAndArrayForms) {
    // Both fields may be missing or null. The limit has to be an integer token: 1e3 is whole but
    // parses as floating point, hence 1000.0 in its error. A limit of -5 passes, so decoding
    // checks the type and not the range, and 9223372036854775808, one above the i64 maximum, is an
    // invalid value rather than an invalid type.
    value_table<ListDatasetsArgs>({
        {"empty object", "{}", ""},
        {"both null", R"({"layer":null,"limit":null})", ""},
        {"extra key", R"({"layer":"gold","limit":10,"extra":{"a":[1]}})", ""},
        {"limit of -5", R"({"limit":-5})", ""},
        {"limit as fraction", R"({"limit":2.5})", "invalid type: floating point `2.5`, expected i64"},
        {"limit with exponent", R"({"limit":1e3})", "invalid type: floating point `1000.0`, expected i64"},
        {"limit as text", R"({"limit":"20"})", "invalid type: string \"20\", expected i64"},
        {"limit above i64", R"({"limit":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"layer as number", R"({"layer":1})", "invalid type: integer `1`, expected a string"},
        {"null", "null", "invalid type: null, expected struct ListDatasetsArgs"},
        {"true", "true", "invalid type: boolean `true`, expected struct ListDatasetsArgs"},
    });
    // The one field is required, and leaving it out gives a different error from setting it to
    // null.
    value_table<DescribeDatasetArgs>({
        {"empty object", "{}", "missing field `dataset_id`"},
        {"null id", R"({"dataset_id":null})", "invalid type: null, expected a string"},
        {"one text", R"(["ds_users"])", ""},
        {"text and number", R"(["ds_users",1])", "invalid length 2, expected fewer elements in array"},
        {"number", "5", "invalid type: integer `5`, expected struct DescribeDatasetArgs"},
    });
    // Here max_nodes is unsigned, so -1 is refused where the signed limit above took -5.
    value_table<FetchEvidencePackArgs>({
        {"no query", R"({"max_nodes":4})", "missing field `query`"},
        {"max nodes of -1", R"({"query":"q","max_nodes":-1})", "invalid value: integer `-1`, expected usize"},
        {"max nodes null", R"({"query":"q","max_nodes":null})", ""},
        {"max nodes as fraction", R"({"query":"q","max_nodes":4.0})", "invalid type: floating point `4.0`, expected usize"},
        {"empty tags", R"({"query":"q","tags":[]})", ""},
        {"tags as text", R"({"query":"q","tags":"layer:gold"})", "invalid type: string \"layer:gold\", expected a sequence"},
        {"tag as number", R"({"query":"q","tags":["layer:gold",3]})", "invalid type: integer `3`, expected a string"},
        {"five elements", R"(["q",1,"w",[],null])", "invalid length 5, expected fewer elements in array"},
        {"text", R"("q")", "invalid type: string \"q\", expected struct FetchEvidencePackArgs"},
    });
}

TEST(McpArgs, ReadValues) {
    // The second layer wins, and 10000 comes through unchanged because decoding sets no cap on
    // limit.
    auto list = decode<ListDatasetsArgs>(Json::parse(R"({"layer":"gold","layer":"raw","limit":10000})"));
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->layer, "raw");
    EXPECT_EQ(list->limit, 10000);
    auto none = decode<ListDatasetsArgs>(Json::parse(R"({"layer":null,"limit":null})"));
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->layer, std::nullopt);
    EXPECT_EQ(none->limit, std::nullopt);

    auto by_position = decode<DescribeDatasetArgs>(Json::parse(R"(["ds_users"])"));
    ASSERT_TRUE(by_position) << by_position.error();
    EXPECT_EQ(by_position->dataset_id, "ds_users");

    auto pack = decode<FetchEvidencePackArgs>(Json::parse(R"({"query":"q","tags":[],"workspace_id":null})"));
    ASSERT_TRUE(pack) << pack.error();
    // An empty list stays a present, empty value, so a caller can tell it from tags that were left
    // out.
    EXPECT_EQ(pack->tags, std::vector<std::string>{});
    EXPECT_EQ(pack->workspace_id, std::nullopt);
    EXPECT_EQ(pack->max_nodes, std::nullopt);
}

}  // namespace
}  // namespace korvu::records
