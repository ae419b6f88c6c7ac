// Row readers of monitors, alerts, PII tags, legacy contracts, schema
// snapshots and notebooks, against rows stored in a real knowledge base:
// columns found by name, NULL as empty or absent, a value of another storage
// class refused on its column, a missing column named, and the first failing
// column in declaration order reported.
#include <functional>

#include <gtest/gtest.h>

#include "app/memory/analytics/rows.hpp"
#include "app/memory/documents/evidence_snapshots.hpp"
#include "app/memory/documents/rows.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/semantic/rows.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Stores rows through plain SQL and reads them back through the typed row readers. The first test
// turns each query into a deferred call that gives an error text, then compares it with the exact
// message expected. The second looks at the values read, mainly where the insert left a column out
// or set it to NULL. Both rely on the kb and exec that come from the fixture base, and the inserts
// must run before the queries they feed.
class MonitorRows : public testing::KbTest {
protected:
    template <class R>
    Result<std::vector<R>> rows(std::string_view sql) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        return (*c)->template query<R>(sql);
    }
    // Wraps a query so that it runs when the case is called, not when the table is built. The SQL
    // is captured by copy, and this is captured too, so the closure must not outlive the test.
    // Success becomes an empty string, which is what a case with an empty error expects.
    template <class R>
    std::function<std::string()> error_of(std::string sql) {
        return [this, sql] {
            auto r = rows<R>(sql);
            return r ? std::string() : r.error().message();
        };
    }
};

// Rebuilds the reader's message word for word, so a change of wording there has to be made here
// too. For window_hours, INTEGER and TEXT it ends in "expected INTEGER, found TEXT".
std::string mismatch(const char* column, const char* expected, const char* found) {
    return std::string("error occurred while decoding column \"") + column + "\": mismatched types; expected " +
           expected + ", found " + found;
}

