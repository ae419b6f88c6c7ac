// Workspaces, the active workspace, profiles, the key/value table and identity.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "app/memory/workspaces/workspaces.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using testing::KbTest;
using Meta = std::optional<std::string>;

// Drives the workspace, profile, metadata and identity functions against a fixture knowledge base,
// seeding rows with raw SQL where dates or flags matter. Much of the state they share sits in
// schema_meta: the active workspace, the identity fields and the current session are all keys
// there, so setting one key changes what another function returns. Many reads give a Result around
// an optional, so a starred call unwraps the Result and leaves the optional to say whether the row
// exists. The timestamp test at the end uses no store.
class WorkspaceStore : public KbTest {};

TEST_F(WorkspaceStore, FreshKnowledgeBaseHasTheDefaultWorkspaceActive) {
    auto id = get_active_workspace_id(*kb);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(*id, "ws_default");
}

TEST_F(WorkspaceStore, ActiveWorkspaceFallsBackToTheOldestAndStoresIt) {
    // Neither workspace is flagged as default and the stored id names no row, so only the age of
    // the rows can decide.
    exec("DELETE FROM workspaces;"
         "INSERT INTO workspaces (workspace_id, name, is_default, created_at) VALUES "
         "('young', 'Y', 0, '2024-03-01 00:00:00'), ('old', 'O', 0, '2024-01-01 00:00:00');"
         "UPDATE schema_meta SET value = 'gone' WHERE key = 'identity.active_workspace_id'");
    auto id = get_active_workspace_id(*kb);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(*id, "old");
    // The fallback is written back, which makes the next call find a valid stored id.
    EXPECT_EQ(*get_schema_meta(*kb, kMetaActiveWorkspaceId), Meta("old"));

    // A stored identifier that exists is returned as it is, even when it is not the fallback.
    ASSERT_TRUE(set_schema_meta(*kb, kMetaActiveWorkspaceId, "young"));
    EXPECT_EQ(*get_active_workspace_id(*kb), "young");

    // The default flag outranks age: young is two months newer than old, yet it wins once it is
    // flagged and the stored key is gone.
    exec("UPDATE workspaces SET is_default = 1 WHERE workspace_id = 'young';"
         "DELETE FROM schema_meta WHERE key = 'identity.active_workspace_id'");
    EXPECT_EQ(*get_active_workspace_id(*kb), "young");
}

TEST_F(WorkspaceStore, NoWorkspacesIsAnErrorAndWritesNothing) {
    exec("DELETE FROM workspaces; UPDATE schema_meta SET value = 'gone' WHERE key = 'identity.active_workspace_id'");
    auto id = get_active_workspace_id(*kb);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "no workspaces exist");
    // The stale id stays as it was, so a failed lookup does not change the stored choice.
    EXPECT_EQ(*get_schema_meta(*kb, kMetaActiveWorkspaceId), Meta("gone"));
}

TEST_F(WorkspaceStore, WorkspacesListDefaultsFirstThenOldest) {
    // The default row is the newest of the four and still comes first. The iso row uses the RFC
    // 3339 form, and its 23:00 on 31 December falls one hour before a, so both written forms must
    // sort together.
    exec("DELETE FROM workspaces;"
         "INSERT INTO workspaces (workspace_id, name, is_default, created_at) VALUES "
         "('b', 'B', 0, '2024-02-01 00:00:00'), ('a', 'A', 0, '2024-01-01 00:00:00'),"
         "('def', 'D', 1, '2024-05-01 00:00:00'), ('iso', 'I', 0, '2023-12-31T23:00:00Z')");
    auto all = list_workspaces(*kb);
    ASSERT_TRUE(all) << all.error().message();
    std::vector<std::string> ids;
    for (const auto& w : *all) ids.push_back(w.workspace_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"def", "iso", "a", "b"}));
    EXPECT_TRUE(*get_workspace(*kb, "a"));
    // Identifiers are matched by case. A missing workspace is a successful Result holding an empty
    // optional, not an error.
    EXPECT_FALSE(*get_workspace(*kb, "A"));
}

