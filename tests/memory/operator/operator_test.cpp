// Operator-plane proposals, their stub refresh, and the monitor listing.
#include <fmt/format.h>

#include "app/memory/operator/operator.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Tests here work on session s1, which SetUp inserts as the parent row of the proposals. A refresh
// drops the proposals that are still pending, writes a new set from the catalog and, if asked, the
// four stubs, and returns the session's whole list; proposals already decided stay in it.
class OperatorPlane : public testing::KbTest {
protected:
    void SetUp() override {
        KbTest::SetUp();
        // Without this row a refresh fails on a foreign key, as the unknown session in the last
        // test of this fixture shows.
        exec("INSERT INTO operator_plane_sessions (session_id, intent_text) VALUES ('s1', 'intent')");
    }
    std::vector<OperatorPlaneProposalRow> refresh(bool stubs) {
        auto r = refresh_operator_plane_stub_proposals(*kb, "s1", stubs);
        // An error is reported and turned into an empty list, so the size checks in the callers
        // stop the test before an index is used.
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::vector<OperatorPlaneProposalRow>{};
    }
};

TEST_F(OperatorPlane, EmptyCatalogGivesTheRegistrationHintAndStubsInOrder) {
    // The hint does not depend on the flag: with stubs off it is the only proposal for an empty
    // catalog.
    auto only_hint = refresh(false);
    ASSERT_EQ(only_hint.size(), 1u);
    EXPECT_EQ(only_hint[0].kind, "profile");
    EXPECT_EQ(only_hint[0].title, "Register datasets in Connect");
    EXPECT_EQ(only_hint[0].payload_json, R"({"hint":"no_catalog_rows"})");
    EXPECT_EQ(only_hint[0].evidence_json, "[]");
    EXPECT_EQ(only_hint[0].approval_status, "pending");

    // The hint from the first refresh is still pending and gets replaced. If it were kept, there
    // would be six proposals instead of five.
    auto all = refresh(true);
    ASSERT_EQ(all.size(), 5u);
    const char* kinds[] = {"profile", "dag_stub", "dq_stub", "semantic_stub", "finops_stub"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(all[i].kind, kinds[i]);
    EXPECT_EQ(all[1].title, "Pipeline topology proposal (stub)");
    // Payload and evidence are compared as whole texts, so key order and wording may not change
    // unnoticed.
    EXPECT_EQ(all[1].payload_json,
              R"({"nodes":[],"edges":[],"notes":"Acyclic DAG validation will run server-side before apply."})");
    EXPECT_EQ(all[1].evidence_json, R"([{"type":"control_plane_stub","kind":"dag_stub"}])");
    EXPECT_EQ(all[4].payload_json,
              R"({"estimatedCostUsd":null,"notes":"Cost proxy uses run-target metadata when configured."})");
}

TEST_F(OperatorPlane, ProfilesTheNewest200DatasetsAndKeepsDecidedProposals) {
    // Builds d1 to d250, each one second newer than the one before: i = 250 gives minute 4 and
    // second 10, so 00:04:10. With no equal times the expected order is unambiguous.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
         "INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, updated_at) "
         "SELECT 'd' || i, 'name' || i, 'bronze', 's3://x', printf('2024-01-01 00:%02d:%02d', i / 60, i % 60) FROM n");
    // A quote in the name of the newest dataset shows that the title keeps it plain while payload
    // and evidence escape it.
    exec("UPDATE catalog_datasets SET name = 'or\"ders' WHERE dataset_id = 'd250'");
    // This proposal is approved before the first refresh, so it is no longer pending and has to
    // survive both refreshes.
    ASSERT_TRUE(insert_operator_plane_proposal(*kb, "s1", "profile", "kept", "{}", "[]"));
    exec("UPDATE operator_plane_proposals SET approval_status = 'approved'");

    auto first = refresh(true);
    // The one kept proposal, 200 profiles out of 250 datasets and four stubs. The registration
    // hint is gone because the catalog has rows.
    ASSERT_EQ(first.size(), 1u + 200u + 4u);
    EXPECT_EQ(first[0].title, "kept");
    EXPECT_EQ(first[1].title, "Profile dataset metadata: or\"ders");  // newest first
    EXPECT_EQ(first[1].payload_json,
              R"({"action":"suggest_profile_job","datasetId":"d250","name":"or\"ders","layer":"bronze"})");
    EXPECT_EQ(first[1].evidence_json,
              R"([{"type":"catalog_dataset","datasetId":"d250","name":"or\"ders","layer":"bronze"}])");
    // Index 1 is d250, so index n is d(251 - n) and index 200 is d51. The datasets d50 and older
    // fall outside the cap.
    EXPECT_EQ(first[200].title, "Profile dataset metadata: name51");
    EXPECT_EQ(first[201].kind, "dag_stub");

    auto second = refresh(true);
    // An equal size shows that the pending set was replaced and not added to. The loop at the end
    // starts at 1 because index 0 is the approved proposal.
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second[0].id, first[0].id);
    EXPECT_GT(second[1].id, first.back().id);  // the pending set came back with new identifiers
    for (std::size_t i = 1; i < second.size(); ++i) EXPECT_EQ(second[i].payload_json, first[i].payload_json);
}

