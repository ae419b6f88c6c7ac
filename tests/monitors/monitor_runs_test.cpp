// Monitors through the dispatcher on a private knowledge base and a folder
// engine: which first cells and conditions fire, what is never run, and a
// run that waits on a slow query while the specs stay readable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "app/execution/active_engine.hpp"
#include "query_engine/local_files.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;

// Registers monitors through the dispatcher, runs them against a small events table loaded from a
// CSV file, and compares the alerts that come back with the expected ones. Specs and alerts live
// in the knowledge base, while the monitors' queries go to the active engine, so set-up has to
// provide both. Firing leaves two traces that later tests rely on: a row in alert_events and the
// spec's last_fired_at.
class MonitorRuns : public testsupport::CommandFixture {
protected:
    void SetUp() override {
        open_kb();
        fs::create_directories(data_);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the engine loads it. Its two rows are what the count(*) monitor below expects.
        std::ofstream(data_ / "events.csv") << "id,amount\n1,2\n2,4\n";
        auto e = LocalFilesEngine::create(data_.string());
        ASSERT_TRUE(e);
        ASSERT_TRUE((*e)->load_tables());
        set_active_engine(*app_, *e);
    }
    void monitor(const std::string& id, const std::string& sql, const std::string& condition, double threshold,
                 const std::string& name = "m") {
        value("upsert_monitor_spec", {{"monitorId", id},
                                      {"name", name},
                                      {"querySql", sql},
                                      {"condition", condition},
                                      {"threshold", threshold}});
    }
    // A set ignores the order of events and hides duplicates, so tests that care about the number
    // of alerts check the size separately.
    std::set<std::string> fired(const Json& events) {
        std::set<std::string> out;
        for (const auto& e : events) out.insert(e["monitor_id"].get<std::string>());
        return out;
    }
    // Joins the name and content of each entry, so a new file shows up as well as a changed one.
    std::string listing() {
        std::ostringstream out;
        for (const auto& entry : fs::directory_iterator(data_)) {
            std::ifstream in(entry.path());
            out << entry.path().filename().string() << ":" << in.rdbuf() << ";";
        }
        return out.str();
    }
    fs::path data_ = dir_.path() / "data";
};

TEST_F(MonitorRuns, FirstCellsAgainstEachCondition) {
    struct Cell {
        std::string sql;
        std::set<std::string> fires;  //!< of gt 10, lt 10, eq 12.5, gte 12.5, GT 10
    };
    // Text is accepted if it is wholly a number: a leading blank or a decimal comma rules it out.
    // Infinity exceeds any finite threshold, so it fires gt and gte but not eq. NaN, NULL and a
    // boolean fire nothing. For 12.5, gt 10 holds, lt 10 does not, and eq and gte 12.5 both hold.
    const Cell cells[] = {
        {"SELECT 12.5", {"gt", "eq", "gte"}},
        {"SELECT '12.5'", {"gt", "eq", "gte"}},
        {"SELECT ' 12.5'", {}},
        {"SELECT '12,5'", {}},
        {"SELECT 'inf'", {"gt", "gte"}},
        {"SELECT 'NaN'", {}},
        {"SELECT NULL", {}},
        {"SELECT true", {}},
    };
    // Upper-case GT is accepted when the monitor is saved but never fires, because condition names
    // are matched by case.
    const std::pair<std::string, double> conditions[] = {
        {"gt", 10}, {"lt", 10}, {"eq", 12.5}, {"gte", 12.5}, {"GT", 10}};
    std::set<std::string> expected;
    for (std::size_t i = 0; i < std::size(cells); ++i)
        for (const auto& [condition, threshold] : conditions) {
            // Ids combine the row index and the condition, so c4_gt is the 'inf' cell tested with
            // gt. Eight cells and five conditions make forty monitors in a single run.
            const std::string id = "c" + std::to_string(i) + "_" + condition;
            monitor(id, cells[i].sql, condition, threshold);
            if (cells[i].fires.contains(condition)) expected.insert(id);
        }
    const Json events = value("run_monitors");
    EXPECT_EQ(fired(events), expected);
    for (const auto& e : events) {
        if (e["monitor_id"] != "c4_gt") continue;
        // An infinite value is stored and worded, but has no JSON number.
        EXPECT_TRUE(e["value"].is_null());
        // The message uses the monitor's name, not its id, and prints the threshold with four
        // decimals.
        EXPECT_EQ(e["message"], "Monitor 'm' fired: value inf exceeded threshold 10.0000");
    }
}

