// Unified proposals: queued once per request and kind with revision 1 in one
// transaction, listed by filters, decided once.
#include <fmt/format.h>

#include "app/memory/agents/proposals.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using testing::bytes;
using testing::kLimit;

// Builds a complete input in which the before, proposed and preview JSON all differ, so a mix-up
// between those columns shows when a revision is read back. source_tool is left unset on purpose:
// the first test expects it to come back absent.
UnifiedProposalEnqueue proposal(std::string request_id, std::string kind = "dashboard", std::int64_t priority = 50) {
    UnifiedProposalEnqueue p;
    p.request_id = std::move(request_id);
    p.kind = std::move(kind);
    p.title = "Title";
    p.risk_tier = "medium";
    p.priority = priority;
    p.owner = "ann";
    p.before_json = R"({"b":1})";
    p.proposed_json = R"({"p":1})";
    p.after_preview_json = R"({"a":1})";
    p.critic_reasons_json = "[]";
    p.cost_preview_json = "{}";
    return p;
}

// Shares one enqueue step between the tests. Where a refusal is the expected result, the tests
// call enqueue_unified_proposal directly, because the helper counts any error as a test failure.
class Proposals : public testing::KbTest {
protected:
    // A failed enqueue is reported without stopping the test, and the caller gets a default row,
    // so later checks on ids or status may fail as a consequence of the first message.
    UnifiedProposalRow enqueue(const UnifiedProposalEnqueue& p) {
        auto r = enqueue_unified_proposal(*kb, p);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : UnifiedProposalRow{};
    }
};

TEST_F(Proposals, EnqueueStoresProposalWithFirstRevisionOncePerRequestAndKind) {
    auto first = enqueue(proposal("req1"));
    EXPECT_EQ(first.status, "pending");
    EXPECT_EQ(first.title, "Title");
    EXPECT_EQ(first.owner, std::optional<std::string>("ann"));
    EXPECT_FALSE(first.source_tool);
    auto rev = get_latest_unified_proposal_revision(*kb, first.proposal_id);
    // Two layers are checked before the dereferences below: the read itself succeeded, and it
    // found a revision.
    ASSERT_TRUE(rev && *rev);
    EXPECT_EQ((*rev)->revision_index, 1);
    EXPECT_EQ((*rev)->before_json, R"({"b":1})");
    EXPECT_EQ((*rev)->proposed_json, R"({"p":1})");
    EXPECT_EQ((*rev)->after_preview_json, R"({"a":1})");

    // Same request id and kind, but another title, priority and payload. The stored row has to
    // win: the title stays "Title", the priority stays 50 rather than 99, and the new payload adds
    // no second revision.
    auto again = proposal("req1");
    again.title = "Other";
    again.priority = 99;
    again.proposed_json = R"({"p":2})";
    auto second = enqueue(again);
    EXPECT_EQ(second.proposal_id, first.proposal_id);
    EXPECT_EQ(second.title, "Title");
    EXPECT_EQ(second.priority, 50);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_proposal_revisions"), 1);

    // The kind is part of the key, so "req1" with another kind becomes a proposal of its own.
    auto other_kind = enqueue(proposal("req1", "pipeline_patch"));
    EXPECT_NE(other_kind.proposal_id, first.proposal_id);

    // A decided proposal is returned as decided.
    ASSERT_TRUE(set_unified_proposal_status(*kb, first.proposal_id, "approved", std::string("bob"), {}, {}));
    // Queueing the same pair again must not reopen a decision, so the status comes back as
    // "approved" and not as "pending".
    EXPECT_EQ(enqueue(proposal("req1")).status, "approved");
}