TEST_F(WorkspaceStore, ProfilesRankByLastUseElseLastUpdate) {
    // The rank is last_used_at when present, otherwise updated_at. That gives never_used 11:59:59
    // and used_minute_ago 11:59:00 on 2 May, then used_yesterday 12:00 on 1 May. The later
    // updated_at of used_yesterday must not count, or it would tie with never_used. The elsewhere
    // row is newest of all and reuses key k1, but belongs to another workspace.
    exec("INSERT INTO workspaces (workspace_id, name) VALUES ('other', 'Other');"
         "INSERT INTO connection_profiles (profile_id, workspace_id, profile_key, label, provider, last_used_at, updated_at) VALUES "
         "('used_yesterday', 'ws_default', 'k1', 'l', 'duckdb', '2024-05-01 12:00:00', '2024-05-02 11:59:59'),"
         "('never_used', 'ws_default', 'k2', 'l', 'duckdb', NULL, '2024-05-02 11:59:59'),"
         "('used_minute_ago', 'ws_default', 'k3', 'l', 'duckdb', '2024-05-02 11:59:00', '2024-04-01 00:00:00'),"
         "('elsewhere', 'other', 'k1', 'l', 'duckdb', NULL, '2024-06-01 00:00:00')");
    auto profiles = list_connection_profiles(*kb, "ws_default");
    ASSERT_TRUE(profiles) << profiles.error().message();
    std::vector<std::string> ids;
    for (const auto& p : *profiles) ids.push_back(p.profile_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"never_used", "used_minute_ago", "used_yesterday"}));
    // An unknown workspace gives an empty list, not an error.
    EXPECT_TRUE(list_connection_profiles(*kb, "nobody")->empty());
}

TEST_F(WorkspaceStore, SchemaMetaAndOidcSessionKey) {
    EXPECT_FALSE(*get_schema_meta(*kb, "x.y"));
    ASSERT_TRUE(set_schema_meta(*kb, "x.y", "1"));
    // A second write replaces the first, and an empty string counts as a stored value, distinct
    // from a missing key.
    ASSERT_TRUE(set_schema_meta(*kb, "x.y", ""));
    EXPECT_EQ(*get_schema_meta(*kb, "x.y"), Meta(""));

    EXPECT_TRUE(clear_current_oidc_session(*kb));  // no key: still fine
    ASSERT_TRUE(set_schema_meta(*kb, kMetaOidcCurrentSession, "s1"));
    EXPECT_EQ(*get_current_oidc_session_id(*kb), Meta("s1"));
    ASSERT_TRUE(clear_current_oidc_session(*kb));
    EXPECT_FALSE(*get_current_oidc_session_id(*kb));
}

TEST_F(WorkspaceStore, LocalIdentityIsMadeOnceAndKept) {
    auto first = get_user_identity(*kb);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->mode, "local");
    EXPECT_TRUE(std::regex_match(first->user_id, std::regex("user_[0-9a-f]+"))) << first->user_id;
    // The sum is 5 + 16 + 1 = 22, so at least 17 hex digits must follow the prefix.
    EXPECT_GE(first->user_id.size(), std::string("user_").size() + 16 + 1);
    EXPECT_FALSE(first->display_name);
    EXPECT_FALSE(first->email);
    EXPECT_FALSE(first->session);
    EXPECT_EQ(first->active_workspace_id, Meta("ws_default"));
    EXPECT_FALSE(*get_schema_meta(*kb, kMetaIdentityMode));  // the default mode is not written

    ASSERT_TRUE(set_schema_meta(*kb, kMetaIdentityDisplayName, "Ana"));
    ASSERT_TRUE(set_schema_meta(*kb, kMetaIdentityEmail, "ana@example.org"));
    ASSERT_TRUE(set_schema_meta(*kb, kMetaActiveWorkspaceId, "not-a-workspace"));
    auto second = get_user_identity(*kb);
    ASSERT_TRUE(second);
    // The second call reads the stored id back; making a new one would change who the user is
    // between calls.
    EXPECT_EQ(second->user_id, first->user_id);
    EXPECT_EQ(second->display_name, Meta("Ana"));
    EXPECT_EQ(second->email, Meta("ana@example.org"));
    EXPECT_EQ(second->active_workspace_id, Meta("not-a-workspace"));  // as stored, not resolved
}

TEST_F(WorkspaceStore, ConcurrentFirstCallsAgreeOnOneUserId) {
    constexpr int kThreads = 6;
    // Sized in advance so that each thread writes only its own element and no lock is needed.
    std::vector<std::string> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            auto id = get_user_identity(*kb);
            // A failed call leaves its slot empty, which adds "" to the set below and breaks the
            // count of one.
            if (id) ids[i] = id->user_id;
        });
    for (auto& t : threads) t.join();
    const std::set<std::string> distinct(ids.begin(), ids.end());
    ASSERT_EQ(distinct.size(), 1u);
    // Also catches the case where all calls failed: the set would then be just "", which is not a
    // stored user id.
    EXPECT_EQ(*get_schema_meta(*kb, kMetaIdentityUserId), Meta(*distinct.begin()));
}