TEST_F(MonitorRuns, WritingStatementsAreNeverRun) {
    const std::string before = listing();
    // With gte 0, any row count the statement returned would fire, so silence shows that it was
    // not run.
    monitor("delete", "DELETE FROM events", "gte", 0);
    monitor("copy", "COPY events TO '" + (data_ / "out.csv").string() + "'", "gte", 0);
    // Fires only if both rows of events are still there, and shows that refused statements do not
    // stop the other monitors.
    monitor("ok", "SELECT count(*) FROM events", "gte", 2);
    EXPECT_EQ(fired(value("run_monitors")), std::set<std::string>{"ok"});
    EXPECT_EQ(listing(), before);
}

TEST_F(MonitorRuns, NamesDifferingByABlankGiveTwoAlerts) {
    // The blank becomes an underscore in the alert id, so both monitors share the prefix
    // al_daily_orders_ and only the rest of the id can tell them apart.
    monitor("daily orders", "SELECT 5", "gt", 1);
    monitor("daily_orders", "SELECT 5", "gt", 1);
    const Json events = value("run_monitors");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0]["alert_id"], events[1]["alert_id"]);
    for (const auto& e : events) EXPECT_TRUE(e["alert_id"].get<std::string>().starts_with("al_daily_orders_"));
    // Both alerts must also be stored; with equal ids one would have been lost or refused.
    EXPECT_EQ(value("list_alert_events").size(), 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM monitor_specs WHERE last_fired_at IS NOT NULL"), 2);
}

TEST_F(MonitorRuns, SlowQueryTimesOutWhileSpecsStayReadable) {
    testsupport::ScopedEnv timeout("KORVUDB_QUERY_TIMEOUT_MS", "3000");
    // The join has 10^12 pairs, far more than three seconds allow. Its sum would be above 0, so
    // the monitor would fire if the query ever finished.
    monitor("slow", "SELECT sum(a.range * b.range) FROM range(1000000) a, range(1000000) b", "gt", 0);
    monitor("fast", "SELECT 2", "gt", 1);
    // Captured by reference in the callback, so the test must not return before the run has
    // finished. The checks ahead of finished.get() are EXPECTs, which do not leave the function.
    std::promise<CommandOutcome> done;
    dispatcher_->invoke(CommandCall{"run_monitors", Json::object(), false, "main",
                                    [&done](CommandOutcome o) { done.set_value(std::move(o)); }});
    auto finished = done.get_future();
    // The run holds no knowledge-base slot across its queries: the listing
    // answers while the slow query still waits for its time-out.
    EXPECT_EQ(value("list_monitor_specs").size(), 2u);
    // A wait of zero only polls: the run must still be pending after the listing has answered, or
    // the listing would prove nothing.
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    const CommandOutcome run = finished.get();
    ASSERT_TRUE(run.ok) << run.text;
    // A timed-out query gives no alert and does not fail the run, so the fast monitor still
    // reports.
    EXPECT_EQ(fired(Json::parse(run.text)), std::set<std::string>{"fast"});
}

