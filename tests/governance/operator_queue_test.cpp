// Operator-plane sessions with their generated proposals, and the unified
// proposal queue's listing and revision, through the dispatcher.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Each test starts with an open knowledge base and no sessions or proposals, so the exact row
// counts below hold.
class OperatorQueue : public testsupport::CommandFixture {
protected:
    void SetUp() override { open_kb(); }

    std::string session() {
        return value("create_operator_plane_session", {{"intentText", "profile everything"}})["sessionId"];
    }
    // A null stubs value leaves the argument out, which exercises the command's own default;
    // passing false sends an explicit refusal of the stubs.
    Json refresh(const std::string& id, Json stubs = nullptr) {
        Json args = {{"sessionId", id}};
        if (!stubs.is_null()) args["includePhaseStubs"] = stubs;
        return value("refresh_operator_plane_proposals", args);
    }
    // Risk tier, cost preview and critic reasons are left out here, so tests see the defaults for
    // them. The result is the new proposal's id.
    std::int64_t enqueue(const std::string& request, std::int64_t priority, const std::string& owner) {
        return value("enqueue_unified_proposal", {{"input",
                                                   {{"requestId", request},
                                                    {"kind", "sql_patch"},
                                                    {"title", "t"},
                                                    {"priority", priority},
                                                    {"owner", owner},
                                                    {"beforeJson", "{}"},
                                                    {"proposedJson", "{}"},
                                                    {"afterPreviewJson", "{}"}}}})["proposalId"];
    }
    // Carries the required texts alone, so that a revision made with it shows what happens to
    // omitted optional fields.
    Json revise_args(std::int64_t id, const std::string& before) {
        return {{"input", {{"proposalId", id}, {"beforeJson", before}, {"proposedJson", "p"}, {"afterPreviewJson", "a"}}}};
    }
};

TEST_F(OperatorQueue, SessionTakesDefaultsAndGuardsItsTexts) {
    const Json s = value("create_operator_plane_session", {{"intentText", "i"}});
    // The id is the prefix "ops_" followed by 32 lower-case hex digits.
    EXPECT_TRUE(std::regex_match(s["sessionId"].get<std::string>(), std::regex("ops_[0-9a-f]{32}")));
    EXPECT_EQ(s["constraintsJson"], "{}");
    EXPECT_EQ(s["schemaSignature"], "");
    EXPECT_EQ(s["requireApproval"], 1);
    EXPECT_EQ(value("create_operator_plane_session", {{"intentText", "i"}, {"requireApproval", false}})["requireApproval"], 0);

    // The limit is inclusive: 262144 bytes are stored, one more is refused.
    const std::string fits(262'144, 'x'), over(262'145, 'x');
    value("create_operator_plane_session", {{"intentText", fits}});
    // The first row has two oversized texts, yet the intent text is the one named, so it is
    // checked before the constraints.
    const std::pair<Json, std::string> refused[] = {
        {{{"intentText", over}, {"constraintsJson", over}}, "operator_plane.intent_text"},
        {{{"intentText", "i"}, {"constraintsJson", over}}, "operator_plane.constraints_json"},
        {{{"intentText", "i"}, {"schemaSignature", over}}, "operator_plane.schema_signature"},
    };
    for (const auto& [args, label] : refused)
        EXPECT_EQ(error("create_operator_plane_session", args),
                  "KB metadata contract violation: '" + label + "' payload is 262145 bytes (limit 262144 bytes)");
    // Three sessions were accepted above: the one with defaults, the one without approval and the
    // one exactly at the limit. The refused calls left no row behind.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM operator_plane_sessions"), 3);
    // Constraints travel as JSON text. An object in their place fails as an invalid argument,
    // which is a different error from the size check.
    EXPECT_NE(error("create_operator_plane_session", {{"intentText", "i"}, {"constraintsJson", Json::object()}})
                  .find("invalid args `constraintsJson`"),
              std::string::npos);
}