TEST_F(WorkspaceStore, SignedInIdentityComesFromTheCurrentSession) {
    // Local and session values differ in every field, so each result shows its source. The session
    // has no display name and expired long ago.
    exec("INSERT INTO schema_meta (key, value) VALUES ('identity.user_id', 'user_local'), "
         "('identity.user_display_name', 'Local Name'), ('identity.user_email', 'local@example.org');"
         "INSERT INTO identity_sessions (session_id, user_id, subject, issuer, email, display_name, id_token_hash, expires_at) "
         "VALUES ('s1', 'oidc_user', 'sub', 'https://idp', 'o@example.org', NULL, 'h', '2000-01-01 00:00:00')");
    struct Case {
        const char* mode;
        const char* session;  // nullptr: no current-session key
        const char* user_id;
        bool has_session;
    };
    // The session is used only if the mode is exactly "oidc" and the key names an existing
    // session. Upper case or a leading blank is neither folded nor trimmed, and each mismatch
    // falls back to the local identity without an error.
    for (const Case& c : {Case{"oidc", "s1", "oidc_user", true}, Case{"oidc", nullptr, "user_local", false},
                          Case{"oidc", "missing", "user_local", false}, Case{"OIDC", "s1", "user_local", false},
                          Case{" oidc", "s1", "user_local", false}, Case{"local", "s1", "user_local", false}}) {
        SCOPED_TRACE(std::string(c.mode) + "/" + (c.session ? c.session : "-"));
        ASSERT_TRUE(set_schema_meta(*kb, kMetaIdentityMode, c.mode));
        // Removes the key left by the previous case; otherwise the case without a session would
        // still see s1.
        ASSERT_TRUE(clear_current_oidc_session(*kb));
        if (c.session) ASSERT_TRUE(set_schema_meta(*kb, kMetaOidcCurrentSession, c.session));
        auto who = get_user_identity(*kb);
        ASSERT_TRUE(who) << who.error().message();
        // The mode is reported as stored, even when the identity fell back to local values.
        EXPECT_EQ(who->mode, c.mode);
        EXPECT_EQ(who->user_id, c.user_id);
        EXPECT_EQ(who->session.has_value(), c.has_session);
        if (c.has_session) {
            // Taken from the session even where it is empty and local values exist;
            // the session's expiry is not looked at.
            EXPECT_FALSE(who->display_name);
            EXPECT_EQ(who->email, Meta("o@example.org"));
            EXPECT_EQ(who->session->session_id, "s1");
        } else {
            EXPECT_EQ(who->display_name, Meta("Local Name"));
        }
    }
}

TEST(KbTimestamp, ReadsStoredForms) {
    using namespace std::chrono;
    // 10:00 UTC on 1 May 2024, the instant that several spellings below must reach.
    const KbTimePoint base = sys_days{year{2024} / 5 / 1} + hours{10};
    struct Case {
        const char* text;
        std::optional<KbTimePoint> expected;
    };
    // Offsets are subtracted: 12:00 at +02:00 and 07:30 at -02:30 are both 10:00 UTC. The offset
    // needs its colon, a fraction needs at least one digit, and hour 24 is refused. 29 February
    // exists in 2024 but not in 2023, so the calendar is checked and not just the digit count. The
    // nine-digit fraction requires KbTimePoint to hold nanoseconds.
    const Case cases[] = {
        {"2024-05-01 10:00:00", base},
        {"2024-05-01T10:00:00Z", base},
        {"2024-05-01t10:00:00z", base},
        {"2024-05-01 10:00:00Z", base},
        {"2024-05-01T12:00:00+02:00", base},
        {"2024-05-01T07:30:00-02:30", base},
        {"2024-05-01T10:00:00.123456789Z", base + nanoseconds{123456789}},
        {"2024-05-01T10:00:00.5+00:00", base + milliseconds{500}},
        {"2024-02-29 00:00:00", sys_days{year{2024} / 2 / 29}},
        {"", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T10:00:00", std::nullopt},      // RFC 3339 needs an offset, the plain form a blank
        {"2024-05-01 10:00:00.5", std::nullopt},    // the plain form has no fraction
        {"2024-05-01 10:00:00 ", std::nullopt},
        {"2023-02-29 00:00:00", std::nullopt},
        {"2024-13-01 00:00:00", std::nullopt},
        {"2024-05-01 24:00:00", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"2024-05-01T10:00:00+0200", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Unreadable text gives an empty optional, so a single comparison covers accepted and
        // refused forms.
        EXPECT_EQ(parse_kb_timestamp(c.text), c.expected);
    }
}

}  // namespace
}  // namespace korvu
