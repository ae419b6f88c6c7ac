/*
 * Drives the commands behind dashboard caches, layout snapshots, lineage events, notebooks and
 * lake publish proposals, and checks both the replies and the rows they leave behind. Apart from
 * the first test, which depends on there being no knowledge base, each test opens one before its
 * first command. Direct SQL does what the commands cannot: it back-dates rows, fills tables beyond
 * a limit and reads columns that a reply leaves out. Steps within a test build on the rows and
 * counters of the steps before, so their order matters.
 */
#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu::command_tests {
namespace {

using PageRecordCommands = CommandFixture;

// The last case has a blank table name, yet the database error is expected and not "table_name is
// required", so the database is looked up before that argument is checked.
TEST_F(PageRecordCommands, EveryCommandNeedsTheKnowledgeBase) {
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"get_dashboard_widget_result_cache", {{"widgetId", "w"}, {"sqlHash", "h"}, {"schemaSignature", "s"}}},
             {"clear_dashboard_widget_result_cache", Json::object()},
             {"list_layout_snapshots", Json::object()},
             {"record_lineage_event",
              {{"lineageId", "l"}, {"stage", "s"}, {"artifactType", "t"}, {"artifactId", "a"}, {"payloadJson", "{}"}}},
             {"list_byoc_notebooks", Json::object()},
             {"enqueue_lake_publish_proposal", {{"tableName", "  "}}}}) {
        EXPECT_EQ(error(name, args), "Database not initialized") << name;
    }
}

TEST_F(PageRecordCommands, WidgetCacheHitsExpiryAndClearing) {
    open_kb();
    // The hash and the 60-second lifetime are fixed, so rows differ only by widget and signature,
    // and the ages set further down are measured against 60.
    auto store = [&](const std::string& w, const std::string& sig) {
        value("upsert_dashboard_widget_result_cache",
              {{"widgetId", w}, {"sqlHash", "h"}, {"schemaSignature", sig}, {"resultJson", R"({"rows":[1]})"},
               {"ttlSeconds", 60}});
    };
    auto get = [&](const std::string& w, const std::string& sig) {
        return value("get_dashboard_widget_result_cache", {{"widgetId", w}, {"sqlHash", "h"}, {"schemaSignature", sig}});
    };
    store("w", "S");
    // A read is also a write: the reply carries the count with the current hit included, so the
    // first read gives 1 and not 0.
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(get("w", "S")["hit_count"], n);
    auto hit = get("w", "S");
    // The whole object is compared, so a time column or any other additional key in the reply
    // would fail here. This is the fourth read, hence the count of 4.
    EXPECT_EQ(hit, (Json{{"widget_id", "w"}, {"sql_hash", "h"}, {"schema_signature", "S"},
                         {"result_json", R"({"rows":[1]})"}, {"ttl_seconds", 60}, {"hit_count", 4}}));
    // The signature is part of the lookup, and a miss is a null value, not an error.
    EXPECT_TRUE(get("w", "other").is_null());

    // 59 seconds old is fresh, 60 is expired; a miss writes nothing.
    exec("UPDATE dashboard_widget_result_cache SET created_at = datetime('now', '-59 seconds')");
    EXPECT_EQ(get("w", "S")["hit_count"], 5);
    // The old updated_at acts as a marker: if the expired read touched the row, the date would
    // move away from the year 2000. The age of 60 equals the lifetime and already counts as
    // expired.
    exec("UPDATE dashboard_widget_result_cache SET created_at = datetime('now', '-60 seconds'), "
         "updated_at = '2000-01-01 00:00:00'");
    EXPECT_TRUE(get("w", "S").is_null());
    EXPECT_EQ(scalar<std::string>("SELECT updated_at FROM dashboard_widget_result_cache"), "2000-01-01 00:00:00");
    // Still the five hits from before: an expired read is not counted, and the row stays in the
    // table.
    EXPECT_EQ(scalar("SELECT hit_count FROM dashboard_widget_result_cache"), 5);
    store("w", "S");  // a new store restarts the lifetime and keeps the count
    EXPECT_EQ(get("w", "S")["hit_count"], 6);

    // Four rows now exist: w/S, w/s, w/empty and x/S. Clearing "S" removes two of them across both
    // widgets and leaves "s", so signatures are compared with case.
    store("w", "s");
    store("w", "");
    store("x", "S");
    value("clear_dashboard_widget_result_cache", {{"schemaSignature", "S"}});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboard_widget_result_cache"), 2);
    // An empty signature is a filter like any other and removes just the row stored with "". If it
    // meant "no filter", the "s" row would be gone as well; null is what clears the table.
    value("clear_dashboard_widget_result_cache", {{"schemaSignature", ""}});
    EXPECT_EQ(scalar<std::string>("SELECT group_concat(schema_signature) FROM dashboard_widget_result_cache"), "s");
    EXPECT_TRUE(value("clear_dashboard_widget_result_cache", {{"schemaSignature", nullptr}}).is_null());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboard_widget_result_cache"), 0);
}

TEST_F(PageRecordCommands, LayoutSnapshotLimitsAndOrder) {
    open_kb();
    // Writes 600 rows one minute apart, enough to go past the upper limit of 500, with s600 as the
    // newest. proposal_id is not given, which is why it reads back as null.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
         "INSERT INTO layout_snapshots (snapshot_id, spec_hash, configuration, recipe_json, created_at) "
         "SELECT 's' || i, 'h', '{}', '{}', datetime('2024-01-01', '+' || i || ' minutes') FROM n");
    // Without a limit the command returns 100 rows.
    auto all = value("list_layout_snapshots");
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all[0]["snapshot_id"], "s600");
    EXPECT_EQ(all[1]["snapshot_id"], "s599");
    EXPECT_TRUE(all[0]["proposal_id"].is_null());
    struct Case { std::int64_t limit; std::size_t rows; };
    // Limits are held between 1 and 500: 0 and -5 both give one row, 7 is used as it is, and 10000
    // gives 500 of the 600 rows.
    for (const auto& c : std::vector<Case>{{0, 1}, {-5, 1}, {7, 7}, {10000, 500}})
        EXPECT_EQ(value("list_layout_snapshots", {{"limit", c.limit}}).size(), c.rows) << c.limit;
}

