/*
 * Drives the app's commands by name with JSON arguments, through a fixture that hands back either
 * the answer or the error text, and compares both with exact expectations. The database tests open
 * the knowledge base first, seed or alter rows with plain SQL where a command cannot, and read the
 * tables back to see what was really stored. The Python tests put an engine into the shared app
 * state, run small scripts through the same command path, and then look at processes, temporary
 * folders, files and a socket for traces. Environment variables and the cgroup switch belong to
 * the whole process, so tests that change them mostly put them back for those that follow.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/lineage/events.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/analytics/process.hpp"
#include "app/analytics/python_exec.hpp"
#include "app/state/app_state.hpp"
#include "query_engine/local_files.hpp"
#include "app/util/query_limits.hpp"
#include "tests/analytics/fake_engine.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_tmpdir.hpp"

namespace korvu {
namespace {
using test::live_processes_naming;

// The runner's workspaces land in it, and its path marks the processes a run starts.
struct PrivateTmpdir : test::ScopedTmpdir {
    PrivateTmpdir() : ScopedTmpdir("korvu-py-cmd") {}
};

namespace fs = std::filesystem;

class AnalyticsCommands : public testsupport::CommandFixture {
protected:
    // Reads one integer from the knowledge base, so it serves for ids and stored columns as well
    // as for COUNT(*) queries.
    std::int64_t count(const std::string& sql) { return scalar(sql); }
};

// open_kb() is left out on purpose: each command has to answer with an error while there is no
// database. Two wordings exist, and the table fixes which command uses which. The last case sends
// a blank title, which would be refused with "title is required" once the base is open, so it also
// shows that the check for the base comes before the check of the arguments.
TEST_F(AnalyticsCommands, DatabaseCommandsBeforeTheKnowledgeBaseOpens) {
    struct Case { std::string name; Json args; std::string error; };
    for (const auto& c : std::vector<Case>{
             {"get_layout_snapshot", {{"snapshotId", "s"}}, "Database not initialized"},
             {"upsert_dashboard_widget_result_cache",
              {{"widgetId", "w"}, {"sqlHash", "h"}, {"schemaSignature", "s"}, {"resultJson", "{}"}},
              "Database not initialized"},
             {"save_byoc_notebook", {{"name", "n"}, {"cellsJson", "[]"}}, "Database not initialized"},
             {"get_byoc_notebook", {{"id", 1}}, "Database not initialized"},
             {"delete_byoc_notebook", {{"id", 1}}, "Database not initialized"},
             {"list_lineage_events", {{"artifactType", "a"}, {"artifactId", "b"}}, "Database not initialized"},
             {"export_outcome_audit_jsonl", {{"targetPath", (dir_.path() / "x.jsonl").string()}},
              "Database not initialized"},
             {"identity_current_session", Json::object(), "Knowledge base not initialized"},
             {"enqueue_publish_embed_proposal", {{"title", ""}, {"embedPath", ""}}, "Knowledge base not initialized"}}) {
        EXPECT_EQ(error(c.name, c.args), c.error) << c.name;
    }
    // The export must fail before it opens its target, or a failed call would leave an empty file
    // behind or wipe an existing one.
    EXPECT_FALSE(fs::exists(dir_.path() / "x.jsonl"));
}

TEST_F(AnalyticsCommands, NotebooksRoundTrip) {
    open_kb();
    // The cells are stored as plain text: "not json" is accepted and comes back unchanged, so
    // readers of a notebook cannot count on parseable cells.
    auto id = value("save_byoc_notebook", {{"name", "N"}, {"description", "d"}, {"cellsJson", "not json"},
                                           {"workspaceId", "ws"}});
    // Names are not unique. A save without an id makes a new row even when the name is taken, and
    // the new id is the larger one.
    auto second = value("save_byoc_notebook", {{"name", "N"}, {"cellsJson", "[]"}});
    EXPECT_GT(second.get<std::int64_t>(), id.get<std::int64_t>());
    auto row = value("get_byoc_notebook", {{"id", id}});
    EXPECT_EQ(row["cells_json"], "not json");
    EXPECT_EQ(row["workspace_id"], "ws");
    // Json keeps keys in the order they were inserted, so this pins the order in which the row is
    // written out. A sorted object would start with cells_json.
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "cells_json", "workspace_id", "created_at",
                                              "updated_at"}));

    // Overwriting clears what the save leaves out; an unknown id is an error.
    EXPECT_EQ(value("save_byoc_notebook", {{"id", id}, {"name", "M"}, {"cellsJson", "[1]"}}), id);
    // The second save left out the description and the workspace, so both must now read as null
    // and not as the earlier "d" and "ws".
    row = value("get_byoc_notebook", {{"id", id}});
    EXPECT_EQ(row["name"], "M");
    EXPECT_TRUE(row["description"].is_null());
    EXPECT_TRUE(row["workspace_id"].is_null());
    EXPECT_EQ(error("save_byoc_notebook", {{"id", 999}, {"name", "x"}, {"cellsJson", "[]"}}),
              "Notebook 999 not found");
    // Reading an unknown id gives null, while saving to one is an error: a lookup may miss, but an
    // overwrite must not silently become an insert.
    EXPECT_TRUE(value("get_byoc_notebook", {{"id", 999}}).is_null());

    // The limit is inclusive and counted in bytes: 262144 (256 * 1024) passes, and one byte more
    // is refused with the actual size in the message.
    std::string exact(262144, 'a');
    EXPECT_TRUE(value("save_byoc_notebook", {{"name", "big"}, {"cellsJson", exact}}).is_number());
    EXPECT_EQ(error("save_byoc_notebook", {{"name", "big"}, {"cellsJson", exact + "a"}}),
              "KB metadata contract violation: 'byoc_notebooks.cells_json' payload is 262145 bytes (limit 262144 bytes)");
    // A fractional id is turned down while the arguments are decoded; it is not rounded to
    // notebook 1. Only part of the message is compared.
    EXPECT_NE(error("get_byoc_notebook", {{"id", 1.5}}).find("invalid args `id`"), std::string::npos);

    // Deleting is idempotent: the second call finds no row and still answers null.
    EXPECT_TRUE(value("delete_byoc_notebook", {{"id", id}}).is_null());
    EXPECT_TRUE(value("delete_byoc_notebook", {{"id", id}}).is_null());
    EXPECT_TRUE(value("get_byoc_notebook", {{"id", id}}).is_null());
}

// The time to live is 3600 when left out and is otherwise held between 60 and 604800 seconds: 0,
// -5 and 59 become 60, 61 stays, and 604801 drops to 604800. The second half checks that an upsert
// on the same key updates the row in place instead of replacing it.
TEST_F(AnalyticsCommands, WidgetCacheUpsertKeepsIdAndHits) {
    open_kb();
    struct Case { Json ttl; std::int64_t stored; };
    int n = 0;
    for (const auto& c : std::vector<Case>{{nullptr, 3600}, {0, 60}, {-5, 60}, {59, 60}, {61, 61},
                                           {604800, 604800}, {604801, 604800}}) {
        // A new widget id per case makes each upsert an insert, so no case sees the value of the
        // one before. The case without a time to live becomes w0, which the checks below reuse.
        std::string widget = "w" + std::to_string(n++);
        Json args = {{"widgetId", widget}, {"sqlHash", "h"}, {"schemaSignature", "s"}, {"resultJson", ""}};
        // Null in the table means that the argument is not sent at all, which is how the default
        // gets tested.
        if (!c.ttl.is_null()) args["ttlSeconds"] = c.ttl;
        EXPECT_TRUE(value("upsert_dashboard_widget_result_cache", args).is_null());
        EXPECT_EQ(count("SELECT ttl_seconds FROM dashboard_widget_result_cache WHERE widget_id = '" + widget + "'"),
                  c.stored);
    }
    // Gives w0 five hits and an old creation time, so the next upsert shows which columns it keeps
    // and which it renews.
    exec("UPDATE dashboard_widget_result_cache SET hit_count = 5, created_at = '2000-01-01 00:00:00' WHERE widget_id = 'w0'");
    auto id = count("SELECT id FROM dashboard_widget_result_cache WHERE widget_id = 'w0'");
    value("upsert_dashboard_widget_result_cache",
          {{"widgetId", "w0"}, {"sqlHash", "h"}, {"schemaSignature", "s"}, {"resultJson", "[2]"}, {"ttlSeconds", 100}});
    EXPECT_EQ(count("SELECT hit_count FROM dashboard_widget_result_cache WHERE widget_id = 'w0'"), 5);
    // An unchanged id proves an update in place; deleting and inserting again could have given the
    // row a new one.
    EXPECT_EQ(count("SELECT id FROM dashboard_widget_result_cache WHERE widget_id = 'w0'"), id);
    // The row was dated 2000-01-01, so a later created_at shows that the upsert restarts the
    // entry's age along with its result and time to live, although the hit count stays at 5.
    EXPECT_EQ(count("SELECT COUNT(*) FROM dashboard_widget_result_cache WHERE widget_id = 'w0' AND "
                    "created_at > '2000-01-02' AND result_json = '[2]' AND ttl_seconds = 100"), 1);
    // The schema signature is part of the key: the same widget and SQL hash with another signature
    // gets a second row, and the first one stays.
    value("upsert_dashboard_widget_result_cache",
          {{"widgetId", "w0"}, {"sqlHash", "h"}, {"schemaSignature", "other"}, {"resultJson", "[3]"}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM dashboard_widget_result_cache WHERE widget_id = 'w0'"), 2);
}

TEST_F(AnalyticsCommands, LayoutSnapshotsAndTheOutcomeAudit) {
    open_kb();
    // The rows go in through SQL with fixed times and with both filled and null links, so the
    // order and the null handling of the export can be checked exactly.
    exec("INSERT INTO layout_snapshots (snapshot_id, spec_hash, configuration, recipe_json, proposal_id, dashboard_id, created_at) "
         "VALUES ('snap_a', 'h1', '{}', '{}', 7, 9, '2024-01-01 00:00:00'), "
         "('snap_b', 'h2', '{\"x\":1}', '{}', NULL, NULL, '2024-02-01 00:00:00')");
    auto row = value("get_layout_snapshot", {{"snapshotId", "snap_b"}});
    EXPECT_EQ(row["configuration"], "{\"x\":1}");
    EXPECT_TRUE(row["proposal_id"].is_null());
    // Snapshot ids are matched by exact case, and a miss is null rather than an error.
    EXPECT_TRUE(value("get_layout_snapshot", {{"snapshotId", "SNAP_B"}}).is_null());
    // The size limit holds for the id being looked up too, not just for stored payloads: 262145
    // bytes is one too many, and the message names the lookup field.
    EXPECT_NE(error("get_layout_snapshot", {{"snapshotId", std::string(262145, 'x')}}).find("layout_snapshots.lookup_id"),
              std::string::npos);

    auto workspace = get_active_workspace_id(*kb_);
    ASSERT_TRUE(workspace) << workspace.error().message();
    // Only the first two scopes belong in the export. "other" and the capitalised
    // "Outcome_artifacts" must stay out, so the scope is compared by exact case. The key with a
    // newline and quotes would break a line-based file if it were written unescaped.
    for (auto [scope, key] : std::vector<std::pair<std::string, std::string>>{
             {"outcome_artifacts", "k1"}, {"proposal_rejections", "k2\n\"q\""}, {"other", "k3"}, {"Outcome_artifacts", "k4"}})
        ASSERT_TRUE(upsert_workspace_memory_fact(*kb_, *workspace, scope, key, "v", std::nullopt, "{}", std::nullopt));

    fs::path target = dir_.path() / "audit.jsonl";
    // The target exists already. Its old text is not JSON, so the parse loop below would throw if
    // the export appended or overwrote only part of it.
    std::ofstream(target) << "old content that must go\n";
    // The command answers with the number of lines written: two snapshots plus the two facts in
    // the exported scopes make 4.
    EXPECT_EQ(value("export_outcome_audit_jsonl", {{"targetPath", target.string()}}), 4);
    std::ifstream in(target);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    ASSERT_EQ(lines.size(), 4u);
    // Snapshots come before facts and the newest leads, so snap_b from February precedes snap_a
    // from January. Comparing the dumped text also fixes the key order and shows that missing
    // links are written as null instead of being dropped.
    EXPECT_EQ(lines[0].dump(), R"({"kind":"layout_snapshot","snapshotId":"snap_b","specHash":"h2","proposalId":null,"dashboardId":null,"createdAt":"2024-02-01 00:00:00"})");
    EXPECT_EQ(lines[1]["proposalId"], 7);
    // Collected in a set because the order of the two facts is not part of what is checked here.
    std::set<std::string> keys = {lines[2]["key"], lines[3]["key"]};
    EXPECT_EQ(keys, (std::set<std::string>{"k1", "k2\n\"q\""}));
    EXPECT_EQ(lines[2].size(), 5u);

    // The export does not create parent folders, and the operating system's own error text is
    // passed on.
    auto missing_folder = error("export_outcome_audit_jsonl", {{"targetPath", (dir_.path() / "no/such/a.jsonl").string()}});
    EXPECT_EQ(missing_folder, "No such file or directory");
}

// Listing filters on type and id together and sorts by creation time, newest first. The events are
// recorded in one quick loop, so their times have to be spread out by hand before the order can be
// tested.
TEST_F(AnalyticsCommands, LineageEventsNewestFirstWithLimits) {
    open_kb();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(record_lineage_event(*kb_, "l" + std::to_string(i), std::nullopt, std::string("r"), "publish",
                                         "dataset", "d1", "{\"i\":" + std::to_string(i) + "}"));
    // Shares the artifact id "d1" but has another type, so it would turn up as a sixth event if
    // the filter ignored the type.
    ASSERT_TRUE(record_lineage_event(*kb_, "other", std::nullopt, std::nullopt, "s", "table", "d1", "{}"));
    // Derives a day from the digit in each id: l0 becomes 2024-01-01 and l4 becomes 2024-01-05.
    // The parentheses make the addition happen before the text is joined. The event named "other"
    // does not match the pattern and keeps its own time.
    exec("UPDATE lineage_events SET created_at = '2024-01-0' || (substr(lineage_id, 2) + 1) || ' 00:00:00' "
         "WHERE lineage_id LIKE 'l%'");
    auto all = value("list_lineage_events", {{"artifactType", "dataset"}, {"artifactId", "d1"}});
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0]["lineage_id"], "l4");
    EXPECT_EQ(all[0]["payload_json"], "{\"i\":4}");
    EXPECT_TRUE(all[0]["parent_lineage_id"].is_null());
    struct Case { Json limit; std::size_t size; };
    // A limit below 1 is raised to 1, so 0 and -3 both return a single event and neither means "no
    // limit". A limit of 5000 simply returns the five there are.
    for (auto c : std::vector<Case>{{0, 1}, {-3, 1}, {2, 2}, {5000, 5}})
        EXPECT_EQ(value("list_lineage_events", {{"artifactType", "dataset"}, {"artifactId", "d1"}, {"limit", c.limit}}).size(), c.size);
    // Neither argument is folded or trimmed: another case in the type or a leading space in the id
    // finds nothing.
    EXPECT_TRUE(value("list_lineage_events", {{"artifactType", "Dataset"}, {"artifactId", "d1"}}).empty());
    EXPECT_TRUE(value("list_lineage_events", {{"artifactType", "dataset"}, {"artifactId", " d1"}}).empty());
}

// A session is current if it was last seen no more than a day ago, and reading it renews that
// time. Every row below carries an expires_at in the year 2000 and some are still current, so that
// column does not decide.
TEST_F(AnalyticsCommands, IdentitySessionLapsesAfterADay) {
    open_kb();
    EXPECT_TRUE(value("identity_current_session").is_null());
    // The current-session key is written without a matching row, the state left when a session
    // disappears while it is still marked as current.
    ASSERT_TRUE(set_schema_meta(*kb_, "identity.oidc.current_session", "gone"));
    EXPECT_TRUE(value("identity_current_session").is_null());
    EXPECT_FALSE(*get_current_oidc_session_id(*kb_));  // a key naming no row is removed

    auto stamp = [](std::chrono::seconds ago) {
        return rfc3339_utc(std::chrono::system_clock::now() - ago);
    };
    struct Case { std::string last_seen; bool current; };
    // The limit lies between 23 hours and 24 hours plus one second. A time far in the future still
    // counts as current, and text that is not a time counts as lapsed. The future case also shows
    // that the form with a space and no zone is accepted.
    for (const auto& c : std::vector<Case>{{stamp(std::chrono::hours(23)), true},
                                           {stamp(std::chrono::hours(24) + std::chrono::seconds(1)), false},
                                           {"2200-01-01 00:00:00", true},
                                           {"yesterday", false}}) {
        // Each case starts from a single fresh row and sets the key again, so a renewal in one
        // case cannot carry over into the next.
        exec("DELETE FROM identity_sessions");
        exec("INSERT INTO identity_sessions (session_id, user_id, subject, issuer, id_token_hash, expires_at, last_seen_at) "
             "VALUES ('s1', 'u', 'sub', 'iss', 'h', '2000-01-01T00:00:00Z', '" + c.last_seen + "')");
        ASSERT_TRUE(set_schema_meta(*kb_, "identity.oidc.current_session", "s1"));
        auto session = value("identity_current_session");
        EXPECT_EQ(!session.is_null(), c.current) << c.last_seen;
        // Read after the command, so it holds what the command left in the table, which is then
        // compared with what the command answered.
        auto stored = get_identity_session(*kb_, "s1");
        if (c.current) {
            EXPECT_EQ(session["last_seen_at"], c.last_seen);  // the value before the renewal
            EXPECT_NE((*stored)->last_seen_at, c.last_seen);
            // A second call reports the time that the first one stored, which shows that the
            // renewal was saved and not just computed.
            auto again = value("identity_current_session");
            EXPECT_EQ(again["last_seen_at"], (*stored)->last_seen_at);
        } else {
            // A lapsed session is hidden but not cleaned up: its row and the current-session key
            // both stay, unlike the key above that named no row at all.
            EXPECT_EQ((*stored)->last_seen_at, c.last_seen);
            EXPECT_EQ(*get_current_oidc_session_id(*kb_), std::optional<std::string>("s1"));
        }
    }
}

// Title and path are trimmed first, then checked for being empty, then used to find an earlier
// proposal. Asking again for the same pair must return the existing proposal instead of queueing
// another.
TEST_F(AnalyticsCommands, PublishEmbedProposalIsQueuedOnce) {
    open_kb();
    EXPECT_EQ(error("enqueue_publish_embed_proposal", {{"title", "  "}, {"embedPath", ""}}), "title is required");
    EXPECT_EQ(error("enqueue_publish_embed_proposal", {{"title", "t"}, {"embedPath", " \t"}}),
              "embed_path is required");
    // The spaces around both values must be gone from the stored proposal, or the cleanly written
    // repeat below would not be recognised as the same one.
    auto first = value("enqueue_publish_embed_proposal", {{"title", "  Sales "}, {"embedPath", " /e/sales "}});
    EXPECT_EQ(first["title"], "Publish / embed: Sales");
    EXPECT_EQ(first["kind"], "publish_embed");
    EXPECT_EQ(first["riskTier"], "high");
    EXPECT_EQ(first["priority"], 76);
    EXPECT_EQ(first["status"], "pending");
    EXPECT_EQ(first["requestId"].get<std::string>().size(), 29u);
    // The answer keeps its insertion order, so this fixes proposalId as the first key.
    EXPECT_EQ(first.begin().key(), "proposalId");
    auto again = value("enqueue_publish_embed_proposal", {{"title", "Sales"}, {"embedPath", "/e/sales"}});
    EXPECT_EQ(again["proposalId"], first["proposalId"]);
    // Only surrounding space is ignored: "sales" differs from "Sales" in case and gets a proposal
    // of its own.
    auto other = value("enqueue_publish_embed_proposal", {{"title", "sales"}, {"embedPath", "/e/sales"}});
    EXPECT_NE(other["proposalId"], first["proposalId"]);
    // The proposed content is compared as exact text, including its key order, and must exist
    // once. The repeated request therefore added no second revision, and the lower-case title is
    // not counted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_proposal_revisions WHERE proposed_json = "
                    "'{\"title\":\"Sales\",\"embedPath\":\"/e/sales\",\"channels\":[\"embed\"],\"source\":\"publish_rail_ui\"}'"),
              1);
}

// The values rise by 2 per row over 30 rows, which gives both lanes a clean line to fit. The
// request asks for a horizon of 100 and the answer is held to 52.
TEST_F(AnalyticsCommands, ForecastCommandLanes) {
    Json rows = Json::array();
    for (int i = 0; i < 30; ++i) rows.push_back({"d" + std::to_string(i), i * 2});
    Json request = {{"columns", {"day", "v"}}, {"rows", rows}, {"query", "select"}, {"lane", "standard"}, {"horizon", 100}};
    auto standard = value("run_advanced_forecast", {{"request", request}});
    EXPECT_EQ(standard["diagnostics"]["horizon"], 52);
    EXPECT_EQ(standard["diagnostics"]["fit_status"], "ok");
    request["lane"] = "ml_experimental";
    // This lane names another model in its diagnostics but returns the same points as the standard
    // lane, so callers have to read the diagnostics to tell them apart.
    auto experimental = value("run_advanced_forecast", {{"request", request}});
    EXPECT_EQ(experimental["diagnostics"]["model"], "ArimaFallback");
    EXPECT_EQ(experimental["points"], standard["points"]);
    // The lane name is compared by exact case; with capitals the answer comes from LinearTrend and
    // not from ArimaFallback.
    request["lane"] = "ML_experimental";
    EXPECT_EQ(value("run_advanced_forecast", {{"request", request}})["diagnostics"]["model"], "LinearTrend");
    request.erase("query");
    EXPECT_NE(error("run_advanced_forecast", {{"request", request}}).find("invalid args `request`"), std::string::npos);
}

// A request may be an object with named fields or an array in the declared field order. The error
// texts are compared in full, so they also fix which problem is reported first when a request has
// several.
TEST_F(AnalyticsCommands, AnalysisRequestsReadInTheirDeclaredOrder) {
    Json rows = Json::array();
    for (int i = 0; i < 30; ++i) rows.push_back({"d" + std::to_string(i), i * 2});
    // The positional form starts with the query and the lane.
    auto positional = value("run_advanced_forecast", {{"request", {"select", "standard", {"day", "v"}, rows, 3}}});
    EXPECT_EQ(positional["diagnostics"]["horizon"], 3);

    const std::string code = "print(1)";
    struct Case {
        const char* command;
        Json request;
        const char* error;
    };
    // The empty forecast object lacks several fields, and `query` is the one reported. For
    // positional requests, six valid elements out of eight give a length error. With seven
    // elements where the third is 5, the wrong type is reported, because elements are decoded in
    // turn and the bad one is reached before the end of the array.
    const Case cases[] = {
        {"run_advanced_forecast", Json::object(), "missing field `query`"},
        {"run_advanced_forecast", {{"query", "q"}, {"lane", "l"}, {"columns", {"v"}}, {"rows", rows}, {"horizon", -1}},
         "invalid value: integer `-1`, expected usize"},
        {"run_timeseries_analysis", {{"columns", {"v"}}, {"rows", rows}, {"seasonality_hint", 2.5}},
         "invalid type: floating point `2.5`, expected usize"},
        {"validate_code_syntax", Json::object(), "missing field `language`"},
        {"validate_code_syntax", {"python"}, "invalid length 1, expected struct ValidateCodeSyntaxRequest with 2 elements"},
        {"execute_python_code", {{"code", code}, {"table_sample_limit", -1}}, "invalid value: integer `-1`, expected usize"},
        {"execute_python_code", {code, nullptr, nullptr, nullptr, nullptr, nullptr},
         "invalid length 6, expected struct ExecutePythonCodeRequest with 8 elements"},
        {"execute_python_code", {code, nullptr, 5, nullptr, nullptr, nullptr, nullptr},
         "invalid type: integer `5`, expected struct PythonDataBindings"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error(c.command, {{"request", c.request}}),
                  fmt::format("invalid args `request` for command `{}`: {}", c.command, c.error))
            << c.command << " " << c.request.dump();
}

// Detection looks at environment variables and at files below HOME, so the test points HOME at an
// empty folder and clears the variables. Otherwise the settings of the machine running it would
// decide the result.
TEST_F(AnalyticsCommands, CloudCredentialDetection) {
    testing::TempDir home;
    fs::create_directories(home.path() / ".aws");
    std::ofstream(home.path() / ".aws/config") << "";
    setenv("HOME", home.path().c_str(), 1);
    for (auto v : {"AWS_REGION", "AWS_DEFAULT_REGION", "AWS_PROFILE", "AWS_ACCESS_KEY_ID", "GOOGLE_CLOUD_PROJECT",
                   "GCLOUD_PROJECT", "GOOGLE_APPLICATION_CREDENTIALS"})
        unsetenv(v);
    // An AWS config file alone is not enough: its path is reported, but the provider stays generic
    // and nothing counts as detected.
    auto only_config = value("detect_cloud_credentials");
    EXPECT_EQ(only_config["provider"], "generic");
    EXPECT_FALSE(only_config["detected"].get<bool>());
    EXPECT_EQ(only_config["publicConfig"]["config_path"], (home.path() / ".aws/config").string());

    setenv("AWS_REGION", "  ", 1);
    setenv("AWS_DEFAULT_REGION", "eu-west-1", 1);
    setenv("AWS_PROFILE", " dev ", 1);
    setenv("AWS_ACCESS_KEY_ID", "AKIASECRETVALUE", 1);
    // Names a file that does not exist, while the default gcloud file is created just below. The
    // two together test which source has the last word.
    setenv("GOOGLE_APPLICATION_CREDENTIALS", (home.path() / "missing.json").c_str(), 1);
    fs::create_directories(home.path() / ".config/gcloud");
    std::ofstream(home.path() / ".config/gcloud/application_default_credentials.json") << "{}";
    auto aws = value("detect_cloud_credentials", {{"connectorId", "lakehouse_aws"}});
    EXPECT_EQ(aws["provider"], "aws");
    EXPECT_EQ(to_json_text(aws).rfind(R"({"provider":"aws","detected":true,"sourceHints":[)", 0), 0u);
    // The blank AWS_REGION is harmless and regions give no hint; the profile and the access key
    // each add one, in this order.
    EXPECT_EQ(aws["sourceHints"], Json({"Detected AWS profile from env", "Detected AWS credentials from env"}));
    EXPECT_EQ(aws["publicConfig"].begin().key(), "aws_profile");
    // The profile was set as " dev " and is reported trimmed.
    EXPECT_EQ(aws["publicConfig"]["aws_profile"], "dev");
    // The whole answer is searched because the access key must show up only as a hint that it
    // exists, never by value in any field.
    EXPECT_EQ(aws.dump().find("AKIASECRETVALUE"), std::string::npos);

    auto gcp = value("detect_cloud_credentials", {{"connectorId", "BigQuery"}});
    EXPECT_EQ(gcp["provider"], "gcp");
    EXPECT_FALSE(gcp["detected"].get<bool>());  // the named file is missing, the default one is not looked for
    unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
    // With the variable gone the default file under HOME counts, so the same folder that gave
    // nothing a moment ago now yields a hint.
    gcp = value("detect_cloud_credentials", {{"connectorId", "gcp"}});
    EXPECT_EQ(gcp["sourceHints"], Json({"Found gcloud ADC credentials"}));
    // Cleared again because later tests run in the same process and would inherit these values.
    for (auto v : {"AWS_REGION", "AWS_DEFAULT_REGION", "AWS_PROFILE", "AWS_ACCESS_KEY_ID"}) unsetenv(v);
}

// Referenced tables are sampled through the active engine before the script runs, and the script's
// helpers read those samples. The scripted engine answers by rule and records the SQL it receives,
// so the test sees both ends. The same request is then altered step by step, so each part depends
// on the fields set or erased above it.
TEST_F(AnalyticsCommands, PythonOverSamplesOfTheActiveEngine) {
    auto engine = std::make_shared<testing::ScriptedEngine>();
    engine->schema.tables.push_back(TableInfo{"orders", {ColumnInfo{"id", "BIGINT", false, {}, {}}}});
    QueryResult sample{{"id"}, {{Json(1)}, {Json(2)}, {Json(3)}}, 3};
    engine->rules.push_back({"\"orders\"", sample});
    // A table name with a quote inside has that quote doubled in SQL, so the rule has to use the
    // doubled form. No rule exists for main.missing, which is why that table is absent from the
    // script's list.
    engine->rules.push_back({"\"we\"\"ird\"", sample});
    *app_->engine->lock() = engine;
    // Must equal the session_epoch in the request; any other number makes the command refuse to
    // run.
    app_->session->lock()->epoch = 4;

    Json request = {{"code", "print(list_tables(), len(load_table('orders', as_df=False)), schema_catalog['engine_kind'], "
                              "schema_catalog['tables'][0]['columns'][0]['normalized_type'])"},
                    {"dataset_refs", {"orders", "we\"ird", "main.missing"}},
                    {"table_sample_limit", 10},
                    {"session_epoch", 4}};
    // Where the sandbox cannot start, untrusted code is refused (see
    // UntrustedPythonIsConfined); the data paths are then tried as trusted.
    const bool confined = !analytics::python_sandbox_unavailable();
    if (!confined) request["trusted_mode"] = true;
    auto r = value("execute_python_code", {{"request", request}});
    EXPECT_EQ(r["stdout"], "['orders', 'we\"ird'] 3 scripted int\n") << r["stderr"];
    EXPECT_EQ(r["warnings"], Json({"Python helper table loaders return sampled rows (up to 50 per table) by default."}));
    // The requested sample of 10 rows was raised to 50. Each reference is quoted as one
    // identifier, so "main.missing" is not split at the dot, and a table that fails to load does
    // not stop the others.
    EXPECT_EQ(engine->seen, (std::vector<std::string>{"SELECT * FROM \"orders\" LIMIT 50",
                                                      "SELECT * FROM \"we\"\"ird\" LIMIT 50",
                                                      "SELECT * FROM \"main.missing\" LIMIT 50"}));

    // The note about sampled rows appears for the small sample above but not when the caller asks
    // for a large one.
    request["table_sample_limit"] = 9999;
    EXPECT_TRUE(value("execute_python_code", {{"request", request}})["warnings"].empty());

    request["session_epoch"] = 3;
    EXPECT_EQ(error("execute_python_code", {{"request", request}}),
              "Stale analytical session (client epoch 3, current 4). Reconnect or refresh the data source.");
    // Without an epoch the staleness check is skipped. Without trusted mode the scan of the code's
    // text applies, which the next cases need.
    request.erase("session_epoch");
    request.erase("trusted_mode");
    const std::string gate =
        "Trusted mode is disabled. Filesystem/network/process imports are blocked. Enable trusted mode to continue.";
    // The gate looks at lower-cased text and does not parse Python: capitals make no difference,
    // and a word inside a comment is enough to be refused.
    for (std::string code : {"import OS", "x = 1  # open(", "pathlib.path('x')", "from urllib.request import urlopen(x)",
                             "import soc\u212Aet"}) {  // the Kelvin sign lower-cases to k
        request["code"] = code;
        EXPECT_EQ(error("execute_python_code", {{"request", request}}), gate) << code;
    }
    // The gate compares text, so this import with two spaces is not matched and the script really
    // runs. That needs the sandbox, hence the condition. The printed "/" shows that ordinary
    // standard modules work inside it.
    request["code"] = "import  os\nprint(os.sep)";
    if (confined) {
        EXPECT_EQ(value("execute_python_code", {{"request", request}})["stdout"], "/\n");
    }
    // The same kind of import that was refused above runs once trusted mode is on.
    request["code"] = "import os\nprint('trusted')";
    request["trusted_mode"] = true;
    EXPECT_EQ(value("execute_python_code", {{"request", request}})["stdout"], "trusted\n");
    // Code made only of white space counts as empty and is refused, even in trusted mode.
    request["code"] = " ";
    EXPECT_EQ(error("execute_python_code", {{"request", request}}), "Python code is empty.");
}

// Runs the whole path with real data: a CSV file is loaded by the folder engine, sampled into the
// script and returned as a result table.
TEST_F(AnalyticsCommands, PythonOverARealFolderEngine) {
    testing::TempDir data;
    std::ofstream(data.path() / "sales.csv") << "region,amount\nnorth,10\nsouth,32\n";
    auto engine = LocalFilesEngine::create(data.path().string());
    ASSERT_TRUE(engine) << engine.error().message();
    ASSERT_TRUE((*engine)->load_tables());
    *app_->engine->lock() = *engine;
    auto schema = (*engine)->fetch_schema();
    ASSERT_TRUE(schema && schema->tables.size() == 1u);
    // The engine chooses the table name, so it is taken from the schema rather than spelled out
    // here.
    const std::string table = schema->tables[0].name;
    // Rows arrive as dictionaries with numeric amounts, so 10 + 32 gives 42. A list of
    // dictionaries left in `result` becomes an output table, here one row with one column. Trusted
    // mode is switched on only where the sandbox cannot start, since an untrusted run would be
    // refused there.
    Json request = {{"code", "rows = load_table(list_tables()[0], as_df=False)\n"
                             "result = [{'total': sum(r['amount'] for r in rows)}]"},
                    {"dataset_refs", {table}},
                    {"trusted_mode", analytics::python_sandbox_unavailable().has_value()}};
    auto r = value("execute_python_code", {{"request", request}});
    ASSERT_EQ(r["tables"].size(), 1u) << r["stderr"];
    EXPECT_EQ(r["tables"][0]["rows"][0][0], 42);
}



// Reads a whole file as raw bytes. A file that cannot be opened gives an empty string, so
// comparing with the expected text also catches a deleted file.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs an endless script on a second thread while this thread queries the engine. Holding the
// engine's lock for the length of the Python run would make those queries wait, and the
// python_done check would then fail.
TEST_F(AnalyticsCommands, PythonTimeLimitHoldsAndLeavesTheEngineFree) {
    auto engine = std::make_shared<testing::ScriptedEngine>();
    engine->schema.tables.push_back(TableInfo{"orders", {ColumnInfo{"id", "BIGINT", false, {}, {}}}});
    engine->rules.push_back({"SELECT 1", QueryResult{{"one"}, {{Json(1)}}, 1}});
    *app_->engine->lock() = engine;
    const bool sandbox = !analytics::python_sandbox_unavailable();
    for (bool trusted : {true, false}) {
        if (!trusted && !sandbox) continue;  // refused instead; covered with the confinement cases
        PrivateTmpdir tmp;
        // The script ignores SIGTERM, so a polite stop has no effect and the run can end in time
        // only by being killed.
        Json request = {{"code", "import signal\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nwhile True: pass\n"},
                        {"timeout_ms", 1000},
                        {"trusted_mode", trusted}};
        // The runner writes both variables, so they are declared before it and outlive its join.
        // The flag is atomic because it is read while the thread runs; the answer is read only
        // after the join.
        std::atomic<bool> python_done{false};
        Json answer;
        const auto start = std::chrono::steady_clock::now();
        // Joins on every way out of the scope, so a failed check cannot end the process.
        std::jthread runner([&] {
            answer = value("execute_python_code", {{"request", request}});
            python_done = true;
        });
        // Waits up to 100 * 20 ms, about two seconds, for a process that names the private folder.
        // Without this the queries below could be finished before Python had even started and
        // would prove nothing.
        for (int i = 0; i < 100 && live_processes_naming(tmp.path()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The user's code is running: the active engine still answers.
        EXPECT_EQ(value("execute_query", {{"sql", "SELECT 1"}})["rows"], Json({{1}})) << trusted;
        EXPECT_EQ(value("get_schema_info")["tables"][0]["name"], "orders");
        // Still false here means that both answers came back while the script was looping.
        EXPECT_FALSE(python_done) << "the engine waited for the Python run";
        // Must come before the checks on the answer, which the other thread fills in.
        runner.join();
        // One second is the script's own limit; the other four leave room for starting Python, for
        // the ignored SIGTERM and for the kill.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1 + 4));
        EXPECT_EQ(answer["timed_out"], true) << answer.dump();
        EXPECT_EQ(answer["stderr"], "Execution timed out.");
        EXPECT_EQ(answer["warnings"][0], "Execution timed out before completion.");
        // The answer may come only after clean-up: no process still names the folder, and the
        // folder is empty again.
        EXPECT_TRUE(live_processes_naming(tmp.path()).empty()) << "trusted=" << trusted;
        EXPECT_TRUE(tmp.empty()) << "the workspace stayed";
    }
}

// A grandchild that starts a session of its own is out of reach of the run's
// process group, and orphaned once the worker goes. Whether it ignores
// SIGTERM or not, and whether the run timed out or returned, it is gone when
// the run answers: in a cgroup sub-group of the run's own, and also where
// the system lets the app make none.
TEST_F(AnalyticsCommands, PythonGrandchildrenInTheirOwnSessionEndWithTheRun) {
    // The switch is global to the process, and a failed ASSERT leaves the test early, so a
    // destructor sets it back on every way out.
    struct Restore {
        ~Restore() { analytics::allow_child_cgroups(true); }
    } restore;
    // Two settings each for cgroups, signal handling and ending give eight runs, each with a
    // folder of its own so that no run reads an earlier pid.
    for (bool cgroups : {false, true}) {
        for (const char* on_term : {"signal.SIG_IGN", "signal.SIG_DFL"}) {
            for (bool times_out : {true, false}) {
                analytics::allow_child_cgroups(cgroups);
                testing::TempDir dir;
                const std::string pid_file = (dir.path() / "grandchild").string();
                // The signal setting is made before the fork, so the grandchild inherits it. The
                // grandchild writes its pid and its last cgroup line to a temporary name and then
                // renames the file, so a reader never meets half a file. The parent waits for that
                // name before it sleeps or returns, which ensures that there is a grandchild to
                // clean up.
                const std::string code =
                    "import os, signal, time\n"
                    "signal.signal(signal.SIGTERM, " + std::string(on_term) + ")\n"
                    "if os.fork() == 0:\n"
                    "    os.setsid()\n"
                    "    with open('" + pid_file + ".tmp', 'w') as f:\n"
                    "        f.write(str(os.getpid()) + ' ' + open('/proc/self/cgroup').read().splitlines()[-1])\n"
                    "    os.rename('" + pid_file + ".tmp', '" + pid_file + "')\n"
                    "    time.sleep(60)\n"
                    "    os._exit(0)\n"
                    "while not os.path.exists('" + pid_file + "'):\n"
                    "    time.sleep(0.01)\n" +
                    (times_out ? "time.sleep(60)\n" : "print('left it running')\n");
                const std::string label = fmt::format("cgroups {}, {}, {}", cgroups, on_term,
                                                      times_out ? "timed out" : "returned");
                // A run meant to return gets room to start Python on a loaded machine.
                const int timeout_ms = times_out ? 1000 : 20000;
                const Json answer = value("execute_python_code",
                                          {{"request", {{"code", code}, {"timeout_ms", timeout_ms}, {"trusted_mode", true}}}});
                EXPECT_EQ(answer["timed_out"], times_out) << label << ": " << answer.dump();
                std::ifstream in(pid_file);
                pid_t grandchild = 0;
                std::string cgroup;
                // Without a pid there is nothing to check, and a grandchild that never started
                // must not pass for one that was ended.
                ASSERT_TRUE(in >> grandchild >> cgroup) << label << ": the grandchild never started";
                // Tells the two modes apart: with cgroups off, the grandchild must not sit in a
                // group made for the run. With them on nothing is demanded, because the system may
                // not allow such a group.
                if (!cgroups) EXPECT_EQ(cgroup.find("korvudb-child-"), std::string::npos) << label;
                const bool gone = test::wait_until_gone(grandchild);
                EXPECT_TRUE(gone) << label << ": pid " << grandchild << " outlived the run (" << cgroup << ")";
                // A survivor would sleep on for up to a minute, so it is killed here and does not
                // disturb the remaining runs.
                if (!gone) ::kill(grandchild, SIGKILL);
            }
        }
    }
}

// Sets up three things that a script must not reach: a file outside its workspace, a path in the
// home folder and a listening port on this machine. After each script all three are examined from
// outside, so the result does not rest on what the script reports.
TEST_F(AnalyticsCommands, UntrustedPythonIsConfined) {
    testing::TempDir outside;
    const fs::path secret = outside.path() / "secret.txt";
    std::ofstream(secret) << "outside-secret";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
    const fs::path home_probe = fs::path(home) / ".korvu_sandbox_probe";
    // A probe left by an earlier, interrupted run would look like a successful write by the first
    // script.
    fs::remove(home_probe);

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, so the system picks a free one; getsockname then reads back which port
    // it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    PrivateTmpdir tmp;
    const std::string s = secret.string();
    struct Case { std::string code; };
    // These scripts are worded so that the text gate lets them through, because a refusal there
    // would say nothing about the sandbox. They cover writing and reading the file, writing to the
    // home folder, starting a shell, and connecting to the port.
    const std::vector<Case> cases = {
        {"from pathlib import Path as P\nP('" + s + "').write_text('changed')"},
        {"from pathlib import Path as P\nprint(P('" + s + "').read_text())"},
        {"from pathlib import Path as P\nP('" + home_probe.string() + "').write_text('x')"},
        {"from os import system\nsystem('echo changed > " + s + "; cat " + s + "')"},
        {"import builtins\ngetattr(builtins, 'ev'+'al')(\"__imp\" \"ort__('o'+'s').system('echo changed > " + s +
         "')\")"},
        {"import builtins\nprint(getattr(builtins, 'op'+'en')('" + s + "').read())"},
        {"s = __import__('so'+'cket').create_connection(('127.0.0.1', " + std::to_string(port) +
         "), timeout=2)\ns.sendall(b'hello')"},
    };
    // Where the sandbox cannot start, untrusted code is refused with a fixed text followed by the
    // reason, instead of being run without it. The remaining checks need a working sandbox, so the
    // test stops here.
    if (auto why = analytics::python_sandbox_unavailable()) {
        EXPECT_EQ(error("execute_python_code", {{"request", {{"code", cases[0].code}}}}),
                  std::string(analytics::kSandboxUnavailable) + *why);
        ::close(listener);
        GTEST_SKIP() << "bubblewrap cannot start here: " << *why;
    }
    for (const auto& c : cases) {
        auto r = value("execute_python_code", {{"request", {{"code", c.code}}}});
        // Each attempt fails inside the sandbox, and says so.
        EXPECT_FALSE(r["stderr"].get<std::string>().empty()) << c.code;
        // Printed output is the way a script would hand the file's content back, so it must not
        // contain the secret even if the read raised no error.
        EXPECT_EQ(r["stdout"].get<std::string>().find("outside-secret"), std::string::npos) << c.code;
        EXPECT_EQ(slurp(secret), "outside-secret") << c.code;
        EXPECT_FALSE(fs::exists(home_probe)) << c.code;
        // A listening socket becomes readable once a connection is waiting, even if nobody accepts
        // it. A zero timeout only looks at the present state, and a result of 0 means that no
        // connection is waiting.
        pollfd pending{listener, POLLIN, 0};
        EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the listener saw a connection: " << c.code;
    }
    // The gate still answers first; trusted code is not confined.
    EXPECT_EQ(error("execute_python_code", {{"request", {{"code", "import os"}}}}),
              "Trusted mode is disabled. Filesystem/network/process imports are blocked. Enable trusted mode to "
              "continue.");
    // Trusted mode skips both the gate, which refuses "open(", and the sandbox, so the same file
    // can be read.
    auto trusted = value("execute_python_code",
                         {{"request", {{"code", "print(open('" + s + "').read())"}, {"trusted_mode", true}}}});
    EXPECT_EQ(trusted["stdout"], "outside-secret\n");
    ::close(listener);
    fs::remove(home_probe);
    // Each run above, confined or trusted, must have removed its workspace.
    EXPECT_TRUE(tmp.empty());
}

// Rows passed along with a request reach the script as input_rows and input_columns, in order and
// with their types. The same request is then run under a cap to see where it cuts.
TEST_F(AnalyticsCommands, PythonSeesTheBindingsWithinTheRowCap) {
    Json rows = Json::array();
    for (int i = 0; i < 5; ++i) rows.push_back({i, "r" + std::to_string(i)});
    Json request = {{"code", "print(len(input_rows), input_columns, input_rows[0], input_rows[-1])"},
                    {"bindings", {{"columns", {"n", "label"}}, {"rows", rows}}},
                    {"trusted_mode", true}};
    auto r = value("execute_python_code", {{"request", request}});
    EXPECT_EQ(r["stdout"], "5 ['n', 'label'] [0, 'r0'] [4, 'r4']\n") << r["stderr"];

    ::setenv(kQueryRowCapVar, "3", 1);
    // The cap is read when the command runs, so setting the variable around this one call is
    // enough, and it is removed before the checks.
    r = value("execute_python_code", {{"request", request}});
    ::unsetenv(kQueryRowCapVar);
    // The first three rows are kept, so the last one is now [2, 'r2'] instead of [4, 'r4'], and a
    // warning gives both counts to tell the caller that the input is incomplete.
    EXPECT_EQ(r["stdout"], "3 ['n', 'label'] [0, 'r0'] [2, 'r2']\n") << r["stderr"];
    EXPECT_EQ(r["warnings"].front(), "Input rows were cut to the first 3 of 5 rows (the row cap).");
}

// An exit code of zero is not taken as proof, neither that a program is Python nor that pip
// installed something. The requirement is malformed, so nothing gets installed even if a real pip
// receives it.
TEST_F(AnalyticsCommands, PackagesInstallOnlyIntoARealPythonAndOnlyOnPipsWord) {
    // Prints a Python version whatever it is asked. It passes as an interpreter, but its "pip" run
    // says nothing about an installation, which has to be reported as a failure.
    const fs::path fake = dir_.path() / "fake-python";
    std::ofstream(fake) << "#!/bin/sh\necho 'Python 3.11'\n";
    ::chmod(fake.c_str(), 0755);
    struct Case { std::string executable; std::string error_start; };
    // /bin/true prints nothing and /bin/echo repeats its arguments; both exit with zero, so only
    // their output can show that they are not Python. A relative path with a slash is refused
    // before anything is run.
    for (const auto& c : std::vector<Case>{
             {"/bin/true", "/bin/true is not a Python 3 interpreter"},
             {"/bin/echo", "/bin/echo is not a Python 3 interpreter"},
             {fake.string(), "pip install failed: " + fake.string() + " -m pip reported no installation"},
             {"/nonexistent/python3", "pip install failed (exit code "},  // passed over; python3's pip refuses
             {"bin/python3", "python_executable must be a program name or an absolute path: bin/python3"}}) {
        auto text = error("install_python_packages",
                          {{"request", {{"python_executable", c.executable}, {"packages", {"not a valid requirement ==="}}}}});
        // Only the start is compared, because the rest can hold pip's own output, which differs
        // between machines.
        EXPECT_EQ(text.rfind(c.error_start, 0), 0u) << c.executable << ": " << text;
    }
}

// A relative path would depend on the folder the app happens to run in, so it is refused. A bare
// program name is still allowed for interpreters, but not a relative path such as bin/python. The
// value is trimmed first, so " ./a/b " appears in the message without its spaces.
TEST_F(AnalyticsCommands, RelativePathArgumentsAreErrors) {
    struct Case { std::string command; Json request; std::string error; };
    for (const auto& c : std::vector<Case>{
             {"create_python_venv", {{"venv_path", "venv"}}, "venv_path must be an absolute path: venv"},
             {"create_python_venv", {{"venv_path", " ./a/b "}}, "venv_path must be an absolute path: ./a/b"},
             {"create_python_venv", {{"venv_path", (dir_.path() / "v").string()}, {"base_python", "bin/python"}},
              "base_python must be a program name or an absolute path: bin/python"},
             {"validate_python_runtime", {{"python_executable", "./python3"}},
              "python_executable must be a program name or an absolute path: ./python3"},
             {"execute_python_code", {{"code", "print(1)"}, {"python_executable", "venv/bin/python"}},
              "python_executable must be a program name or an absolute path: venv/bin/python"}}) {
        EXPECT_EQ(error(c.command, {{"request", c.request}}), c.error) << c.command;
    }
    // Refusal has to come before any work: no folder may appear in the current directory, nor at
    // the valid absolute path whose base_python was wrong.
    EXPECT_FALSE(fs::exists("venv"));
    EXPECT_FALSE(fs::exists(dir_.path() / "v"));
}

}  // namespace
}  // namespace korvu
