// Dashboard proposals through the in-process dispatcher on a temporary
// knowledge base, and the approval into dashboards and layout snapshots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/memory/analytics/analytics.hpp"
#include "app/memory/analytics/layout_snapshots.hpp"
#include "app/governance/dashboard_approval.hpp"
#include "app/memory/agents/proposals.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/outcome/outcome_tools.hpp"
#include "common/digest.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

using ::testing::HasSubstr;

// One table with one numeric column is enough for the drafter to produce a single widget over
// sales.
const std::string kSchema = R"({"tables":[{"name":"sales","columns":[{"name":"amount","data_type":"DOUBLE"}]}]})";

// Tests here enter at two points: enqueue() runs the whole command, which drafts, queues and
// approves, while queue_spec() puts any text into the queue and leaves the approval to the test.
class DashboardProposalTest : public testsupport::CommandFixture {
protected:
    void SetUp() override {
        open_kb();
        // The request id is a hash of the drafted text, so a draft that varied with the time would
        // look like a new proposal. A fixed clock keeps repeated runs of one goal comparable.
        outcome::pin_draft_clock(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));
    }
    // The pin is set through a free function, not held by the fixture, so it has to be released
    // for the tests that follow.
    void TearDown() override { outcome::pin_draft_clock(std::nullopt); }

    Json enqueue(const std::string& goal, const std::string& schema = kSchema) {
        return value("enqueue_auto_dashboard_proposal", Json{{"goal", goal}, {"schemaJson", schema}});
    }
    // A pending dashboard proposal whose revision 1 proposes `proposed`.
    UnifiedProposalRevisionRow queue_spec(const std::string& request_id, const std::string& proposed) {
        // Goes around the drafter and its check, so a test can queue text that the command would
        // refuse. Nothing approves the row, and it stays pending.
        UnifiedProposalEnqueue in;
        in.request_id = request_id;
        in.kind = "dashboard_spec";
        in.title = "t";
        in.risk_tier = "medium";
        in.priority = 1;
        in.before_json = "{}";
        in.proposed_json = proposed;
        in.after_preview_json = "{}";
        in.critic_reasons_json = "[]";
        in.cost_preview_json = "{}";
        auto row = enqueue_unified_proposal(*kb_, in);
        EXPECT_TRUE(row) << row.error().message();
        auto rev = get_latest_unified_proposal_revision(*kb_, row->proposal_id);
        // ASSERT macros need a function that returns void, so the checks in this helper are
        // EXPECTs.
        EXPECT_TRUE(rev && *rev);
        return **rev;
    }
    // Reads the stored row instead of an answer, so a refused approval that still changed the
    // status would be noticed.
    std::string status_of(std::int64_t proposal_id) {
        return scalar<std::string>("SELECT status FROM unified_proposals WHERE proposal_id = " +
                                   std::to_string(proposal_id));
    }
};

// The base document is valid, and its widget deliberately has no chart type: normalising adds one,
// which the size case further down relies on. Keys in extra_root are added at the top level or
// replace version and widgets.
std::string spec_with(const Json& extra_root) {
    Json doc = Json{{"version", 2}, {"widgets", Json::array({Json{{"id", "w"}, {"sql", "SELECT 1"}, {"title", "T"}}})}};
    for (auto& [k, v] : extra_root.items()) doc[k] = v;
    return to_json_text(doc);
}