TEST_F(PageRecordCommands, LineageEventsAreStoredUnchanged) {
    open_kb();
    const Json base = {{"lineageId", "L"}, {"stage", "load"}, {"artifactType", "table"}, {"artifactId", "t1"}};
    auto with_payload = [&](const std::string& payload) {
        Json a = base;
        a["payloadJson"] = payload;
        return a;
    };
    // The payload is kept as plain text and is not parsed, so a broken document is accepted.
    EXPECT_TRUE(value("record_lineage_event", with_payload("not json {")).is_null());
    // 262144 bytes is the largest payload accepted; one byte more is refused below with an error
    // naming the column and the length.
    Json chained = with_payload(std::string(262144, 'x'));
    chained["parentLineageId"] = "P";
    chained["runId"] = "R";
    value("record_lineage_event", chained);
    EXPECT_EQ(error("record_lineage_event", with_payload(std::string(262145, 'x'))),
              guard_message("lineage_events.payload_json", 262145));
    // Three events were sent and two are stored, so the refused one left no row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM lineage_events WHERE lineage_id = 'L'"), 2);
    // Parent and run ids left out of the call are stored as NULL, not as empty text.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM lineage_events WHERE parent_lineage_id IS NULL AND run_id IS NULL "
                     "AND payload_json = 'not json {'"),
              1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM lineage_events WHERE parent_lineage_id = 'P' AND run_id = 'R'"), 1);
}

TEST_F(PageRecordCommands, NotebooksOfEveryWorkspaceNewestFirst) {
    open_kb();
    EXPECT_EQ(value("list_byoc_notebooks"), Json::array());
    // Inserted as old, new, mid, so neither insertion order nor its reverse gives the expected
    // new, mid, old. The row without a workspace has to be listed along with the others.
    exec("INSERT INTO byoc_notebooks (name, cells_json, workspace_id, updated_at) VALUES "
         "('old', '[]', 'ws-a', '2024-01-01 00:00:00'), ('new', '[1]', 'ws-b', '2024-03-01 00:00:00'), "
         "('mid', '[]', NULL, '2024-02-01 00:00:00')");
    auto rows = value("list_byoc_notebooks");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["name"], "new");
    EXPECT_EQ(rows[0]["cells_json"], "[1]");
    EXPECT_EQ(rows[1]["name"], "mid");
    EXPECT_TRUE(rows[1]["workspace_id"].is_null());
    EXPECT_EQ(rows[2]["name"], "old");
}

TEST_F(PageRecordCommands, LakePublishProposalIsKeyedByTheTrimmedName) {
    open_kb();
    auto first = value("enqueue_lake_publish_proposal", {{"tableName", "sales"}});
    // The prefix has 16 characters and is followed by 12 hex digits, 28 in all.
    EXPECT_EQ(first["requestId"].get<std::string>().size(), 28u);
    EXPECT_EQ(first["requestId"].get<std::string>().rfind("lake-publish-ui:", 0), 0u);
    // SHA-256 of "sales" begins with these twelve digits.
    EXPECT_EQ(first["requestId"], "lake-publish-ui:" + std::string("e04eb29020ea"));
    EXPECT_EQ(first["kind"], "lake_provision");
    EXPECT_EQ(first["title"], "Lake publish: sales");
    EXPECT_EQ(first["status"], "pending");
    EXPECT_EQ(first["riskTier"], "high");
    EXPECT_EQ(first["priority"], 88);
    EXPECT_EQ(first["owner"], "lake.ui");
    EXPECT_EQ(first["sourceTool"], "enqueue_lake_publish_proposal");
    EXPECT_TRUE(first["sourceRunId"].is_null());
    EXPECT_EQ(first["criticReasonsJson"], "[]");
    EXPECT_EQ(first["costPreviewJson"], "{}");
    // This reply uses camelCase keys, unlike the cache, snapshot and notebook rows above, which
    // carry the column names.
    EXPECT_FALSE(first.contains("proposal_id"));

    // Blanks, tab and newline around the name are trimmed before hashing, so this gives the digest
    // of "sales" again and returns the same proposal. Case is kept, so "Sales" below becomes a
    // separate one.
    auto again = value("enqueue_lake_publish_proposal", {{"tableName", " \tsales \n"}});
    EXPECT_EQ(again["proposalId"], first["proposalId"]);
    auto upper = value("enqueue_lake_publish_proposal", {{"tableName", "Sales"}});
    EXPECT_NE(upper["proposalId"], first["proposalId"]);
    EXPECT_NE(upper["requestId"], first["requestId"]);

    // Asking again for a table that was already decided returns the stored proposal with its
    // status; it does not reopen it as pending.
    exec("UPDATE unified_proposals SET status = 'rejected' WHERE proposal_id = " + first["proposalId"].dump());
    EXPECT_EQ(value("enqueue_lake_publish_proposal", {{"tableName", "sales"}})["status"], "rejected");
    EXPECT_EQ(error("enqueue_lake_publish_proposal", {{"tableName", " "}}), "table_name is required");
}

}  // namespace
}  // namespace korvu::command_tests