TEST_F(OperatorPlane, GuardsAndUnknownSession) {
    auto big = insert_operator_plane_proposal(*kb, "s1", "k", "t", std::string(testing::kLimit + 1, 'x'), "[]");
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message().find("'operator_plane_proposals.payload_json'"), std::string::npos);

    // A refresh for an unknown session fails because it has to write rows, while listing the same
    // session is a success with no rows.
    auto ghost = refresh_operator_plane_stub_proposals(*kb, "ghost", true);
    ASSERT_FALSE(ghost);
    EXPECT_NE(ghost.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);
    auto none = list_operator_plane_proposals(*kb, "ghost");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(MonitorSpecs, ListsNewestFirstWithOptionalDatasetFilter) {
    testing::TempDir dir;
    auto kb = KnowledgeBase::open(dir.path() / "knowledge.db");
    ASSERT_TRUE(kb);
    auto c = (*kb)->connection();
    // The update times follow neither the ids nor the order of insertion, so only a real sort by
    // time gives m2, m3, m1.
    ASSERT_TRUE((*c)->execute_batch(
        "INSERT INTO monitor_specs (monitor_id, name, dataset_id, query_sql, condition, threshold, enabled, updated_at) VALUES "
        "('m1', 'a', 'd1', 'q', 'gt', 1.5, 1, '2024-01-01T00:00:01Z'), "
        "('m2', 'b', NULL, 'q', 'gt', 2, 1, '2024-01-01T00:00:03Z'), "
        "('m3', 'c', 'd1', 'q', 'lt', 0, 0, '2024-01-01T00:00:02Z')"));
    // Drops the test's connection object before the listings run on the same store.
    c = {};
    // No value means no filter. m2 has a NULL dataset and so appears only in the unfiltered list.
    auto ids = [&](std::optional<std::string> dataset) {
        auto rows = list_monitor_specs(**kb, dataset);
        EXPECT_TRUE(rows) << rows.error().message();
        std::vector<std::string> out;
        for (const auto& r : *rows) out.push_back(r.monitor_id);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids(std::nullopt), (V{"m2", "m3", "m1"}));
    EXPECT_EQ(ids("d1"), (V{"m3", "m1"}));  // the disabled one too
    EXPECT_EQ(ids("d9"), V{});
    auto rows = list_monitor_specs(**kb, std::string("d1"));
    // Index 1 of the d1 list is m1. The insert did not name window_hours, so the 24 is a default.
    EXPECT_DOUBLE_EQ((*rows)[1].threshold, 1.5);
    EXPECT_EQ((*rows)[1].window_hours, 24);
}

}  // namespace
}  // namespace korvu
