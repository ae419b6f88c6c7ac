// A data contract's extension values read from their parsed JSON: closed key
// sets, the drift action's two forms, the thresholds' number rules and the
// visualisation lists.
#include <gtest/gtest.h>

#include "app/records/input_forms.hpp"
#include "tests/records/form_tables.hpp"

namespace korvu::records {
namespace {

using testing::value_table;

// The tail shared by the three rows that name an unknown variant. The names stand in the order the
// error lists them, so a variant added or moved changes this text. Being a plain pointer, it needs
// the std::string on its left for the + to join the two.
constexpr const char* kVariants = "expected one of `block`, `propose`, `warn`, `auto_bump`";

TEST(ContractExtension, DriftPolicyTable) {
    // Each row holds a label, the JSON and the expected error text, empty where the value reads.
    // An action is either a name or an object whose one key is the name and whose value is null,
    // so {"propose":null} reads and {"propose":true} does not. The number of keys is judged before
    // their names: {"warn":null,"block":null} gets the single-key text although both names are
    // known. For {} the missing field named is the first declared, on_breaking.
    value_table<DriftPolicy>({
        {"two names", R"({"on_breaking":"block","on_compatible":"warn"})", ""},
        {"two-element array", R"(["block","warn"])", ""},
        {"pairing the schema refuses", R"({"on_breaking":"auto_bump","on_compatible":"block"})", ""},
        {"single-key object", R"({"on_breaking":{"propose":null},"on_compatible":"warn"})", ""},
        {"single key holding true", R"({"on_breaking":{"propose":true},"on_compatible":"warn"})",
         "invalid type: boolean `true`, expected unit"},
        {"empty object action", R"({"on_breaking":{},"on_compatible":"warn"})",
         "invalid value: map, expected map with a single key"},
        {"two-key object action", R"({"on_breaking":{"warn":null,"block":null},"on_compatible":"warn"})",
         "invalid value: map, expected map with a single key"},
        {"capital letter", R"({"on_breaking":"Block","on_compatible":"warn"})",
         std::string("unknown variant `Block`, ") + kVariants},
        {"hyphen", R"({"on_breaking":"auto-bump","on_compatible":"warn"})",
         std::string("unknown variant `auto-bump`, ") + kVariants},
        {"unknown name as key", R"({"on_breaking":{"stop":null},"on_compatible":"warn"})",
         std::string("unknown variant `stop`, ") + kVariants},
        {"action as number", R"({"on_breaking":1,"on_compatible":"warn"})",
         "invalid type: integer `1`, expected string or map"},
        {"only on_breaking", R"({"on_breaking":"block"})", "missing field `on_compatible`"},
        {"neither", "{}", "missing field `on_breaking`"},
        {"third key null", R"({"on_breaking":"block","on_compatible":"warn","note":null})",
         "unknown field `note`, expected `on_breaking` or `on_compatible`"},
        {"three elements", R"(["block","warn","warn"])", "invalid length 3, expected fewer elements in array"},
        {"text", R"("block")", "invalid type: string \"block\", expected struct DriftPolicy"},
    });
    // The object lists its keys in reverse on purpose: matched by position instead of by name,
    // block and warn would change places and the comparisons with the array form would fail.
    auto array = decode<DriftPolicy>(Json::parse(R"(["block","warn"])"));
    auto object = decode<DriftPolicy>(Json::parse(R"({"on_compatible":"warn","on_breaking":"block"})"));
    ASSERT_TRUE(array && object);
    EXPECT_EQ(array->on_breaking, DriftAction::Block);
    EXPECT_EQ(array->on_compatible, DriftAction::Warn);
    EXPECT_EQ(object->on_breaking, array->on_breaking);
    EXPECT_EQ(object->on_compatible, array->on_compatible);
    // Encoding writes the object form in declared key order, even for a value that was read from
    // an array.
    EXPECT_EQ(to_json_text(encode(*array)), R"({"on_breaking":"block","on_compatible":"warn"})");
}

TEST(ContractExtension, ThresholdAndVisualisationTables) {
    // Each threshold may be absent or null. A whole number written as 60.0 is still the wrong type
    // for i64, while 9223372036854775808, one above the largest i64, is the right type with a
    // value out of range, hence "invalid value" and not "invalid type".
    value_table<ConsumptionThreshold>({
        {"empty object", "{}", ""},
        {"all null", R"({"min_quality_pass_ratio":null,"max_freshness_minutes":null,"required_provenance":null,)"
                     R"("min_row_count":null})",
         ""},
        {"freshness with decimal point", R"({"max_freshness_minutes":60.0})",
         "invalid type: floating point `60.0`, expected i64"},
        {"row count above i64", R"({"min_row_count":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"provenance as text", R"({"required_provenance":"true"})", "invalid type: string \"true\", expected a boolean"},
        {"ratio as text", R"({"min_quality_pass_ratio":"0.9"})", "invalid type: string \"0.9\", expected f64"},
        {"camel case key", R"({"minQualityPassRatio":0.9})",
         "unknown field `minQualityPassRatio`, expected one of `min_quality_pass_ratio`, `max_freshness_minutes`, "
         "`required_provenance`, `min_row_count`"},
        {"four elements", "[null,null,null,null]", ""},
        {"five elements", "[null,null,null,null,null]", "invalid length 5, expected fewer elements in array"},
        {"null", "null", "invalid type: null, expected struct ConsumptionThreshold"},
    });
    // The chart is read as free text, so "pie" passes here. In [null,["r"],"bar"] the elements
    // fill metrics, breakdowns and chart in that order. A fault inside a list quotes the element
    // itself, 2 in ["a",2], and not the list.
    value_table<VisualizationHint>({
        {"empty object", "{}", ""},
        {"chart outside the schema's list", R"({"chart":"pie","metrics":[]})", ""},
        {"metric as number", R"({"metrics":["a",2]})", "invalid type: integer `2`, expected a string"},
        {"breakdowns as text", R"({"breakdowns":"region"})", "invalid type: string \"region\", expected a sequence"},
        {"chart as list", R"({"chart":["bar"]})", "invalid type: sequence, expected a string"},
        {"unknown key", R"({"title":"x"})", "unknown field `title`, expected one of `metrics`, `breakdowns`, `chart`"},
        {"three elements", R"([null,["r"],"bar"])", ""},
        {"number", "3", "invalid type: integer `3`, expected struct VisualizationHint"},
    });

    // The integer 1 is widened to 1.0 for the ratio, though the reverse, a decimal for an integer
    // field, is refused. A row count of -5 reads because decoding checks the type's range and not
    // the sense of the number.
    auto t = decode<ConsumptionThreshold>(Json::parse(R"({"min_quality_pass_ratio":1,"min_row_count":-5,)"
                                                      R"("required_provenance":true})"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->min_quality_pass_ratio, 1.0);
    EXPECT_EQ(t->min_row_count, -5);
    EXPECT_EQ(t->required_provenance, true);
    EXPECT_EQ(t->max_freshness_minutes, std::nullopt);
    // An empty list is a present value and has to stay distinct from an absent one: metrics holds
    // an empty vector, while breakdowns, left out, and chart, null, both hold nothing.
    auto v = decode<VisualizationHint>(Json::parse(R"({"metrics":[],"chart":null})"));
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->metrics, std::vector<std::string>{});
    EXPECT_EQ(v->breakdowns, std::nullopt);
    EXPECT_EQ(v->chart, std::nullopt);
}

}  // namespace
}  // namespace korvu::records