TEST_F(OperatorQueue, RefreshReplacesPendingAndKeepsDecided) {
    const std::string id = session();
    // With an empty catalog and the stubs switched off, the one thing generated is a hint to
    // register datasets.
    const Json hint = refresh(id, false);
    ASSERT_EQ(hint.size(), 1u);
    EXPECT_EQ(hint[0]["title"], "Register datasets in Connect");
    EXPECT_EQ(hint[0]["payloadJson"], R"({"hint":"no_catalog_rows"})");
    EXPECT_EQ(hint[0]["evidenceJson"], "[]");

    // The empty name is deliberate: the title is then just its prefix, ending in a space, with no
    // fallback to the dataset id.
    value("upsert_catalog_dataset",
          {{"dataset", {{"datasetId", "d1"}, {"name", ""}, {"layer", "bronze"}, {"sinkUri", "s3://x"}, {"version", 1}}}});
    const Json first = refresh(id);
    // One dataset gives one profile proposal and the default adds four more behind it; the earlier
    // hint is gone because it was still pending.
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0]["title"], "Profile dataset metadata: ");
    EXPECT_EQ(first[4]["kind"], "finops_stub");

    // Statuses move in any direction; only the word is checked.
    const std::int64_t kept = first[1]["id"], back = first[2]["id"];
    for (const char* status : {"approved", "rejected", "approved"})
        EXPECT_TRUE(value("set_operator_plane_proposal_status", {{"proposalId", kept}, {"approvalStatus", status}}).is_null());
    value("set_operator_plane_proposal_status", {{"proposalId", back}, {"approvalStatus", "rejected"}});
    value("set_operator_plane_proposal_status", {{"proposalId", back}, {"approvalStatus", "pending"}});
    // The status word must match exactly: no case folding, no trimming and no empty value.
    for (const char* bad : {"Approved", " approved", ""})
        EXPECT_EQ(error("set_operator_plane_proposal_status", {{"proposalId", kept}, {"approvalStatus", bad}}),
                  "invalid approval_status");
    // An unknown proposal id is not an error for this command; it answers null just as for a known
    // one.
    EXPECT_TRUE(value("set_operator_plane_proposal_status", {{"proposalId", 9999}, {"approvalStatus", "approved"}}).is_null());

    const Json second = refresh(id);
    // The approved proposal survives and five fresh ones join it, so a decided proposal does not
    // stop a new one from being generated in its place.
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(second[0]["id"], kept);
    EXPECT_EQ(second[0]["approvalStatus"], "approved");
    // Ids beyond the last one of the first batch show that pending rows are replaced, not updated,
    // and that the ids of dropped rows are not handed out again.
    for (std::size_t i = 1; i < second.size(); ++i) EXPECT_GT(second[i]["id"].get<std::int64_t>(), first[4]["id"].get<std::int64_t>());
    EXPECT_EQ(value("list_operator_plane_proposals", {{"sessionId", id}}), second);
    EXPECT_EQ(value("list_operator_plane_proposals", {{"sessionId", "ops_none"}}), Json::array());
    // An unknown session is refused by the proposals' foreign key.
    error("refresh_operator_plane_proposals", {{"sessionId", "ops_none"}});
}