TEST_F(MonitorRows, EachReaderRefusesOnItsColumn) {
    // Words such as 'daily', 'yes' and 'two' stay TEXT in columns read as numbers, which gives the
    // readers something to refuse. Monitors and alerts get one good and one bad row, so their
    // queries pick a row by id. The notebook names created_at with NULL on purpose, because a
    // column left out could take a default instead.
    exec("INSERT INTO monitor_specs (monitor_id, name, query_sql, condition, threshold) VALUES ('m1', 'n', 'q', 'gt', 5);"
         "INSERT INTO monitor_specs (monitor_id, name, query_sql, condition, threshold, window_hours) "
         "VALUES ('m2', 'n', 'q', 'gt', 1.5, 'daily');"
         "INSERT INTO alert_events (alert_id, monitor_id) VALUES ('a1', 'm1');"
         "INSERT INTO alert_events (alert_id, monitor_id, acknowledged) VALUES ('a2', 'm1', 'yes');"
         "INSERT INTO pii_column_tags (tag_id, profile_key, table_name, column_name, pii_class, confidence) "
         "VALUES ('t1', 'p', 'users', 'email', 'email', 'high');"
         "INSERT INTO data_contracts (contract_id, dataset_id, name, freshness_sla_minutes) VALUES ('c1', 'd', 'n', 'soon');"
         "INSERT INTO schema_snapshots (snapshot_id, profile_key, schema_json, table_count) VALUES ('s1', 'p', '{}', 'two');"
         "INSERT INTO byoc_notebooks (name, cells_json, created_at) VALUES ('nb', '[]', NULL);"
         "INSERT INTO evidence_pack_snapshots (snapshot_id, call_id, surface, query, pack_json) "
         "VALUES ('e1', 'c1', 'sql_generation', 'q', '{}')");
    struct Case {
        const char* name;
        std::function<std::string()> read;
        std::string error;  // empty: reads
    };
    // A 5 stored in threshold reads as a real, but the expression 7 AS threshold stays INTEGER and
    // is refused. Queries that leave a column out replace a bad stored value with a literal, such
    // as 0.5 AS confidence, so that the missing column is the only fault. The case just before
    // that one keeps the stored 'high' and also lacks updated_at: two faults, of which confidence
    // is reported because it comes first.
    const std::vector<Case> cases = {
        {"whole-number threshold is a real", error_of<MonitorSpecRow>("SELECT * FROM monitor_specs WHERE monitor_id = 'm1'"), ""},
        {"text window hours", error_of<MonitorSpecRow>("SELECT * FROM monitor_specs WHERE monitor_id = 'm2'"),
         mismatch("window_hours", "INTEGER", "TEXT")},
        {"integer where a real goes", error_of<MonitorSpecRow>("SELECT monitor_id, name, dataset_id, query_sql, condition, "
                                                               "7 AS threshold, window_hours, enabled, last_fired_at, "
                                                               "created_at, updated_at FROM monitor_specs WHERE monitor_id = 'm1'"),
         mismatch("threshold", "REAL", "INTEGER")},
        {"alert without value or message", error_of<AlertEventRow>("SELECT * FROM alert_events WHERE alert_id = 'a1'"), ""},
        {"text acknowledged", error_of<AlertEventRow>("SELECT * FROM alert_events WHERE alert_id = 'a2'"),
         mismatch("acknowledged", "INTEGER", "TEXT")},
        {"alert without acknowledged",
         error_of<AlertEventRow>("SELECT alert_id, monitor_id, fired_at, value, message FROM alert_events"),
         "no column found for name: acknowledged"},
        {"text confidence", error_of<PiiColumnTag>("SELECT * FROM pii_column_tags"), mismatch("confidence", "REAL", "TEXT")},
        {"text confidence before a missing column",
         error_of<PiiColumnTag>("SELECT tag_id, profile_key, table_name, column_name, pii_class, signals, confidence, "
                                "created_at FROM pii_column_tags"),
         mismatch("confidence", "REAL", "TEXT")},
        {"tag without updated_at",
         error_of<PiiColumnTag>("SELECT tag_id, profile_key, table_name, column_name, pii_class, signals, 0.5 AS confidence, "
                                "created_at FROM pii_column_tags"),
         "no column found for name: updated_at"},
        {"text freshness", error_of<DataContractRow>("SELECT * FROM data_contracts"),
         mismatch("freshness_sla_minutes", "INTEGER", "TEXT")},
        {"text table count", error_of<SchemaSnapshotRow>("SELECT * FROM schema_snapshots"),
         mismatch("table_count", "INTEGER", "TEXT")},
        {"snapshot without created_at",
         error_of<SchemaSnapshotRow>("SELECT snapshot_id, profile_key, schema_json, 2 AS table_count FROM schema_snapshots"),
         "no column found for name: created_at"},
        {"notebook with NULL created_at", error_of<ByocNotebookRow>("SELECT * FROM byoc_notebooks"), ""},
        {"text id", error_of<ByocNotebookRow>("SELECT 'x' AS id, name, description, cells_json, workspace_id, created_at, "
                                              "updated_at FROM byoc_notebooks"),
         mismatch("id", "INTEGER", "TEXT")},
        {"evidence snapshot", error_of<EvidencePackSnapshotRow>("SELECT * FROM evidence_pack_snapshots"), ""},
        {"integer call id", error_of<EvidencePackSnapshotRow>("SELECT snapshot_id, 7 AS call_id, surface, query, pack_json, "
                                                              "created_at FROM evidence_pack_snapshots"),
         mismatch("call_id", "TEXT", "INTEGER")},
        {"snapshot without its pack",
         error_of<EvidencePackSnapshotRow>("SELECT snapshot_id, call_id, surface, query, created_at FROM evidence_pack_snapshots"),
         "no column found for name: pack_json"},
    };
    // EXPECT keeps the loop going after a mismatch, and the case name tells which query it was.
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.error) << c.name;
}

