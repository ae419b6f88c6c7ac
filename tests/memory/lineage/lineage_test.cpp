// The refresh of a pipeline's declared column lineage.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "app/memory/lineage/lineage.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using testing::KbTest;

// Builds a complete edge that the refresh can record if its dataset is in the catalog. Tests then
// change just the field they are about; the transform expression is left unset.
SpecColumnLineageEdge edge(std::string dataset_id, std::string column) {
    SpecColumnLineageEdge e;
    e.dataset_id = std::move(dataset_id);
    e.column_name = std::move(column);
    e.edge_kind = "derives";
    e.transform_kind = "identity";
    e.upstream_dataset_id = "src";
    e.upstream_column = "c";
    e.confidence = 0.9F;
    return e;
}

// Fixture for refreshes, which replace a pipeline's step events with the edges passed in. The
// catalog holds near misses of the step dataset names, differing in letter case, in one extra
// character or in the underscore, so that a match that is too loose removes something it should
// not.
class LineageRefresh : public KbTest {
protected:
    void SetUp() override {
        KbTest::SetUp();
        for (const char* id : {"src", "pipe_sales::step::s1", "pipe_sales::step::s2", "pipeline:sales:step:s1",
                               "PIPE_SALES::STEP::s9", "pipe_salesX::step::s1", "pipe_a_b::step::s1",
                               "pipe_aXb::step::s1", "PIPE_A_B::STEP::s1", "pipe_Pipe_sales::step::s1", "other"})
            exec(std::string("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('") + id +
                 "', 'n', 'l', 'u')");
    }
    // Inserts straight into the table, so a test can set up rows that exist before the refresh
    // without relying on the code under test.
    void old_event(const std::string& event_id, const std::string& dataset_id) {
        exec("INSERT INTO column_lineage_events (event_id, dataset_id, column_name, edge_kind) VALUES ('" + event_id +
             "', '" + dataset_id + "', 'c', 'old')");
    }
    // Sorted by id, so the expected lists do not depend on the order of insertion.
    std::vector<std::string> event_ids() {
        auto c = kb->connection();
        auto ids = (*c)->query<std::string>("SELECT event_id FROM column_lineage_events ORDER BY event_id");
        EXPECT_TRUE(ids);
        return ids ? *ids : std::vector<std::string>{};
    }
};

TEST_F(LineageRefresh, RemovesOnlyThePipelinesStepEvents) {
    struct Case {
        const char* pipeline_id;
        // Has to follow the order of the dataset list below, because the removed names are
        // collected by walking that list and vectors compare element by element.
        std::vector<std::string> removed;  // of the events below, by dataset
    };
    const std::vector<std::string> datasets = {"pipe_sales::step::s1", "pipeline:sales:step:s1", "PIPE_SALES::STEP::s9",
                                               "pipe_salesX::step::s1", "pipe_a_b::step::s1", "pipe_aXb::step::s1",
                                               "PIPE_A_B::STEP::s1", "pipe_Pipe_sales::step::s1", "other"};
    // The first two cases remove the same rows, so the id works with or without its "pipe_"
    // prefix. That prefix is recognized by exact case: "Pipe_sales" is taken as a bare name and
    // leads to "pipe_Pipe_sales::step::s1". In "a%b" the percent sign is literal too; as a
    // wildcard it would remove the "a_b" and "aXb" rows.
    const Case cases[] = {
        // Letter case counts everywhere: "PIPE_SALES" is another pipeline's.
        {"pipe_sales", {"pipe_sales::step::s1", "pipeline:sales:step:s1"}},
        {"sales", {"pipe_sales::step::s1", "pipeline:sales:step:s1"}},
        {"Pipe_sales", {"pipe_Pipe_sales::step::s1"}},
        // "_" matches only itself.
        {"a_b", {"pipe_a_b::step::s1"}},
        {"a%b", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pipeline_id);
        // Each round reuses the ids old0, old1 and so on, so survivors of the previous round would
        // break the unique event id.
        exec("DELETE FROM column_lineage_events");
        for (std::size_t i = 0; i < datasets.size(); ++i) old_event("old" + std::to_string(i), datasets[i]);
        // With no edges to record, the refresh still performs its removal, which isolates that
        // half of the work.
        auto r = refresh_pipeline_column_lineage(*kb, c.pipeline_id, {});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->recorded, 0u);
        EXPECT_EQ(r->skipped, 0u);
        auto c2 = kb->connection();
        auto left = (*c2)->query<std::string>("SELECT dataset_id FROM column_lineage_events");
        ASSERT_TRUE(left);
        std::vector<std::string> removed;
        for (const auto& d : datasets)
            if (std::find(left->begin(), left->end(), d) == left->end()) removed.push_back(d);
        EXPECT_EQ(removed, c.removed);
    }
}