TEST_F(MonitorRuns, AlertListingAndAcknowledgement) {
    monitor("m1", "SELECT 3", "gt", 1);
    const std::string id = value("run_monitors")[0]["alert_id"];
    // A second run gives a second alert for the same monitor; an unacknowledged one does not
    // suppress it.
    value("run_monitors");
    // A limit of 0 really means none and -1 means no limit, unlike the workspace fact listing,
    // which raises both to 1.
    EXPECT_EQ(value("list_alert_events", {{"limit", 0}}).size(), 0u);
    EXPECT_EQ(value("list_alert_events", {{"limit", -1}}).size(), 2u);
    EXPECT_EQ(value("acknowledge_alert", {{"alertId", id}}), nullptr);
    // Acknowledged alerts are hidden unless they are asked for; the row itself stays.
    EXPECT_EQ(value("list_alert_events", {{"monitorId", "m1"}}).size(), 1u);
    EXPECT_EQ(value("list_alert_events", {{"monitorId", "m1"}, {"includeAcknowledged", true}}).size(), 2u);
    // Toggled off, the monitor's query is not run at all.
    value("toggle_monitor", {{"monitorId", "m1"}, {"enabled", false}});
    EXPECT_EQ(value("run_monitors"), Json::array());
    value("delete_monitor_spec", {{"monitorId", "m1"}});
    EXPECT_EQ(value("list_monitor_specs"), Json::array());
    // Deleting a monitor keeps its alert history.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM alert_events"), 2);
}

TEST_F(MonitorRuns, UpsertKeepsCreationAndFiringTimes) {
    monitor("m1", "SELECT 3", "gt", 1);
    value("run_monitors");
    // Reuses the id with almost every other field changed, so whatever survives was kept by the
    // upsert itself.
    const Json again = value("upsert_monitor_spec", {{"monitorId", "m1"},
                                                     {"name", "n2"},
                                                     {"datasetId", ""},
                                                     {"querySql", "SELECT 4"},
                                                     {"condition", "lt"},
                                                     {"threshold", 7},
                                                     {"windowHours", 2},
                                                     {"enabled", false}});
    EXPECT_EQ(again["name"], "n2");
    // An empty dataset id is stored as an empty string and not turned into null.
    EXPECT_EQ(again["dataset_id"], "");
    EXPECT_EQ(again["enabled"], 0);
    EXPECT_EQ(again["window_hours"], 2);
    // Sent as the integer 7 but returned as a floating-point number.
    EXPECT_TRUE(again["threshold"].is_number_float());
    // The firing time comes from the run before the update; replacing the spec must not erase it.
    EXPECT_FALSE(again["last_fired_at"].is_null());
    EXPECT_EQ(value("list_monitor_specs", {{"datasetId", ""}}).size(), 1u);
    // A fractional windowHours is refused, not rounded, and the error names the argument at fault.
    EXPECT_TRUE(error("upsert_monitor_spec", {{"monitorId", "m"}, {"name", "n"}, {"querySql", "s"},
                                              {"condition", "gt"}, {"threshold", 1}, {"windowHours", 1.5}})
                    .starts_with("invalid args `windowHours` for command `upsert_monitor_spec`"));
}

using BeforeTheKnowledgeBase = testsupport::CommandFixture;

// This fixture is used without calling open_kb, so the commands find no knowledge base.
TEST_F(BeforeTheKnowledgeBase, EveryCommandSaysSo) {
    const Json sink = {{"profileId", "p"}, {"name", "n"}, {"landingPrefix", "a"}, {"curatedPrefix", "b"}};
    // Each call carries complete arguments, so that an argument error cannot take the place of the
    // message under test.
    const std::pair<std::string, Json> calls[] = {
        {"upsert_monitor_spec",
         {{"monitorId", "m"}, {"name", "n"}, {"querySql", "SELECT 1"}, {"condition", "gt"}, {"threshold", 0}}},
        {"list_monitor_specs", Json::object()},
        {"delete_monitor_spec", {{"monitorId", "m"}}},
        {"toggle_monitor", {{"monitorId", "m"}, {"enabled", true}}},
        {"run_monitors", Json::object()},
        {"list_alert_events", Json::object()},
        {"acknowledge_alert", {{"alertId", "a"}}},
        {"dispatch_dataops_alert_webhooks", {{"input", {{"urls", {"********"}}, {"title", "t"}, {"body", "b"}}}}},
        {"upsert_sink_profile", {{"profile", sink}}},
        {"list_sink_profiles", Json::object()},
        {"get_default_sink_profile", Json::object()},
        {"resolve_materialization_pointer", {{"request", {{"layer", "raw"}, {"relativePath", "x"}}}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "Knowledge base not initialized") << name;
}

}  // namespace
}  // namespace korvu
