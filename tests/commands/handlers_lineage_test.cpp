// Column lineage through the dispatcher: the rebuild of a pipeline's
// spec-derived events, the step, column and dataset listings, and the
// comparison of two runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu {
namespace {

// Writes lineage events and pipeline specs straight into the tables, then reads them back through
// the lineage commands. SetUp opens the base and registers the datasets the events refer to; event
// adds one row, and ids reduces a listing to sorted event ids so that the expectations do not
// depend on row order. Tests that refresh a pipeline also need its step datasets in the catalog,
// named pipe_, the pipeline id, ::step:: and the step id.
class LineageCommands : public command_tests::CommandFixture {
protected:
    void SetUp() override {
        open_kb();
        // The first three ids differ only in letter case or in one character where the first has
        // an underscore. They are near misses for the refresh test, which must tell them apart.
        for (const char* d : {"pipe_orders_daily::step::s1", "pipe_Orders_Daily::step::s1",
                              "pipe_ordersXdaily::step::s1", "sales"})
            exec(std::string("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('") + d +
                 "', 'n', 'bronze', 's')");
    }
    // upstream and run go into the SQL as they stand, so a caller passes either NULL or a literal
    // with its own quotes, such as 'sales'. The other values get their quotes here and must not
    // contain one.
    void event(const std::string& id, const std::string& dataset, const std::string& column,
               const std::string& upstream = "NULL", const std::string& run = "NULL",
               const std::string& payload = "{}") {
        exec("INSERT INTO column_lineage_events (event_id, dataset_id, column_name, edge_kind, upstream_dataset_id, "
             "run_id, payload_json) VALUES ('" + id + "', '" + dataset + "', '" + column + "', 'derived', " +
             upstream + ", " + run + ", '" + payload + "')");
    }
    static std::vector<std::string> ids(const Json& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r["eventId"].get<std::string>());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// In SQLite, LIKE ignores ASCII case and reads an underscore as any single character, so a pattern
// built from pipe_orders_daily would also catch the other two datasets. Their events must survive
// the refresh, while old_spec gives way to the newly derived event.
TEST_F(LineageCommands, RefreshReplacesOnlyThisPipelinesStepEventsComparedByteForByte) {
    event("old_spec", "pipe_orders_daily::step::s1", "b");
    event("other_case", "pipe_Orders_Daily::step::s1", "b", "NULL", "'run_1'");
    event("underscore_is_not_a_wildcard", "pipe_ordersXdaily::step::s1", "b", "NULL", "'run_1'");
    // The single column_map entry, a to b, is what makes edges_inserted 1. The second pipeline
    // holds cut-off JSON for the failure check at the end.
    exec(R"(INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES ('orders_daily', 'n',
            '{"nodes":[{"id":"s1","kind":"transform","column_map":[{"src":"a","tgt":"b"}]}]}'),
            ('broken', 'n', '{"nodes":'))");
    EXPECT_EQ(value("refresh_pipeline_lineage", {{"pipelineId", "orders_daily"}}),
              Json({{"pipeline_id", "orders_daily"}, {"edges_inserted", 1}}));
    EXPECT_EQ(ids(value("list_column_lineage_events", {{"datasetId", "pipe_Orders_Daily::step::s1"}})),
              std::vector<std::string>{"other_case"});
    EXPECT_EQ(ids(value("list_column_lineage_events", {{"datasetId", "pipe_ordersXdaily::step::s1"}})),
              std::vector<std::string>{"underscore_is_not_a_wildcard"});
    // A derived event id is cle_spec_, the pipeline id and a counter that starts at 0. old_spec is
    // gone from the list.
    EXPECT_EQ(ids(value("list_column_lineage_events", {{"datasetId", "pipe_orders_daily::step::s1"}})),
              std::vector<std::string>{"cle_spec_orders_daily_0"});

    EXPECT_EQ(error("refresh_pipeline_lineage", {{"pipelineId", "nope"}}), "pipeline nope not found");
    // Only the presence of an error is checked here, not its wording.
    EXPECT_NE(error("refresh_pipeline_lineage", {{"pipelineId", "broken"}}), "");
}

// The refresh answered {"edges_inserted":0} while every event was refused for
// a step that is not a catalog dataset.
TEST_F(LineageCommands, RefreshOfStepsOutsideTheCatalogSaysWhatToRegister) {
    // Step a maps two columns and step b one, so the spec holds 2 + 1 = 3 edges. The message
    // counts edges but names each missing step once.
    exec(R"(INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES ('lin', 'n',
            '{"nodes":[{"id":"a","kind":"transform","column_map":[{"src":"x","tgt":"x"},{"src":"y","tgt":"y"}]},
                       {"id":"b","kind":"transform","column_map":[{"src":"z","tgt":"z"}]}]}'))");
    EXPECT_EQ(error("refresh_pipeline_lineage", {{"pipelineId", "lin"}}),
              "3 of 3 column lineage edge(s) were not kept: pipe_lin::step::a, pipe_lin::step::b are not in the "
              "catalog. Register each as a catalog dataset first (upsert_catalog_dataset with that dataset_id), then "
              "refresh lineage again.");
    // Registered, the same refresh keeps its events.
    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('pipe_lin::step::a', 'a', 'silver', "
         "'s')");
    // With step a registered its two edges pass, which leaves the one edge of b: 1 of 3. The
    // command still answers with an error when only some edges are refused.
    EXPECT_NE(error("refresh_pipeline_lineage", {{"pipelineId", "lin"}}).find("1 of 3 column lineage edge(s) were not "
                                                                              "kept: pipe_lin::step::b is not"),
              std::string::npos);
    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('pipe_lin::step::b', 'b', 'silver', "
         "'s')");
    // The count covers all edges of the spec and not just those new since the last call.
    EXPECT_EQ(value("refresh_pipeline_lineage", {{"pipelineId", "lin"}}),
              Json({{"pipeline_id", "lin"}, {"edges_inserted", 3}}));
}