TEST_F(DashboardProposalTest, ApprovesAtOnceAndStoresDashboardSnapshotAndFact) {
    const Json p = enqueue("Revenue by month");
    std::vector<std::string> keys;
    for (auto& [k, v] : p.items()) keys.push_back(k);
    // Comparing vectors fixes the order of the keys in the answer as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"proposalId", "requestId", "kind", "title", "riskTier", "priority", "owner",
                                              "sourceTool", "sourceRunId", "status", "criticReasonsJson",
                                              "costPreviewJson", "rejectionCategory", "rejectionReasonText",
                                              "decidedBy", "createdAt", "updatedAt"}));
    // The answer already shows the decision, so it must be built from the proposal as it stands
    // after the approval, not as it was queued.
    EXPECT_EQ(p["status"], "approved");
    EXPECT_EQ(p["decidedBy"], "ui.dashboard.auto");
    EXPECT_EQ(p["kind"], "dashboard_spec");
    EXPECT_EQ(p["title"], "Auto-dashboard: Revenue by month");
    EXPECT_EQ(p["riskTier"], "medium");
    EXPECT_EQ(p["priority"], 80);
    EXPECT_EQ(p["owner"], "dashboard.ui");
    EXPECT_EQ(p["sourceTool"], "enqueue_auto_dashboard_proposal");
    EXPECT_TRUE(p["sourceRunId"].is_null());
    EXPECT_EQ(p["criticReasonsJson"], "[]");
    EXPECT_EQ(p["costPreviewJson"], "{}");
    const std::int64_t id = p["proposalId"];

    auto rev = get_latest_unified_proposal_revision(*kb_, id);
    ASSERT_TRUE(rev && *rev);
    const std::string spec = (*rev)->proposed_json;
    // One hash ties the records together: its first 16 hex digits end the request id, and the full
    // digest is kept as the snapshot's spec hash and in its recipe.
    const std::string hash = sha256_hex(spec);
    EXPECT_EQ(p["requestId"], "dashboard-auto-ui:" + hash.substr(0, 16));
    EXPECT_EQ((*rev)->revision_index, 1);
    EXPECT_EQ((*rev)->before_json, R"({"source":"ui.auto"})");
    EXPECT_EQ((*rev)->after_preview_json, R"({"widgetCount":1,"source":"enqueue_auto_dashboard_proposal"})");
    EXPECT_THAT(spec, HasSubstr(R"("widgets":[{"id":"draft_widget_1","sql":"SELECT * FROM `sales` LIMIT 100",)"
                                R"("title":"Revenue by month — sample","chartType":"bar"}])"));

    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboards"), 1);
    EXPECT_EQ(scalar<std::string>("SELECT name FROM dashboards"), "Revenue by month");
    EXPECT_EQ(scalar<std::string>("SELECT description FROM dashboards"),
              "Deterministic scaffold from dashboard.draft (Phase 4).");
    // The draft already names a chart type, so normalising leaves it as it is and the dashboard
    // holds the revision's text byte for byte.
    EXPECT_EQ(scalar<std::string>("SELECT configuration FROM dashboards"), spec);
    const std::int64_t dashboard_id = scalar("SELECT id FROM dashboards");

    const std::string snapshot_id = scalar<std::string>("SELECT snapshot_id FROM layout_snapshots");
    auto snap = lookup_layout_snapshot(*kb_, snapshot_id);
    ASSERT_TRUE(snap && *snap);
    EXPECT_TRUE(std::regex_match(snapshot_id, std::regex("snap_[0-9a-f]{32}")));
    EXPECT_EQ((*snap)->spec_hash, hash);
    EXPECT_EQ((*snap)->configuration, spec);
    EXPECT_EQ((*snap)->recipe_json, fmt::format(R"({{"proposalId":{},"revisionIndex":1,"specHash":"{}","widgetCount":1}})",
                                                id, hash));
    EXPECT_EQ((*snap)->proposal_id, id);
    EXPECT_EQ((*snap)->dashboard_id, dashboard_id);
    // Identifiers compare exactly.
    auto upper = lookup_layout_snapshot(*kb_, "SNAP_" + snapshot_id.substr(5));
    // An unknown id is no failure: the lookup succeeds and the optional inside it is empty, hence
    // the two separate checks.
    ASSERT_TRUE(upper);
    EXPECT_FALSE(*upper);

    auto ws = get_active_workspace_id(*kb_);
    ASSERT_TRUE(ws) << ws.error().message();
    auto facts = list_workspace_memory_facts(*kb_, *ws, 50);
    ASSERT_TRUE(facts);
    ASSERT_EQ(facts->size(), 1u);
    const auto& fact = facts->front();
    EXPECT_EQ(fact.scope, "outcome_artifacts");
    // The key joins the proposal and snapshot ids, so a later approval with another snapshot gets
    // a key of its own.
    EXPECT_EQ(fact.key, fmt::format("dashboard_spec:{}:{}", id, snapshot_id));
    EXPECT_EQ(fact.value_text, "approved_dashboard_layout_snapshot");
    EXPECT_EQ(fact.decided_by, "ui.dashboard.auto");
    EXPECT_EQ(fact.evidence_json,
              fmt::format(R"({{"proposalId":{},"dashboardId":{},"snapshotId":"{}","decidedBy":"ui.dashboard.auto","auto":true}})",
                          id, dashboard_id, snapshot_id));
    EXPECT_FALSE(fact.expires_at.has_value());
}

