// The node settings check: its refusals, its warnings and their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pipelines/config_checks.hpp"
#include "tests/pipelines/refusal_table.hpp"

namespace korvu {
namespace {

// The node list is spliced in as text and parsed at once, so a typing slip in a case throws here,
// before the check under test is reached.
Json spec_with(const std::string& nodes) { return Json::parse(R"({"nodes":)" + nodes + "}"); }

TEST(PipelineConfig, RefusesTheFirstUnusableNode) {
    // A missing kind is treated as sql, a blank or missing id is shown as "unknown", and indexes
    // start at 0. Kind, output_kind and table_format are trimmed and matched in any case. Order
    // matters within a node: the curated node lacks a sink and also names parquet, and the sink is
    // reported first. In the last case the first two nodes would only warn, yet the third fails
    // and its error is all that is returned.
    const std::vector<testing::Refusal> cases = {
        {"no kind, no sql, no id", R"([{}])", "node unknown (index 0) kind=sql requires non-empty sql"},
        {"blank id", R"([{"id":"  ","sql":" "}])", "node unknown (index 0) kind=sql requires non-empty sql"},
        {"sql not text", R"([{"id":"a","sql":"select 1"},{"id":" b ","sql":5}])",
         "node b (index 1) kind=sql requires non-empty sql"},
        {"padded capital python, blank body", R"([{"id":"p","kind":" PYTHON ","python":"   "}])",
         "node p (index 0) kind=python requires non-empty python field"},
        {"curated without sink before the format",
         R"([{"id":"a","kind":"x","output_kind":" Curated_Table ","table_format":"parquet"}])",
         "node a output_kind=curated_table requires sink_uri"},
        {"unsupported format", R"([{"id":"a","kind":"x","table_format":" Parquet "}])",
         "node a uses unsupported table_format 'parquet' (supported: iceberg, delta, raw, native)"},
        {"iceberg without sink", R"([{"id":"a","kind":"x","table_format":"iceberg"}])",
         "node a table_format=iceberg requires sink_uri"},
        {"iceberg on a local file", R"([{"id":"a","kind":"x","table_format":"iceberg","sink_uri":"file:///tmp/t"}])",
         "node a iceberg sink_uri must be object-store URI (s3://, gs://, abfs://)"},
        {"a node that is not an object has no keys", R"([{"id":"o","kind":"weird"},"x"])",
         "node unknown (index 1) kind=sql requires non-empty sql"},
        {"scd with neither", R"([{"id":"a","kind":"SCD","scd_template_id":" "}])",
         "node a kind=scd requires either scd_template_id or sql"},
        {"a later failure drops earlier warnings",
         R"([{"id":"p","kind":"python","python":"x=1"},{"id":"i","kind":"x","table_format":"iceberg","sink_uri":"s3://b"},)"
         R"({"id":"c","kind":"sql"}])",
         "node c (index 2) kind=sql requires non-empty sql"},
    };
    testing::expect_refusals(cases, [](const std::string& nodes) { return parse_pipeline_config(spec_with(nodes)); });
}

TEST(PipelineConfig, MissingNodesArray) {
    // Covers an absent member, values of the wrong type, and a root that is itself an array; all
    // share one message.
    for (const char* spec : {R"({})", R"({"nodes":{}})", R"({"nodes":"a"})", R"([])"}) {
        auto r = parse_pipeline_config(Json::parse(spec));
        ASSERT_FALSE(r) << spec;
        EXPECT_EQ(r.error().message(), "pipeline config missing nodes[]");
    }
}

// A node list that is accepted, with the warnings it must give. An empty list means no warning at
// all, and order is part of the comparison.
struct Warned {
    const char* name;
    std::string nodes;
    std::vector<std::string> warnings;
};

TEST(PipelineConfig, WarnsInOrder) {
    const std::string no_result =
        "node p: python body does not appear to assign `result` — the compiled script will fail to register the "
        "output as a temp view";
    const std::string stop =
        "node p: python body calls spark.stop() which will terminate the session for all downstream steps — remove it";
    const std::string iceberg = "node i uses iceberg format without output_kind=curated_table; writes may be ignored";
    const std::vector<Warned> cases = {
        {"empty", "[]", {}},
        {"both python problems, result first", R"j([{"id":"p","kind":"python","python":"df = 1\nspark.stop()"}])j",
         {no_result, stop}},
        {"result in a comment or a longer word counts",
         R"([{"id":"p","kind":"python","python":"# results here\nx = 1"}])",
         {}},
        {"result is case-sensitive", R"([{"id":"p","kind":"python","python":"RESULT = 1"}])", {no_result}},
        {"capital format and scheme pass",
         R"([{"id":"i","kind":"x","table_format":"ICEBERG","sink_uri":"S3://Bucket/t"}])",
         {iceberg}},
        {"abfss passes", R"([{"id":"i","kind":"x","table_format":"iceberg","sink_uri":"abfss://c@a/t"}])", {iceberg}},
        {"curated iceberg has no warning",
         R"([{"id":"i","kind":"x","table_format":"iceberg","sink_uri":"gs://b","output_kind":"curated_table"}])",
         {}},
        {"scd with sql", R"([{"id":"s","kind":"scd","sql":"select 1"}])", {}},
        {"other kinds pass unchecked", R"([{"id":"o","kind":"weird"}])", {}},
    };
    for (const auto& c : cases) {
        auto r = parse_pipeline_config(spec_with(c.nodes));
        // Prints the refusal if there is one, and stops before the warnings are read from a failed
        // result.
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(*r, c.warnings) << c.name;
    }
}

}  // namespace
}  // namespace korvu
