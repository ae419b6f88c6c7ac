// Column lineage events, the comparison of two runs, and run lineage events.
#include <fmt/format.h>

#include "app/memory/lineage/events.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using Opt = std::optional<std::string>;

// Fixture for tests that write events through the record functions and read them back through the
// listings and the diff. It seeds one catalog dataset, which the events written by the tests point
// at, and offers helpers that reduce a result to its event ids, so a test can compare content and
// order in one step.
class Lineage : public testing::KbTest {
protected:
    void SetUp() override {
        KbTest::SetUp();
        // An event whose dataset is missing from the catalog is refused by a foreign key, so this
        // row has to exist before the first event is recorded.
        exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('ds', 'orders', 'silver', 's3://x')");
    }
    // An event with an explicit time so that the order does not hang on the clock.
    void event(const std::string& id, const std::string& column, Opt upstream_column, Opt run,
               const std::string& at, const std::string& payload = "{}") {
        auto r = record_column_lineage_event(*kb, id, "ds", column, "derived", std::string("src"), upstream_column,
                                             std::string("sql"), run, payload);
        // A fatal assertion in a helper returns from the helper only; the calling test carries on
        // and then fails on its own expectations as well.
        ASSERT_TRUE(r) << r.error().message();
        // The record function takes no time argument, so the row is stored first and its time is
        // overwritten by event id afterwards.
        exec(fmt::format("UPDATE column_lineage_events SET created_at = '{}' WHERE event_id = '{}'", at, id));
    }
    static std::vector<std::string> ids(const Result<std::vector<ColumnLineageEventRow>>& rows) {
        EXPECT_TRUE(rows) << rows.error().message();
        std::vector<std::string> out;
        for (const auto& r : *rows) out.push_back(r.event_id);
        return out;
    }
    // The diff returns its events as JSON objects rather than rows, so this overload reads the id
    // under its JSON key "eventId".
    static std::vector<std::string> ids(const Json& array) {
        std::vector<std::string> out;
        for (const auto& e : array) out.push_back(e["eventId"].get<std::string>());
        return out;
    }
};

using V = std::vector<std::string>;

TEST_F(Lineage, RecordReturnsTheStoredEventAndRefusesDuplicatesAndUnknownDatasets) {
    auto stored = record_column_lineage_event(*kb, "cle_1", "ds", "total", "derived", std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt, R"({"x":1})");
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->event_id, "cle_1");
    EXPECT_FALSE(stored->run_id);
    EXPECT_EQ(stored->payload_json, R"({"x":1})");
    EXPECT_GT(stored->id, 0);

    // Only the event id repeats; the column and edge kind differ. The refusal therefore rests on
    // the id alone, and the query below shows that the first row keeps its column "total" instead
    // of being overwritten.
    auto dup = record_column_lineage_event(*kb, "cle_1", "ds", "other", "k", {}, {}, {}, {}, "{}");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message().find("UNIQUE constraint failed"), std::string::npos);
    EXPECT_EQ(text("SELECT column_name FROM column_lineage_events WHERE event_id = 'cle_1'"), "total");

    auto orphan = record_column_lineage_event(*kb, "cle_2", "nope", "c", "k", {}, {}, {}, {}, "{}");
    ASSERT_FALSE(orphan);
    EXPECT_NE(orphan.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);

    // Both sides of the payload limit are tried: a payload built for exactly the limit is stored,
    // one built for a single byte more is refused with an error that names the table and column.
    EXPECT_TRUE(record_column_lineage_event(*kb, "cle_3", "ds", "c", "k", {}, {}, {}, {}, testing::bytes(testing::kLimit)));
    auto big = record_column_lineage_event(*kb, "cle_4", "ds", "c", "k", {}, {}, {}, {}, testing::bytes(testing::kLimit + 1));
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message().find("'column_lineage_events.payload_json'"), std::string::npos);
    // Of the five attempts only cle_1 and cle_3 were stored, so a refused call leaves no row
    // behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM column_lineage_events"), 2);
}

TEST_F(Lineage, ListingsFilterOrderNewestFirstAndClamp) {
    event("e1", "total", Opt("a"), Opt("r1"), "2024-01-01 00:00:01");
    event("e2", "total", Opt("a"), Opt("r1"), "2024-01-01 00:00:03");
    event("e3", " total", Opt("a"), std::nullopt, "2024-01-01 00:00:02");
    // This time cannot be parsed and is expected last. Sorting the raw text in descending order
    // would put it first, because "n" sorts after "2", so the row guards against ordering by plain
    // text.
    event("e4", "price", Opt("a"), Opt("r1"), "not a time");

    struct Case {
        Opt column;
        std::int64_t limit;
        V expected;
    };
    for (const auto& c : {Case{std::nullopt, 100, {"e2", "e3", "e1", "e4"}}, Case{Opt("  "), 100, {"e2", "e3", "e1", "e4"}},
                          Case{Opt("total"), 100, {"e2", "e1"}}, Case{Opt(" total"), 100, {"e3"}},
                          Case{Opt("TOTAL"), 100, {}}, Case{std::nullopt, 0, {"e2"}}, Case{std::nullopt, -5, {"e2"}}}) {
        // A blank filter such as two spaces counts as no filter, yet a filter with other
        // characters is compared untrimmed and with its letter case: " total" finds only e3 and
        // "TOTAL" finds nothing. Limits of 0 and -5 are raised to 1, which leaves the newest
        // event, e2.
        EXPECT_EQ(ids(list_column_lineage_events(*kb, "ds", c.column, c.limit)), c.expected)
            << (c.column ? *c.column : "<none>") << " limit " << c.limit;
    }
    // Rows without a run never match a run.
    EXPECT_EQ(ids(list_column_lineage_events_for_run(*kb, "r1", 10)), (V{"e2", "e1", "e4"}));
    // The empty run id is an ordinary value that no event here has; it must not pick up e3, whose
    // run is null.
    EXPECT_EQ(ids(list_column_lineage_events_for_run(*kb, "", 10)), V{});
}