TEST_F(DashboardProposalTest, TitleIsCutByCharacters) {
    struct Case {
        std::string goal;
        std::string title;
    };
    // Each é takes two bytes in UTF-8. Cutting 100 of them at 80 characters keeps 160 bytes,
    // whereas a cut at 80 bytes would leave only 40.
    std::string e100, e80;
    for (int i = 0; i < 100; ++i) e100 += "é";
    for (int i = 0; i < 80; ++i) e80 += "é";
    // The limit of 80 applies to the goal alone, not to the prefix before it. Spaces around the
    // goal are kept.
    const std::vector<Case> cases = {
        {"", "Auto-dashboard: "},
        {std::string(81, 'a'), "Auto-dashboard: " + std::string(80, 'a')},
        {"  padded  ", "Auto-dashboard:   padded  "},
        {e100, "Auto-dashboard: " + e80},
    };
    for (const auto& c : cases) EXPECT_EQ(enqueue(c.goal)["title"], c.title);
}

TEST_F(DashboardProposalTest, SecondRunFindsTheApprovedProposalAndAddsNothing) {
    const Json first = enqueue("Same goal");
    ::testing::internal::CaptureStderr();
    // The same goal and schema give the same text and so the same request id, which finds the
    // existing proposal. That one is no longer pending, so the approval is refused, but the
    // command still succeeds and only logs the refusal.
    const Json second = enqueue("Same goal");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(second["proposalId"], first["proposalId"]);
    EXPECT_EQ(second["status"], "approved");
    EXPECT_THAT(err, HasSubstr(fmt::format("[dashboard-auto] auto-approve failed for proposal {}: "
                                           "proposal_not_pending_or_missing; left in queue for manual approval\n",
                                           first["proposalId"].get<std::int64_t>())));
    // All four tables are counted because an approval writes to each of them, and a repeated run
    // must not add to any.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_proposals"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboards"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM layout_snapshots"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_memory_facts"), 1);
}

TEST_F(DashboardProposalTest, MissingRevisionLeavesTheQueuedProposal) {
    // A revision that vanishes as it is written: the queue answers the
    // proposal, the revision read finds nothing.
    exec("CREATE TRIGGER drop_revision AFTER INSERT ON unified_proposal_revisions BEGIN "
         "DELETE FROM unified_proposal_revisions WHERE proposal_id = NEW.proposal_id; END");
    ::testing::internal::CaptureStderr();
    const Json p = enqueue("Lost revision");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Approval works on a revision, so without one the command stops after queueing. It still
    // answers normally and leaves a note on stderr.
    EXPECT_EQ(p["status"], "pending");
    EXPECT_THAT(err, HasSubstr(fmt::format("[dashboard-auto] proposal {} created but revision not found; user can "
                                           "approve from Agents\n",
                                           p["proposalId"].get<std::int64_t>())));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboards"), 0);
}

TEST_F(DashboardProposalTest, RunAfterAFailedApprovalApprovesThePendingProposal) {
    const Json first = enqueue("Retry me");
    const std::int64_t id = first["proposalId"];
    // Put the proposal back to pending as if the first approval had failed.
    exec("DELETE FROM layout_snapshots");
    exec("DELETE FROM dashboards");
    // Both columns are reset, so the proposal looks as if nobody had decided it. The memory fact
    // of the first approval is not cleared, and so facts are not counted below.
    exec("UPDATE unified_proposals SET status = 'pending', decided_by = NULL");
    // The request id finds the old proposal again, as in the test of a second run, but this time
    // it is pending and the approval goes through.
    const Json again = enqueue("Retry me");
    EXPECT_EQ(again["proposalId"], id);
    EXPECT_EQ(again["status"], "approved");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM layout_snapshots"), 1);
}