TEST_F(LineageCommands, StepLineageReadsBothSidesAndColumnFiltersCompareExactly) {
    const std::string step = "pipe_orders_daily::step::s1";
    event("feeds_step", step, "b", "'sales'");
    event("step_feeds", "sales", "total", "'" + step + "'");
    // This event has the step on both sides, so a query that joined two separate lists would
    // return it twice. It is expected once.
    event("self", step, "c", "'" + step + "'");
    event("unrelated", "sales", "x");
    event("blank_led", "sales", " total");
    // The pipeline id is accepted with or without its pipe_ prefix, and both spellings lead to the
    // same step dataset.
    for (const char* pipeline : {"orders_daily", "pipe_orders_daily"})
        EXPECT_EQ(ids(value("get_step_column_lineage", {{"pipelineId", pipeline}, {"stepId", "s1"}})),
                  (std::vector<std::string>{"feeds_step", "self", "step_feeds"}))
            << pipeline;
    // A limit of 0 is raised to 1; it means neither no rows nor no limit.
    EXPECT_EQ(value("get_step_column_lineage", {{"pipelineId", "orders_daily"}, {"stepId", "s1"}, {"limit", 0}}).size(),
              1u);

    struct Case { std::string column; std::vector<std::string> events; };
    // A column name is compared untrimmed, so " total" finds only the event stored with that
    // leading blank. A name made of blanks alone acts as no filter and returns all three events of
    // the dataset.
    for (const auto& c : std::vector<Case>{{"total", {"step_feeds"}},
                                           {" total", {"blank_led"}},
                                           {"   ", {"blank_led", "step_feeds", "unrelated"}}}) {
        EXPECT_EQ(ids(value("lineage_for_column", {{"datasetId", "sales"}, {"columnName", c.column}})), c.events)
            << "'" << c.column << "'";
    }
    // Leaving the name out is an argument error, unlike sending a blank one.
    EXPECT_NE(error("lineage_for_column", {{"datasetId", "sales"}}).find("columnName"), std::string::npos);
}

// Events b1 and a1 differ in id, run and payload but share dataset, column, upstream and edge
// kind, so they count as the same edge and appear in neither list. The two fresh events describe
// one edge that the first run lacks, and both are listed as added, since the lists hold events and
// are not reduced to one per edge.
TEST_F(LineageCommands, DiffMatchesEdgesNotEventsOfTwoRuns) {
    event("b1", "sales", "total", "'orders'", "'r1'", R"({"v":1})");
    event("b2", "sales", "gone", "NULL", "'r1'");
    event("a1", "sales", "total", "'orders'", "'r2'", R"({"v":2})");
    event("a2", "sales", "fresh", "NULL", "'r2'");
    event("a3", "sales", "fresh", "NULL", "'r2'");
    auto diff = value("column_lineage_diff", {{"beforeRunId", "r1"}, {"afterRunId", "r2"}});
    EXPECT_EQ(diff["before_event_count"], 2);
    EXPECT_EQ(diff["after_event_count"], 3);
    EXPECT_EQ(ids(diff["added"]), (std::vector<std::string>{"a2", "a3"}));
    EXPECT_EQ(ids(diff["removed"]), std::vector<std::string>{"b2"});
    // A run compared with itself yields empty arrays, not nulls.
    auto same = value("column_lineage_diff", {{"beforeRunId", "r2"}, {"afterRunId", "r2"}});
    EXPECT_EQ(same["added"], Json::array());
    EXPECT_EQ(same["removed"], Json::array());
}

// Derives from the plain fixture because LineageCommands opens the base in its SetUp, which would
// hide the refusal tested here.
class LineageWithoutKb : public command_tests::CommandFixture {};

TEST_F(LineageWithoutKb, EveryCommandSaysTheStoreIsNotOpen) {
    // Each command gets a full set of arguments, so the closed store is the only thing left to
    // refuse.
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"refresh_pipeline_lineage", {{"pipelineId", "p"}}},
             {"lineage_for_column", {{"datasetId", "d"}, {"columnName", "c"}}},
             {"get_step_column_lineage", {{"pipelineId", "p"}, {"stepId", "s"}}},
             {"column_lineage_diff", {{"beforeRunId", "a"}, {"afterRunId", "b"}}},
             {"list_column_lineage_events", {{"datasetId", "d"}}}})
        EXPECT_EQ(error(name, args), "Knowledge base not initialized") << name;
}

}  // namespace
}  // namespace korvu