TEST_F(Proposals, EnqueueGuardsRunFirstAndAFailureLeavesNothing) {
    auto big = proposal("req1");
    // One byte past the limit. The message below fixes the numbers: kLimit is 262144, so this
    // payload measures 262145 bytes.
    big.proposed_json = bytes(kLimit + 1);
    auto r = enqueue_unified_proposal(*kb, big);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("'unified_proposals.proposed_json' payload is 262145 bytes"), std::string::npos);

    // The limit is inclusive: a payload of exactly kLimit bytes is stored, and this leaves the one
    // proposal that the last count expects.
    big.proposed_json = bytes(kLimit);
    auto stored = enqueue(big);
    big.proposed_json = bytes(kLimit + 1);  // refused even though the pair exists
    EXPECT_FALSE(enqueue_unified_proposal(*kb, big));

    // The revision insert fails inside the transaction: no proposal stays.
    exec("CREATE TRIGGER no_revisions BEFORE INSERT ON unified_proposal_revisions "
         "BEGIN SELECT RAISE(ABORT, 'revision refused'); END");
    auto failed = enqueue_unified_proposal(*kb, proposal("req2"));
    ASSERT_FALSE(failed);
    // The trigger's own text has to appear in the error, which proves that the revision insert
    // failed and not a check made before the transaction.
    EXPECT_NE(failed.error().message().find("revision refused"), std::string::npos);
    // The proposal and its revision share one transaction, so a failed revision insert also takes
    // back the "req2" proposal. Without that, a proposal with no first revision would remain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_proposals WHERE request_id = 'req2'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_proposals"), 1);
    (void)stored;
}

TEST_F(Proposals, DecisionOnlyFromPending) {
    auto p = enqueue(proposal("req1"));
    // The arguments after the status are the decider, the rejection category and the rejection
    // text, in that order. Each is read back separately further down.
    auto rejected = set_unified_proposal_status(*kb, p.proposal_id, "rejected", std::string("bob"),
                                                std::string("scope"), std::string("too broad"));
    ASSERT_TRUE(rejected) << rejected.error().message();
    EXPECT_EQ(rejected->status, "rejected");
    EXPECT_EQ(rejected->decided_by, std::optional<std::string>("bob"));
    EXPECT_EQ(rejected->rejection_reason_text, std::optional<std::string>("too broad"));

    // A second decision, of any kind, fails and changes nothing.
    for (const char* status : {"approved", "pending", "rejected"}) {
        auto again = set_unified_proposal_status(*kb, p.proposal_id, status, std::string("eve"), {}, {});
        ASSERT_FALSE(again) << status;
        // The message names the stored status, not the requested one, so it says "rejected" for
        // all three attempts. Asking for "rejected" again is an error too, not a silent success.
        EXPECT_EQ(again.error().message(), fmt::format("unified proposal {} is already decided (rejected)", p.proposal_id));
    }
    // Read again from the store, because a refused call must neither put "eve" in as decider nor
    // clear the category through its empty arguments.
    auto stored = get_unified_proposal(*kb, p.proposal_id);
    EXPECT_EQ((*stored)->status, "rejected");
    EXPECT_EQ((*stored)->decided_by, std::optional<std::string>("bob"));
    EXPECT_EQ((*stored)->rejection_category, std::optional<std::string>("scope"));

    struct Case {
        std::int64_t id;
        const char* status;
        const char* error;
    };
    auto q = enqueue(proposal("req2"));
    // Status names are matched exactly, so "approve" and "Approved" are both invalid. The last
    // case has a valid status and an id that no row has, so it gets past the status check and
    // reports the missing row instead.
    for (const auto& c : {Case{q.proposal_id, "approve", "invalid unified proposal status"},
                          Case{q.proposal_id, "Approved", "invalid unified proposal status"},
                          Case{9999, "approved", "unified proposal missing after status update"}}) {
        auto r = set_unified_proposal_status(*kb, c.id, c.status, {}, {}, {});
        ASSERT_FALSE(r) << c.status;
        EXPECT_EQ(r.error().message(), c.error);
    }
    // The two invalid statuses were aimed at this proposal, and it must still be open for a
    // decision.
    EXPECT_EQ((*get_unified_proposal(*kb, q.proposal_id))->status, "pending");
}

