// The pipeline draft grounding text, the schema table filter, the context
// defaults and the sink key.
#include <gtest/gtest.h>

#include "app/llm/pipeline_grounding.hpp"

namespace korvu::llm {
namespace {

// Checks how a pipeline draft's context becomes prompt text, and three helpers that narrow a
// schema, fill in a context and derive a key from a finished spec. The functions are called
// directly on values built in the tests, with no core, provider or knowledge base. The first test
// compares whole strings, so a changed separator, label or section order fails it. The second
// gives each helper a normal input and then the empty or malformed inputs it has to tolerate.
TEST(PipelineGrounding, SectionsInOrder) {
    struct Case {
        const char* name;
        PipelineDraftContext context;
        std::string schema;
        std::string expect;
    };
    // The stub is listed first and Glue is still the primary target, so position alone does not
    // decide. An engine kind is set too, yet the expected text has no Engine line once run targets
    // exist.
    PipelineDraftContext glue;
    glue.run_targets = {{"rt1", "local_stub", "Stub"}, {"rt2", "aws_glue", "Glue"}};
    glue.engine_kind = "postgresql";
    PipelineDraftContext local;
    local.run_targets = {{"rt_local_datafusion", "local_datafusion", "Local"}, {"b", "gcp_bigquery", "BQ"}};
    // Leaves one local target, which must then become the primary one because nothing else is
    // available.
    local.run_targets.erase(local.run_targets.begin() + 1);
    PipelineDraftContext bq;
    bq.run_targets = {{"b", "gcp_bigquery", "BQ"}};
    PipelineDraftContext engine;
    engine.engine_kind = "postgresql";
    engine.datasets = {{"ds1", "orders", "bronze", "", std::nullopt, std::nullopt}};
    engine.sinks = {{"s1", "s3", std::string("s3://b/"), std::string("note")}};
    PipelineDraftContext samples;
    // Table t has eight rows and only five are printed. A table without rows vanishes altogether,
    // while one without columns keeps its rows under a blank header line.
    samples.sample_rows = {{"t", {"a", "b"}, {"1", "2", "3", "4", "5", "6", "7", "8"}}, {"empty", {"x"}, {}},
                           {"nocols", {}, {"r"}}};

    const Case cases[] = {
        {"nothing", {}, "", ""},
        {"glue is primary over the stub", glue, "",
         "Available run targets:\n- Stub (local_stub) \u2192 SQL dialect: ANSI SQL; Python nodes: NOT SUPPORTED\n"
         "- Glue (aws_glue) \u2192 SQL dialect: Spark SQL; Python nodes: supported\n"
         "Primary target: Glue (aws_glue) \u2192 write Spark SQL syntax. Python nodes are supported on this target."},
        {"only local targets", local, "",
         "Available run targets:\n- Local (local_datafusion) \u2192 SQL dialect: ANSI SQL; Python nodes: NOT "
         "SUPPORTED\nPrimary target: Local (local_datafusion) \u2192 write ANSI SQL syntax. Python nodes are NOT "
         "supported on this target \u2014 use sql kind only."},
        {"bigquery", bq, "",
         "Available run targets:\n- BQ (gcp_bigquery) \u2192 SQL dialect: BigQuery Standard SQL; Python nodes: NOT "
         "SUPPORTED\nPrimary target: BQ (gcp_bigquery) \u2192 write BigQuery Standard SQL syntax. Python nodes are "
         "NOT supported on this target \u2014 use sql kind only."},
        {"engine, schema, datasets, sinks", engine, "{\"tables\":[]}",
         "Engine: postgresql\n\nConnected schema (pruned for this goal \u2014 use ONLY these names):\n{\"tables\":[]}"
         "\n\nRegistered catalog datasets (cite dataset_id in target_dataset_id / sink_uri when landing results):\n"
         "- orders (id=ds1), layer=bronze\n\nSink profiles:\n- s1 (s3) [s3://b/] \u2014 note"},
        {"samples: five rows, empty tables left out", samples, "",
         "Sample rows (top of each table \u2014 for value formats, not row counts):\nt:\n  a | b\n  1\n  2\n  3\n  4\n  5"
         "\nnocols:\n  \n  r"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_pipeline_grounding(c.context, c.schema), c.expect) << c.name;
}

TEST(PipelineGrounding, FilterDefaultsAndSinkKey) {
    // The third entry has no name, so it can match no wanted table and drops out when a filter
    // applies.
    const std::string schema = R"({"engine_kind":"x","tables":[{"name":"ORDERS"},{"name":"order_items"},{"n":1}]})";
    // Names match whole and without regard to case: orders keeps ORDERS but not order_items. Other
    // top-level keys survive.
    EXPECT_EQ(filter_schema_tables(schema, {"orders"}), R"({"engine_kind":"x","tables":[{"name":"ORDERS"}]})");
    // An empty list of wanted names means no filtering, not an empty schema.
    EXPECT_EQ(filter_schema_tables(schema, {}), schema);
    // Text that is not JSON, or whose tables value is not an array, comes back unchanged.
    EXPECT_EQ(filter_schema_tables("not json", {"orders"}), "not json");
    EXPECT_EQ(filter_schema_tables(R"({"tables":{}})", {"orders"}), R"({"tables":{}})");

    PipelineDraftContext c;
    c.available_datasets = {"a", "b"};
    c.sink_profiles = {"s"};
    auto filled = fill_pipeline_draft_defaults(c);
    ASSERT_EQ(filled.datasets.size(), 2u);
    EXPECT_EQ(filled.datasets[1].dataset_id, "b");
    EXPECT_EQ(filled.datasets[1].name, "b");
    ASSERT_EQ(filled.sinks.size(), 1u);
    EXPECT_EQ(filled.sinks[0].kind, "legacy");
    // Structured datasets win over the bare ids: with one given, a and b are not added and the
    // size stays 1.
    c.datasets = {{"given", "", "g", "", std::nullopt, std::nullopt}};
    EXPECT_EQ(fill_pipeline_draft_defaults(c).datasets.size(), 1u);

    EXPECT_EQ(pipeline_sink_key(Json::object()), "_none|curated|_no_sink");
    const Json spec = {{"target_dataset_id", " t1 "},
                       {"target_layer", "gold"},
                       {"nodes", Json::array({{{"sink_uri", " s3://b/x "}}, {{"sink_uri", "s3://a/y"}},
                                              {{"sink_uri", "s3://a/y"}}, {{"sink_uri", "  "}}})}};
    EXPECT_EQ(pipeline_sink_key(spec), "t1|gold|s3://a/y|s3://b/x");
}

}  // namespace
}  // namespace korvu::llm