TEST_F(DashboardProposalTest, CommandRefusals) {
    EXPECT_EQ(error("enqueue_auto_dashboard_proposal", Json{{"goal", "g"}, {"schemaJson", "{}"}}),
              "schema_json has no tables array");
    EXPECT_EQ(error("enqueue_auto_dashboard_proposal", Json{{"goal", "g"}, {"schemaJson", R"({"tables":[]})"}}),
              "schema_json tables array is empty");
    // The drafter's document goes through the check: a table name too long
    // for a widget's SQL is refused with the check's own code.
    const std::string huge = to_json_text(Json{{"tables", Json::array({Json{{"name", std::string(200000, 'x')}}})}});
    EXPECT_EQ(error("enqueue_auto_dashboard_proposal", Json{{"goal", "g"}, {"schemaJson", huge}}),
              "widget_0_sql_too_long");
    EXPECT_THAT(error("enqueue_auto_dashboard_proposal", Json{{"goal", "g"}}), HasSubstr("schemaJson"));
    // Holds for all the refusals above: each comes before anything is queued.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_proposals"), 0);
}

TEST_F(DashboardProposalTest, WithoutWorkspaceTheApprovalStandsWithoutFact) {
    exec("DELETE FROM workspaces");
    // Makes sure that deleting the rows really leaves no active workspace; otherwise the missing
    // fact below would prove nothing.
    ASSERT_FALSE(get_active_workspace_id(*kb_));
    const Json p = enqueue("No workspace");
    EXPECT_EQ(p["status"], "approved");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM layout_snapshots"), 1);
    // The fact needs a workspace to belong to, but failing to write it must not undo the approval
    // or its snapshot.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_memory_facts"), 0);
}

TEST_F(DashboardProposalTest, DashboardNameAndDescriptionFromMeta) {
    struct Case {
        Json root_extra;
        std::string name;
        std::optional<std::string> description;
    };
    // A meta that is absent or no object, or a name that is no string, falls back to the fixed
    // name. The name is trimmed, the wide space U+3000 included, and a blank result falls back
    // too. The description is stored untrimmed.
    const std::vector<Case> cases = {
        {Json::object(), "Approved dashboard", std::nullopt},
        {Json{{"meta", "not an object"}}, "Approved dashboard", std::nullopt},
        {Json{{"meta", {{"name", 5}, {"description", 5}}}}, "Approved dashboard", std::nullopt},
        {Json{{"meta", {{"name", " \u3000\t "}, {"description", ""}}}}, "Approved dashboard", ""},
        {Json{{"meta", {{"name", "  Sales board \n"}, {"description", "  kept as is "}}}}, "Sales board",
         "  kept as is "},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new request id for each case keeps the queue from answering with the proposal of an
        // earlier one.
        auto rev = queue_spec("meta-" + std::to_string(n++), spec_with(c.root_extra));
        auto approval = approve_layout_snapshot(*kb_, rev.proposal_id, rev, std::nullopt);
        ASSERT_TRUE(approval) << approval.error().message();
        // Dashboards from earlier cases stay in the table, so the row is read by the id that the
        // approval returned.
        auto row = (*kb_->connection())->query_one<DashboardRow>(
            "SELECT id, name, description, configuration, created_at FROM dashboards WHERE id = ?1",
            approval->dashboard_id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->name, c.name) << to_json_text(c.root_extra);
        EXPECT_EQ(row->description, c.description) << to_json_text(c.root_extra);
        EXPECT_EQ(approval->proposal.status, "approved");
        // Approving without a name is allowed and leaves the decider empty instead of filling in a
        // default.
        EXPECT_FALSE(approval->proposal.decided_by.has_value());
    }
}

TEST_F(DashboardProposalTest, WidgetCountIsZeroWithoutAWidgetsArray) {
    // Only the length of the array matters, as the entries here are plain numbers and not widgets.
    // Any other shape counts as zero, even a root that is an array.
    EXPECT_EQ(dashboard_widget_count(Json::parse(R"({"widgets":[1,2,3]})")), 3u);
    EXPECT_EQ(dashboard_widget_count(Json::parse(R"({"version":2})")), 0u);
    EXPECT_EQ(dashboard_widget_count(Json::parse(R"({"widgets":{"a":1}})")), 0u);
    EXPECT_EQ(dashboard_widget_count(Json::parse(R"({"widgets":"w"})")), 0u);
    EXPECT_EQ(dashboard_widget_count(Json::parse("[1]")), 0u);
}