TEST_F(LineageRefresh, RecordsOneEventPerEdgeWithItsPayload) {
    // This id is the one the first new edge will get. The insert succeeds only if the old step
    // events are deleted before the new ones are recorded.
    old_event("cle_spec_pipe_sales_0", "pipe_sales::step::s1");  // replaced, not a clash
    auto a = edge("pipe_sales::step::s1", "amount");
    a.transform_expr = "price * qty";
    auto b = edge("pipe_sales::step::s2", "id");
    b.source = LineageEdgeSource::SqlParse;
    // An unset upstream column must reach the table as NULL, not as an empty string; the count
    // query below checks for that.
    b.upstream_column.reset();
    auto r = refresh_pipeline_column_lineage(*kb, "pipe_sales", {a, b});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->recorded, 2u);
    EXPECT_EQ(r->skipped, 0u);
    EXPECT_EQ(event_ids(), (std::vector<std::string>{"cle_spec_pipe_sales_0", "cle_spec_pipe_sales_1"}));
    // The confidence is a float widened to double before it is written, so 0.9F appears as
    // 0.8999999761581421. The comparison is on exact text, so key order and number formatting
    // count as well.
    EXPECT_EQ(text("SELECT payload_json FROM column_lineage_events WHERE event_id = 'cle_spec_pipe_sales_0'"),
              R"({"transform_expr":"price * qty","confidence":0.8999999761581421,"source":"column_map","spec_extract":true})");
    EXPECT_EQ(text("SELECT payload_json FROM column_lineage_events WHERE event_id = 'cle_spec_pipe_sales_1'"),
              R"({"transform_expr":null,"confidence":0.8999999761581421,"source":"sql_parse","spec_extract":true})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM column_lineage_events WHERE event_id = 'cle_spec_pipe_sales_1' "
                    "AND upstream_column IS NULL AND run_id IS NULL AND edge_kind = 'derives' AND transform_kind = 'identity'"),
              1);

    // A second refresh with fewer edges leaves exactly those.
    r = refresh_pipeline_column_lineage(*kb, "pipe_sales", {b});
    ASSERT_TRUE(r);
    // The number in the id is the edge's position in the list passed in, not a property of the
    // edge: b was stored under 1 before and gets 0 now that it comes first.
    EXPECT_EQ(event_ids(), (std::vector<std::string>{"cle_spec_pipe_sales_0"}));
}

TEST_F(LineageRefresh, NonFiniteConfidenceIsNull) {
    auto e = edge("pipe_sales::step::s1", "x");
    // JSON has no notation for NaN or infinity, so the payload carries null for both and stays
    // parseable.
    e.confidence = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(spec_lineage_payload(e), R"({"transform_expr":null,"confidence":null,"source":"column_map","spec_extract":true})");
    e.confidence = std::numeric_limits<float>::infinity();
    EXPECT_NE(spec_lineage_payload(e).find(R"("confidence":null)"), std::string::npos);
}

TEST_F(LineageRefresh, RefusedEdgesAreSkippedAndCounted) {
    old_event("keep_me", "other");
    old_event("taken", "other");
    ::testing::internal::CaptureStderr();
    auto missing = edge("pipe_sales::step::nowhere", "c");  // no such catalog dataset
    auto big = edge("pipe_sales::step::s2", "c");
    // The expression becomes part of the payload, so its length alone pushes payload_json over the
    // size limit.
    big.transform_expr = std::string(262200, 'x');
    // Good and refused edges alternate, so the third is recorded only if the refresh carries on
    // after a failure. The call as a whole still succeeds and reports the refusals in its skipped
    // count.
    auto r = refresh_pipeline_column_lineage(
        *kb, "pipe_sales", {edge("pipe_sales::step::s1", "a"), missing, edge("pipe_sales::step::s2", "b"), big});
    // Ends the capture before the fatal assertion below can leave the test; GoogleTest allows only
    // one stderr capture at a time, so one left open would break the next test that starts its
    // own.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->recorded, 2u);
    EXPECT_EQ(r->skipped, 2u);
    // A skipped edge still uses up its position: the edges at 0 and 2 are stored, and 1 and 3 stay
    // as gaps. The two events on "other" are outside the pipeline and survive.
    EXPECT_EQ(event_ids(), (std::vector<std::string>{"cle_spec_pipe_sales_0", "cle_spec_pipe_sales_2", "keep_me", "taken"}));
    EXPECT_NE(err.find("[lineage] record_column_lineage_event failed (pipe_sales): FOREIGN KEY constraint failed"),
              std::string::npos) << err;
    EXPECT_NE(err.find("[lineage] record_column_lineage_event failed (pipe_sales): KB metadata contract violation: "
                       "'column_lineage_events.payload_json'"),
              std::string::npos) << err;
}

TEST_F(LineageRefresh, TakenEventIdOfAnotherDatasetIsSkipped) {
    // An identifier already used by an event outside the pipeline's steps is refused.
    old_event("cle_spec_pipe_sales_0", "other");
    ::testing::internal::CaptureStderr();
    // Old events are removed by dataset, not by event id, so the row on "other" is still there
    // when the new edge asks for the same id, and the insert fails.
    auto r = refresh_pipeline_column_lineage(*kb, "pipe_sales", {edge("pipe_sales::step::s1", "a")});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->recorded, 0u);
    EXPECT_EQ(r->skipped, 1u);
    EXPECT_NE(err.find("UNIQUE constraint failed"), std::string::npos) << err;
    // The existing row must keep its dataset, which rules out an insert that replaces on conflict.
    EXPECT_EQ(text("SELECT dataset_id FROM column_lineage_events WHERE event_id = 'cle_spec_pipe_sales_0'"), "other");
}

}  // namespace
}  // namespace korvu