// The name alone fits the limit, so the catalog accepts it. The title prefix "Profile dataset
// metadata: " adds 26 bytes, and 262130 + 26 = 262156 is too much.
TEST_F(OperatorQueue, OversizedGeneratedProposalLeavesTheSessionAsItWas) {
    const std::string id = session();
    const Json before = refresh(id);
    value("upsert_catalog_dataset", {{"dataset",
                                      {{"datasetId", "wide"},
                                       {"name", std::string(262'130, 'n')},
                                       {"layer", "bronze"},
                                       {"sinkUri", "s3://x"},
                                       {"version", 1}}}});
    EXPECT_EQ(error("refresh_operator_plane_proposals", {{"sessionId", id}}),
              "KB metadata contract violation: 'operator_plane_proposals.title' payload is 262156 bytes (limit 262144 "
              "bytes)");
    // The failed refresh must not lose the old pending proposals: their removal and the new
    // inserts take effect together or not at all.
    EXPECT_EQ(value("list_operator_plane_proposals", {{"sessionId", id}}), before);
}

TEST_F(OperatorQueue, ListingFiltersAndClampsItsLimit) {
    // Gives priorities 0, 10 and 20; the last one belongs to ann, the other two to bob.
    for (int i = 0; i < 3; ++i) enqueue("r" + std::to_string(i), 10 * i, i == 2 ? "ann" : "bob");
    struct Case {
        Json filter;
        std::size_t rows;
    };
    // A null status means no filter, but an empty one is compared literally and matches nothing.
    // The snake-case key risk_tier is ignored, whereas riskTier "medium" matches the default tier
    // of all three rows. Limits below 1 are raised to 1, and a huge limit is accepted.
    const Case cases[] = {
        {nullptr, 3},
        {{{"status", nullptr}}, 3},
        {{{"status", ""}}, 0},
        {{{"status", "pending"}, {"owner", "ann"}}, 1},
        {{{"risk_tier", "none"}}, 3},
        {{{"riskTier", "medium"}}, 3},
        {{{"limit", 0}}, 1},
        {{{"limit", -5}}, 1},
        {{{"limit", 5000}}, 3},
    };
    for (const auto& c : cases) {
        const Json rows = value("list_unified_proposals", {{"filter", c.filter}});
        EXPECT_EQ(rows.size(), c.rows) << c.filter.dump();
    }
    // The highest priority comes first, although that proposal was queued last.
    EXPECT_EQ(value("list_unified_proposals")[0]["priority"], 20);
    // A fractional limit is refused, not rounded.
    error("list_unified_proposals", {{"filter", {{"limit", 2.5}}}});
}

TEST_F(OperatorQueue, RevisionReopensTheProposal) {
    const std::int64_t id = enqueue("r", 50, "ann");
    // Queuing the proposal already created revision 1, and the decision names that revision.
    value("decide_unified_proposal", {{"input", {{"proposalId", id}, {"status", "rejected"}, {"decidedBy", "ana"},
                                                 {"rejectionCategory", "scope"}, {"rejectionReasonText", "no"},
                                                 {"revisionIndex", 1}}}});
    // The texts are stored as given: "not json" passes, because size is checked here and syntax is
    // not.
    const Json revised = value("revise_unified_proposal",
                               {{"input", {{"proposalId", id}, {"beforeJson", "not json"}, {"proposedJson", "p"},
                                           {"afterPreviewJson", "a"}, {"criticReasonsJson", "[\"c\"]"}}}});
    EXPECT_EQ(revised["status"], "pending");
    EXPECT_TRUE(revised["decidedBy"].is_null());
    EXPECT_TRUE(revised["rejectionCategory"].is_null());
    EXPECT_TRUE(revised["rejectionReasonText"].is_null());
    EXPECT_EQ(revised["criticReasonsJson"], "[\"c\"]");
    EXPECT_EQ(revised["costPreviewJson"], "{}");
    // Critic reasons left out of a revision reset to an empty list; those of the previous revision
    // are not carried over. The text of exactly 262144 bytes passes.
    EXPECT_EQ(value("revise_unified_proposal", revise_args(id, std::string(262'144, 'x')))["criticReasonsJson"], "[]");

    const Json revisions = value("list_unified_proposal_revisions", {{"proposalId", id}});
    // One revision from queuing and two from revising, numbered from 1 in listing order without
    // gaps.
    ASSERT_EQ(revisions.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(revisions[i]["revisionIndex"], i + 1);
    EXPECT_EQ(revisions[1]["beforeJson"], "not json");
    EXPECT_EQ(value("list_unified_proposal_revisions", {{"proposalId", 777}}), Json::array());

    EXPECT_EQ(error("revise_unified_proposal", revise_args(id, std::string(262'145, 'x'))),
              "KB metadata contract violation: 'unified_proposals.revise.before_json' payload is 262145 bytes (limit "
              "262144 bytes)");
    error("revise_unified_proposal", revise_args(777, "{}"));
    // Neither the oversized revision nor the one for an unknown proposal added a row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_proposal_revisions"), 3);
}

}  // namespace
}  // namespace korvu