TEST_F(DashboardProposalTest, RefusedSpecificationLeavesTheProposalPending) {
    struct Case {
        std::string proposed;
        std::string error;
    };
    // Stored within the limit, but normalising adds the default chart kind
    // and takes the text over it.
    const std::size_t base = spec_with(Json{{"meta", {{"blob", ""}}}}).size();
    // Padding brings the text to 262,140 bytes, 4 below the limit, so it can be queued.
    // Normalising adds 18 bytes, the length of ,"chartType":"bar" with its comma, which gives the
    // 262,158 in the expected error.
    const std::string near_limit = spec_with(Json{{"meta", {{"blob", std::string(262140 - base, 'b')}}}});
    // The cases fail at different points: the version check, the JSON parser and the size limit
    // when the dashboard is stored.
    const std::vector<Case> cases = {
        {R"({"version":3,"widgets":[]})", "unsupported_version:3"},
        {"not json", ""},
        {near_limit, "KB metadata contract violation: 'dashboards.configuration' payload is 262158 bytes (limit 262144 bytes)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto rev = queue_spec("bad-" + std::to_string(n++), c.proposed);
        auto approval = approve_layout_snapshot(*kb_, rev.proposal_id, rev, std::string("someone"));
        ASSERT_FALSE(approval);
        if (!c.error.empty()) EXPECT_THAT(approval.error().message(), HasSubstr(c.error));
        else EXPECT_THAT(approval.error().message(), HasSubstr("invalid_json:"));
        // Matters most for the oversized case, which fails as late as the dashboard's own limit:
        // the approval must not be recorded when the dashboard cannot be.
        EXPECT_EQ(status_of(rev.proposal_id), "pending");
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboards"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM layout_snapshots"), 0);
}

TEST_F(DashboardProposalTest, DecidedOrMissingProposalsAreNotApproved) {
    auto rev = queue_spec("rejected", spec_with(Json::object()));
    // There is no WHERE because the queued proposal is the only row.
    exec("UPDATE unified_proposals SET status = 'rejected'");
    auto approval = approve_layout_snapshot(*kb_, rev.proposal_id, rev, std::nullopt);
    ASSERT_FALSE(approval);
    EXPECT_EQ(approval.error().message(), "proposal_not_pending_or_missing");
    EXPECT_EQ(status_of(rev.proposal_id), "rejected");
    // An id that does not exist gets the same message as a decided proposal, so a caller cannot
    // tell the two apart by it.
    auto missing = approve_layout_snapshot(*kb_, 987654, rev, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "proposal_not_pending_or_missing");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboards"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM layout_snapshots"), 0);
}

TEST_F(DashboardProposalTest, ConcurrentApprovalsOfOneProposalHaveOneWinner) {
    // All threads approve with this one revision, read while the proposal was pending. It cannot
    // tell them who came first, so the decision has to rest on the stored status.
    auto rev = queue_spec("race", spec_with(Json::object()));
    constexpr int kThreads = 8;
    std::atomic<int> wins{0}, refusals{0}, others{0};
    // Threads wait on this flag until all have been started; without it the first could finish
    // before the last exists, and the calls would hardly overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            auto r = approve_layout_snapshot(*kb_, rev.proposal_id, rev, "approver-" + std::to_string(i));
            // Losers must get the ordinary refusal. Any other error, such as one from a busy
            // database, is counted in others and fails the test.
            if (r) ++wins;
            else if (r.error().message() == "proposal_not_pending_or_missing") ++refusals;
            else ++others;
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
    // With 8 threads that is 7 refusals beside the single win.
    EXPECT_EQ(refusals.load(), kThreads - 1);
    EXPECT_EQ(others.load(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboards"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM layout_snapshots"), 1);
}

TEST(LayoutSnapshotIds, AlwaysSnapAnd32HexDigits) {
    const std::regex form("snap_[0-9a-f]{32}");
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string id = new_layout_snapshot_id();
        // The prefix snap_ has 5 characters, and 5 plus 32 digits make 37.
        ASSERT_EQ(id.size(), 37u);
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a full 500 means that no id came up twice.
    EXPECT_EQ(seen.size(), 500u);
}

// Unlike the fixture above it never calls open_kb(), so commands run without a knowledge base.
class NoKnowledgeBaseTest : public testsupport::CommandFixture {};

TEST_F(NoKnowledgeBaseTest, CommandNeedsTheKnowledgeBase) {
    // Goal and schema are valid, so the missing knowledge base is the only reason left for the
    // error.
    EXPECT_EQ(error("enqueue_auto_dashboard_proposal", Json{{"goal", "g"}, {"schemaJson", kSchema}}),
              "Knowledge base not initialized");
}

}  // namespace
}  // namespace korvu