TEST_F(MonitorRows, NullsAndColumnsByName) {
    exec("INSERT INTO monitor_specs (monitor_id, name, query_sql, condition, threshold) VALUES ('m1', 'n', 'q', 'gt', 5);"
         "INSERT INTO alert_events (alert_id, monitor_id, acknowledged) VALUES ('a1', 'm1', 1);"
         "INSERT INTO data_contracts (contract_id, dataset_id, name, owner) VALUES ('c1', 'd', 'n', NULL);"
         "INSERT INTO byoc_notebooks (name, cells_json, created_at) VALUES ('nb', '[{\"src\":1}]', NULL);"
         "INSERT INTO pii_column_tags (tag_id, profile_key, table_name, column_name, pii_class) "
         "VALUES ('t1', 'p', 'users', 'email', 'email')");
    auto monitor = rows<MonitorSpecRow>("SELECT * FROM monitor_specs");
    ASSERT_TRUE(monitor) << monitor.error().message();
    ASSERT_EQ(monitor->size(), 1u);
    EXPECT_EQ(monitor->at(0).threshold, 5.0);
    // The insert names neither window_hours nor enabled, so 24 and 1 are what a monitor gets when
    // nobody sets them.
    EXPECT_EQ(monitor->at(0).window_hours, 24);
    EXPECT_EQ(monitor->at(0).enabled, 1);
    EXPECT_EQ(monitor->at(0).dataset_id, std::nullopt);
    // The insert does not set this time, so the test fixes its length and not its value.
    EXPECT_EQ(monitor->at(0).created_at.size(), 20u);  // 2026-12-17T21:00:00Z

    // The columns come in the reverse of the order listed in the other test, so a reader going by
    // position would put acknowledged into alert_id.
    auto alert = rows<AlertEventRow>("SELECT acknowledged, message, value, fired_at, monitor_id, alert_id FROM alert_events");
    ASSERT_TRUE(alert) << alert.error().message();
    EXPECT_EQ(alert->at(0).value, std::nullopt);
    EXPECT_EQ(alert->at(0).message, std::nullopt);
    EXPECT_EQ(alert->at(0).acknowledged, 1);

    // The same row is read in the table's own column order and in a written-out order. The two
    // results are compared on the first and the last column of that list, where a shift by
    // position would show.
    auto star = rows<DataContractRow>("SELECT * FROM data_contracts");
    auto listed = rows<DataContractRow>(
        "SELECT contract_id, dataset_id, name, owner, column_expectations_json, quality_thresholds_json, "
        "freshness_sla_minutes, status, last_check_result, last_checked_at, last_violations_json, created_at, updated_at "
        "FROM data_contracts");
    ASSERT_TRUE(star && listed);
    const auto& c = star->at(0);
    EXPECT_EQ(c.owner, std::nullopt);
    EXPECT_EQ(c.column_expectations_json, "[]");
    EXPECT_EQ(c.status, "active");
    EXPECT_EQ(c.last_check_result, "unknown");
    EXPECT_EQ(c.freshness_sla_minutes, std::nullopt);
    EXPECT_EQ(c.contract_id, listed->at(0).contract_id);
    EXPECT_EQ(c.updated_at, listed->at(0).updated_at);

    auto notebook = rows<ByocNotebookRow>("SELECT * FROM byoc_notebooks");
    ASSERT_TRUE(notebook) << notebook.error().message();
    // A plain text field has no absent state, so NULL turns into empty text here, while the
    // optional description below becomes nullopt.
    EXPECT_EQ(notebook->at(0).created_at, "");
    // Notebook times have a space and no Z, one character less than the monitor times. Comparing
    // the two kinds as text would go by the separator once the dates are equal.
    EXPECT_EQ(notebook->at(0).updated_at.size(), 19u);  // 2026-12-17 21:00:00
    EXPECT_EQ(notebook->at(0).cells_json, R"([{"src":1}])");
    EXPECT_EQ(notebook->at(0).description, std::nullopt);

    auto tag = rows<PiiColumnTag>("SELECT * FROM pii_column_tags");
    ASSERT_TRUE(tag) << tag.error().message();
    EXPECT_EQ(tag->at(0).signals, "");
    // The insert gives no confidence, so a tag that was never scored reads the same as one scored
    // zero.
    EXPECT_EQ(tag->at(0).confidence, 0.0);
}

}  // namespace
}  // namespace korvu
