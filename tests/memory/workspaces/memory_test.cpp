// Workspace memory facts and layout snapshots.
#include <fmt/format.h>

#include "app/memory/workspaces/memory.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using Opt = std::optional<std::string>;

// Pins down how facts are upserted, size-checked and listed, and how layout snapshots are ordered,
// against the knowledge base that the fixture opens. Tests write through the upsert helper where
// the write itself is under test, and through raw SQL where they need chosen timestamps or bulk
// rows. Results are read from the returned row, a listing or a row count. A second workspace, ws2,
// sits beside ws_default so that leaks between workspaces would show.
class WorkspaceMemory : public testing::KbTest {
protected:
    void SetUp() override {
        KbTest::SetUp();
        exec("INSERT INTO workspaces (workspace_id, name) VALUES ('ws2', 'Second')");
    }
    Result<WorkspaceMemoryFactRow> upsert(const std::string& ws, const std::string& scope, const std::string& key,
                                          const std::string& value, Opt decided_by = {}, Opt expires = {}) {
        // Evidence is fixed at an empty JSON object, so a test of its size limit has to call the
        // function directly.
        return upsert_workspace_memory_fact(*kb, ws, scope, key, value, decided_by, "{}", expires);
    }
};

TEST_F(WorkspaceMemory, UpsertReplacesValueKeepsIdentityAndClearsOmittedOptionals) {
    auto first = upsert("ws_default", "proposals", "p1", "approved", Opt("ann"), Opt("2000-01-01T00:00:00Z"));
    ASSERT_TRUE(first) << first.error().message();
    // Backdated because both upserts may fall within one second, in which case an overwritten
    // created_at would look the same as a kept one.
    exec("UPDATE workspace_memory_facts SET created_at = '2000-01-01 00:00:00'");
    // Both optionals are left out here, so "ann" and the expiry from the first call must be
    // cleared, not carried over.
    auto second = upsert("ws_default", "proposals", "p1", "rejected");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->created_at, "2000-01-01 00:00:00");
    EXPECT_EQ(second->value_text, "rejected");
    EXPECT_FALSE(second->decided_by);
    EXPECT_FALSE(second->expires_at);

    // The same scope and key under ws2 make a separate row: the workspace is part of a fact's
    // identity.
    auto other_ws = upsert("ws2", "proposals", "p1", "x");
    ASSERT_TRUE(other_ws);
    EXPECT_NE(other_ws->id, first->id);

    // No workspaces row is named ghost, so SQLite's own constraint refuses the insert. SQLite
    // checks foreign keys only on connections that have switched that on.
    auto orphan = upsert("ghost", "s", "k", "v");
    ASSERT_FALSE(orphan);
    EXPECT_NE(orphan.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);
}

TEST_F(WorkspaceMemory, PayloadGuardsInOrder) {
    // The limit is inclusive: kLimit characters pass and one more is refused.
    const std::string at(testing::kLimit, 's'), over(testing::kLimit + 1, 'o');
    struct Case {
        std::string scope, key, value;
        Opt decided_by, expires;
        const char* label;  // nullptr: accepted
    };
    // The k2 case exceeds the limit in both scope and value, and the error must name scope, which
    // fixes the order of the checks. An oversized decided_by is accepted, as k5 shows.
    for (const auto& c : {Case{at, "k1", "v", {}, {}, nullptr}, Case{over, "k2", over, {}, {}, "workspace_memory.scope"},
                          Case{"s", over, "v", {}, {}, "workspace_memory.key"},
                          Case{"s", "k3", over, {}, {}, "workspace_memory.value_text"},
                          Case{"s", "k4", "v", {}, over, "workspace_memory.expires_at"},
                          Case{"s", "k5", "v", over, {}, nullptr}}) {
        auto r = upsert("ws_default", c.scope, c.key, c.value, c.decided_by, c.expires);
        if (!c.label) {
            EXPECT_TRUE(r) << r.error().message();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(fmt::format("'{}'", c.label)), std::string::npos) << r.error().message();
    }
    auto big_evidence = upsert_workspace_memory_fact(*kb, "ws_default", "s", "k6", "v", {}, over, {});
    ASSERT_FALSE(big_evidence);
    EXPECT_NE(big_evidence.error().message().find("'workspace_memory.evidence_json'"), std::string::npos);
    // The two rows are k1 and k5; a refused upsert leaves nothing behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workspace_memory_facts"), 2);
}

TEST_F(WorkspaceMemory, ListsNewestFirstIncludingExpiredAndClamps) {
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(upsert("ws_default", "s", fmt::format("k{}", i), "v", {}, Opt("1999-01-01")));
    ASSERT_TRUE(upsert("ws2", "s", "other", "v"));
    // Builds a distinct second from each id, so ids 1 to 3 become 00:00:01 to 00:00:03 and the
    // order no longer hangs on how fast the inserts ran. This works for single-digit ids only.
    exec("UPDATE workspace_memory_facts SET updated_at = '2024-01-01 00:00:0' || id");
    auto facts = list_workspace_memory_facts(*kb, "ws_default", 10);
    ASSERT_TRUE(facts);
    std::vector<std::string> keys;
    for (const auto& f : *facts) keys.push_back(f.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"k3", "k2", "k1"}));
    // Limits below 1 are raised to 1. Passed on unchanged, -5 would mean no limit at all to
    // SQLite.
    EXPECT_EQ(list_workspace_memory_facts(*kb, "ws_default", 0)->size(), 1u);
    EXPECT_EQ(list_workspace_memory_facts(*kb, "ws_default", -5)->size(), 1u);

    // With the row named other, ws2 now holds 601 facts, enough to show the cap of 500.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
         "INSERT INTO workspace_memory_facts (workspace_id, scope, key, value_text) SELECT 'ws2', 'bulk', 'k' || i, 'v' FROM n");
    EXPECT_EQ(list_workspace_memory_facts(*kb, "ws2", 10000)->size(), 500u);
}

TEST_F(WorkspaceMemory, LayoutSnapshotsNewestFirstAcrossWorkspaces) {
    // An unreadable created_at must neither fail the listing nor come first. Sorted as plain text
    // in descending order, 'garbage' would stand above every date, since 'g' follows '2'.
    exec("INSERT INTO layout_snapshots (snapshot_id, spec_hash, configuration, recipe_json, proposal_id, created_at) VALUES "
         "('old', 'h', 'c', '{}', 7, '2024-01-01 00:00:01'), ('new', 'h', 'c', '{}', NULL, '2024-01-02 00:00:00'), "
         "('bad', 'h', 'c', '{}', NULL, 'garbage')");
    auto snaps = list_layout_snapshots(*kb, 10);
    ASSERT_TRUE(snaps) << snaps.error().message();
    ASSERT_EQ(snaps->size(), 3u);
    EXPECT_EQ((*snaps)[0].snapshot_id, "new");
    EXPECT_FALSE((*snaps)[0].proposal_id);
    EXPECT_EQ((*snaps)[1].proposal_id, std::optional<std::int64_t>(7));
    EXPECT_EQ((*snaps)[2].snapshot_id, "bad");
    EXPECT_EQ(list_layout_snapshots(*kb, -1)->size(), 1u);
}

}  // namespace
}  // namespace korvu
