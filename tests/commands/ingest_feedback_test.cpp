// Ingest registrations listed beside their upsert, and ratings of reasoning
// traces, through the dispatcher on a private knowledge base.
#include <gtest/gtest.h>

#include <string>

#include "tests/commands/fixture.hpp"

namespace korvu {
namespace {

using IngestAndFeedback = command_tests::CommandFixture;

// Registers datasets and ingest sources, lists them under different filters and limits, and then
// rates a reasoning trace several times. The tests share no data, since each opens its own
// knowledge base. Both write through commands; the feedback test also uses SQL, to plant the trace
// that a rating must refer to and to count the rows left behind.
TEST_F(IngestAndFeedback, IngestRegistrationsListNewestFirstWithinTheirClamp) {
    open_kb();
    // The registrations below refer to d1 and d2, so both datasets are put in the catalog first.
    for (const char* d : {"d1", "d2"})
        value("upsert_catalog_dataset",
              {{"dataset", {{"datasetId", d}, {"name", "n"}, {"layer", "bronze"}, {"sinkUri", "s3://x"}, {"version", 1}}}});
    // r0 goes to d2, while r1 and r2 go to d1. The filters can therefore be told apart by their
    // counts: one row for d2, two for d1.
    for (int i = 0; i < 3; ++i)
        value("upsert_ingest_registration", {{"registration", {{"registrationId", "r" + std::to_string(i)},
                                                               {"datasetId", i == 0 ? "d2" : "d1"},
                                                               {"sourceId", "src"},
                                                               {"ingestMode", "full"},
                                                               {"storageClass", "warehouse"},
                                                               {"tableFormat", "native"}}}});
    struct Case {
        Json args;
        std::size_t rows;
    };
    // An empty datasetId is a filter that matches nothing, while null means no filter and gives 3
    // rows. Limits of 0 and -3 are raised to 1, and 5000 just returns the 3 rows there are.
    const Case cases[] = {
        {Json::object(), 3},          {{{"datasetId", "d1"}}, 2},   {{{"datasetId", ""}}, 0},
        {{{"datasetId", "none"}}, 0}, {{{"limit", 0}}, 1},          {{{"limit", -3}}, 1},
        {{{"limit", 5000}}, 3},       {{{"datasetId", nullptr}}, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(value("list_ingest_registrations", c.args).size(), c.rows) << c.args.dump();
    const Json row = value("list_ingest_registrations", {{"datasetId", "d2"}})[0];
    EXPECT_TRUE(row.contains("sample_pointer") && row["sample_pointer"].is_null());
    // A field without a value is sent as null and not dropped, so a row has the same 11 keys
    // whether or not sample_pointer is set.
    EXPECT_EQ(row.size(), 11u);
    error("list_ingest_registrations", {{"limit", "5"}});
}

TEST_F(IngestAndFeedback, TraceRatingsAreAddedNeverReplaced) {
    open_kb();
    exec("INSERT INTO reasoning_trace (trace_id, request_id, question, schema_signature, outcome) VALUES ('t1', 'r', 'q', 's', 'ok')");
    // The rating is compared exactly: other letter case or a trailing space is refused, not tidied
    // up.
    for (const char* bad : {"Up", "UP", "up "})
        EXPECT_EQ(error("record_reasoning_feedback", {{"traceId", "t1"}, {"rating", bad}}), "rating must be 'up' or 'down'");
    EXPECT_TRUE(value("record_reasoning_feedback", {{"traceId", "t1"}, {"rating", "down"}, {"comment", nullptr}}).is_null());
    // A second rating of the same trace adds a row beside the first. Its empty comment is kept as
    // empty text, apart from the null comment before it.
    value("record_reasoning_feedback", {{"traceId", "t1"}, {"rating", "up"}, {"comment", ""}});
    error("record_reasoning_feedback", {{"traceId", "missing"}, {"rating", "up"}});
    // Two rows, not three: the rating for the trace that does not exist added nothing.
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT feedback_id) FROM reasoning_trace_feedback"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM reasoning_trace_feedback WHERE comment IS NULL"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM reasoning_trace_feedback WHERE comment = ''"), 1);
    // Ratings belong to their trace, so deleting the trace takes both of them with it.
    exec("DELETE FROM reasoning_trace WHERE trace_id = 't1'");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM reasoning_trace_feedback"), 0);
}

}  // namespace
}  // namespace korvu