TEST_F(Proposals, ListFiltersExactlyOrdersByPriorityAndClampsLimit) {
    // Priorities are queued as 10, 90, 50, so neither insertion order nor its reverse matches the
    // expected 90, 50, 10.
    auto low = enqueue(proposal("r1", "dashboard", 10));
    auto high = enqueue(proposal("r2", "dashboard", 90));
    auto mid = proposal("r3", "rule", 50);
    // An owner that is present but empty, to tell filtering by the empty owner apart from giving
    // no owner filter.
    mid.owner = std::string("");
    mid.risk_tier = "high";
    auto mid_row = enqueue(mid);
    ASSERT_TRUE(set_unified_proposal_status(*kb, low.proposal_id, "approved", {}, {}, {}));

    // Returns only the ids, in list order, so one comparison checks both what a filter lets
    // through and how the rows are sorted. An argument of {} means that filter is not applied.
    auto ids = [&](std::optional<std::string> status, std::optional<std::string> kind,
                   std::optional<std::string> risk, std::optional<std::string> owner, std::int64_t limit) {
        auto rows = list_unified_proposals(*kb, status, kind, risk, owner, limit);
        EXPECT_TRUE(rows) << rows.error().message();
        std::vector<std::int64_t> out;
        for (const auto& r : *rows) out.push_back(r.proposal_id);
        return out;
    };
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(ids({}, {}, {}, {}, 200), (V{high.proposal_id, mid_row.proposal_id, low.proposal_id}));
    EXPECT_EQ(ids("pending", {}, {}, {}, 200), (V{high.proposal_id, mid_row.proposal_id}));
    EXPECT_EQ(ids({}, "dashboard", {}, {}, 200), (V{high.proposal_id, low.proposal_id}));
    EXPECT_EQ(ids({}, {}, "high", {}, 200), (V{mid_row.proposal_id}));
    EXPECT_EQ(ids({}, {}, {}, "", 200), (V{mid_row.proposal_id}));  // the empty owner is a filter too
    // The status filter is case-sensitive, and an unknown value gives an empty list rather than an
    // error.
    EXPECT_EQ(ids("Pending", {}, {}, {}, 200), V{});
    // Zero and negative limits are raised to 1, so they return one row, not none and not all.
    EXPECT_EQ(ids({}, {}, {}, {}, 0).size(), 1u);
    EXPECT_EQ(ids({}, {}, {}, {}, -5).size(), 1u);

    // Queued in one second at one priority: the later one first, every time.
    auto first = enqueue(proposal("r4", "tie", 70));
    auto second = enqueue(proposal("r5", "tie", 70));
    // With priority and creation time made equal, only the final tie-break can decide the order.
    // Without this update the clock might separate the two rows and hide a missing tie-break.
    exec(fmt::format("UPDATE unified_proposals SET created_at = '2026-01-01 00:00:00' WHERE proposal_id IN ({}, {})",
                     first.proposal_id, second.proposal_id));
    EXPECT_EQ(ids({}, "tie", {}, {}, 200), (V{second.proposal_id, first.proposal_id}));

    // Counts i from 0 to 1004, which adds 1005 rows with distinct request ids. With the five
    // queued above that makes 1010, enough to show that a limit of 5000 is cut to 1000.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1004) "
         "INSERT INTO unified_proposals (request_id, kind, title) SELECT 'bulk' || i, 'k', 't' FROM n");
    EXPECT_EQ(ids({}, {}, {}, {}, 5000).size(), 1000u);
}

TEST_F(Proposals, LatestRevisionIsTheHighestIndex) {
    auto p = enqueue(proposal("req1"));
    // Index 3 is inserted before index 2, so a lookup that took the last inserted row would return
    // "two" and fail.
    exec(fmt::format("INSERT INTO unified_proposal_revisions (proposal_id, revision_index, proposed_json) VALUES ({}, 3, 'three'), ({}, 2, 'two')",
                     p.proposal_id, p.proposal_id));
    auto rev = get_latest_unified_proposal_revision(*kb, p.proposal_id);
    ASSERT_TRUE(rev && *rev);
    EXPECT_EQ((*rev)->revision_index, 3);
    EXPECT_EQ((*rev)->proposed_json, "three");
    // Direct SQL is needed here, because enqueueing always stores a first revision along with the
    // proposal.
    exec("INSERT INTO unified_proposals (request_id, kind, title) VALUES ('bare', 'k', 't')");
    auto none = get_latest_unified_proposal_revision(*kb, count("SELECT proposal_id FROM unified_proposals WHERE request_id = 'bare'"));
    // A proposal without revisions is a successful read with an empty result, not an error.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace korvu