TEST_F(Lineage, ListingCeilings) {
    // The recursive query generates 2100 rows, more than either listing ceiling, so a request for
    // 5000 is cut by the ceiling and not by a lack of data.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100) "
         "INSERT INTO column_lineage_events (event_id, dataset_id, column_name, edge_kind, run_id) "
         "SELECT 'b' || i, 'ds', 'c', 'k', 'r' FROM n");
    EXPECT_EQ(list_column_lineage_events(*kb, "ds", std::nullopt, 5000)->size(), 1000u);
    EXPECT_EQ(list_column_lineage_events_for_run(*kb, "r", 5000)->size(), 2000u);
    // The second run has no events, so each event read for the first one counts as removed.
    // Getting 2000 out of 2100 shows that the diff is bound by the same ceiling as the run
    // listing.
    auto diff = column_lineage_diff(*kb, "r", "none", 5000);
    ASSERT_TRUE(diff);
    EXPECT_EQ((*diff)["before_event_count"], 2000);
    EXPECT_EQ((*diff)["removed"].size(), 2000u);
}

TEST_F(Lineage, DiffComparesEdgesRegardlessOfRunAndPayload) {
    // Same edge in both runs (a null and an empty upstream column are one key).
    event("b1", "total", std::nullopt, Opt("before"), "2024-01-01 00:00:01", R"({"v":1})");
    // Differs from b1 in event id, run, time and payload, none of which belong to the compared
    // key, so neither event may show up as added or removed.
    event("a1", "total", Opt(""), Opt("after"), "2024-01-01 00:00:02", R"({"v":2})");
    // Only before: removed. Only after, twice: both added.
    event("b2", "gone", Opt("x"), Opt("before"), "2024-01-01 00:00:03");
    event("a2", "new", Opt("y"), Opt("after"), "2024-01-01 00:00:04");
    event("a3", "new", Opt("y"), Opt("after"), "2024-01-01 00:00:05");

    auto diff = column_lineage_diff(*kb, "before", "after", 100);
    ASSERT_TRUE(diff) << diff.error().message();
    V keys;
    // The expected key order is not alphabetical, so this holds only while the JSON type keeps
    // insertion order. Switching to a sorting type would put "added" first.
    for (auto it = diff->begin(); it != diff->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (V{"before_run_id", "after_run_id", "before_event_count", "after_event_count", "added", "removed"}));
    EXPECT_EQ((*diff)["before_run_id"], "before");
    EXPECT_EQ((*diff)["before_event_count"], 2);
    EXPECT_EQ((*diff)["after_event_count"], 3);
    // Repeated edges are not merged: a2 and a3 share one key and both are listed, newest first.
    EXPECT_EQ(ids((*diff)["added"]), (V{"a3", "a2"}));
    EXPECT_EQ(ids((*diff)["removed"]), (V{"b2"}));

    // A reference into the diff, so the diff has to outlive it.
    const Json& removed = (*diff)["removed"][0];
    V event_keys;
    for (auto it = removed.begin(); it != removed.end(); ++it) event_keys.push_back(it.key());
    EXPECT_EQ(event_keys, (V{"id", "eventId", "datasetId", "columnName", "edgeKind", "upstreamDatasetId", "upstreamColumn",
                             "transformKind", "runId", "payloadJson", "createdAt"}));
    EXPECT_EQ(removed["payloadJson"], "{}");  // stays text

    // A run compared with itself gives two empty lists, even though its edge on "new" occurs
    // twice.
    auto self = column_lineage_diff(*kb, "after", "after", 100);
    EXPECT_TRUE((*self)["added"].empty());
    EXPECT_TRUE((*self)["removed"].empty());
    // An unknown run id is no error. It counts as a run with no events, so all three events of the
    // other run come out as added.
    auto none = column_lineage_diff(*kb, "missing", "after", 100);
    EXPECT_EQ((*none)["before_event_count"], 0);
    EXPECT_EQ((*none)["added"].size(), 3u);
}

TEST_F(Lineage, RunLineageEventsAppend) {
    ASSERT_TRUE(record_lineage_event(*kb, "lin1", std::nullopt, std::string("run"), "publish", "table", "t1", "{}"));
    // Unlike the event id of a column event, a lineage id may repeat: the second call adds a row
    // under "lin1" instead of being refused.
    ASSERT_TRUE(record_lineage_event(*kb, "lin1", std::string("lin0"), std::nullopt, "stage", "table", "t1", "{}"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM lineage_events WHERE lineage_id = 'lin1'"), 2);
    // The two optional arguments before the stage have the same type, so swapping them would still
    // compile. Matching the run together with the stage catches that.
    EXPECT_EQ(count("SELECT COUNT(*) FROM lineage_events WHERE stage = 'publish' AND run_id = 'run'"), 1);
    auto big = record_lineage_event(*kb, "lin2", {}, {}, "s", "t", "a", testing::bytes(testing::kLimit + 1));
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message().find("'lineage_events.payload_json'"), std::string::npos);
}

}  // namespace
}  // namespace korvu
