// Workspaces, the user identity, connection profiles and their secrets,
// driven through the in-process dispatcher on a temporary knowledge base.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/execution/execution.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

using Env = testsupport::ScopedEnv;

// Runs the commands against an in-memory credential store, with HOME pointing to a fresh folder,
// so a test does not depend on the user's own settings. ok and err wrap call with the outcome a
// test expects. Their checks are non-fatal, so a test goes on after a mismatch. kb_, store_ and
// stored look behind the commands at what was really kept.
class WorkspaceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-commands-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's writable buffer.
        // HOME is changed next, before the core is built, so whatever the core looks up there
        // falls inside the folder.
        dir_ = mkdtemp(tmpl.data());
        home_.emplace("HOME", dir_.c_str());
        core_ = build_core(store_);
        auto kb = KnowledgeBase::open(dir_ / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        // A second reference to the knowledge base, used to plant rows and to read them past the
        // commands. It stays usable after a test empties the app's own pointer.
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
    }
    // Drops the core and this fixture's reference before the folder goes, so the database is not
    // deleted while they still hold it. The error_code overload keeps a failed removal from
    // throwing.
    void TearDown() override {
        core_.reset();
        kb_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    CommandOutcome call(const std::string& name, Json args = Json::object()) {
        return core_->dispatcher->invoke_blocking(name, std::move(args));
    }
    // Parses the reply of a command that should succeed. A command without a result answers with
    // JSON null, which tests compare with nullptr. A failure is recorded together with its text
    // and also yields null.
    Json ok(const std::string& name, Json args = Json::object()) {
        auto out = call(name, std::move(args));
        EXPECT_TRUE(out.ok) << name << ": " << out.text;
        return out.ok ? Json::parse(out.text) : Json();
    }
    // Returns the text whatever the outcome, so when a command wrongly succeeds the comparison in
    // the test still shows what it answered.
    std::string err(const std::string& name, Json args = Json::object()) {
        auto out = call(name, std::move(args));
        EXPECT_FALSE(out.ok) << name << ": " << out.text;
        return out.text;
    }
    // Returns the new id. If the command failed, the null result cannot become a string, and the
    // conversion throws instead of letting the test go on with an empty id.
    std::string create(const std::string& name) { return ok("create_workspace", {{"name", name}})["workspace_id"]; }
    // Registers the profile with hasSecret set but stores no secret. Tests that need one save it
    // separately or plant an entry in the store.
    void add_profile(const std::string& workspace, const std::string& key) {
        ok("register_connection_profile", {{"workspaceId", workspace},
                                           {"profileKey", key},
                                           {"label", "L " + key},
                                           {"provider", "postgres"},
                                           {"publicConfigJson", "{}"},
                                           {"hasSecret", true}});
    }
    // Gives the page's view of a secret: null when there is none, otherwise text with the
    // sensitive parts masked.
    Json load(const std::string& workspace, const std::string& key) {
        return ok("load_connection_credentials", {{"workspaceId", workspace}, {"profileKey", key}});
    }
    //! What the credential store holds for the pair (the page only sees masks).
    Json stored(const std::string& workspace, const std::string& key) {
        auto secret = load_connection_secret(*store_, workspace, key);
        EXPECT_TRUE(secret) << secret.error().message();
        // The outer level tells whether the lookup worked, the inner one whether an entry exists.
        // A missing entry gives null quietly, while a failed lookup also fails the test above.
        return secret && *secret ? Json(**secret) : Json(nullptr);
    }

    std::filesystem::path dir_;
    // Optional because the folder has to exist before HOME can point to it. Being declared before
    // the core, it is destroyed after it, so HOME stays redirected for as long as the core lives.
    std::optional<Env> home_;
    // Shared with the core, so an entry planted here is what the commands read, and what they
    // write can be inspected directly.
    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
    std::unique_ptr<Core> core_;
    std::shared_ptr<KnowledgeBase> kb_;
};

TEST_F(WorkspaceCommands, NameRulesOfCreateAndRename) {
    auto row = ok("create_workspace", {{"name", "  Sales \t"}, {"colorHex", "#ff0000"}});
    EXPECT_EQ(row["name"], "Sales");
    EXPECT_EQ(row["color_hex"], "#ff0000");
    EXPECT_EQ(row["environment_label"], nullptr);
    EXPECT_EQ(row["is_default"], 0);
    const std::string id = row["workspace_id"];
    EXPECT_EQ(id.rfind("ws_", 0), 0u);
    // Three characters of prefix plus 27 more.
    EXPECT_EQ(id.size(), 30u);
    std::vector<std::string> keys;
    // Collects the keys in the order of the reply. The comparison depends on that order, so Json
    // must keep keys as they were inserted, not sorted.
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"workspace_id", "name", "color_hex", "environment_label", "is_default",
                                              "created_at", "updated_at"}));

    // The limit counts characters, not bytes: these 60 letters take 120 bytes and are still
    // accepted.
    std::string multibyte;
    for (int i = 0; i < 60; ++i) multibyte += "\xC3\xA9";  // é, two bytes each
    struct Case {
        std::string name;
        std::optional<std::string> error;
    };
    // Trimming comes before the length check, so 60 letters with a blank on both sides, 62
    // characters in all, pass while 61 letters do not.
    const Case cases[] = {
        {std::string(60, 'a'), std::nullopt},
        {" " + std::string(60, 'b') + " ", std::nullopt},
        {multibyte, std::nullopt},
        {std::string(61, 'c'), "workspace name is too long (max 60 chars)"},
        {"  \t\xE3\x80\x80 ", "workspace name cannot be empty"},  // ideographic space counts as blank
        {"Sales", std::nullopt},                                    // duplicate: the store's error
    };
    for (const auto& c : cases) {
        auto out = call("create_workspace", {{"name", c.name}});
        // The trimmed name from the first create is already "Sales", so this one clashes. Its row
        // has no error text because the message comes from the database, of which just one word is
        // checked.
        if (c.name == "Sales") {
            EXPECT_FALSE(out.ok);
            EXPECT_NE(out.text.find("UNIQUE"), std::string::npos) << out.text;
        } else if (c.error) {
            EXPECT_FALSE(out.ok) << c.name;
            EXPECT_EQ(out.text, *c.error);
        } else {
            EXPECT_TRUE(out.ok) << c.name << ": " << out.text;
        }
    }

    // Renaming does not apply the 60-character limit of creating, but it does refuse a blank name.
    auto renamed = ok("rename_workspace", {{"workspaceId", id}, {"name", std::string(200, 'r')}});
    EXPECT_EQ(renamed["name"], std::string(200, 'r'));
    EXPECT_EQ(renamed["color_hex"], nullptr) << "an absent colour clears the stored one";
    EXPECT_EQ(err("rename_workspace", {{"workspaceId", id}, {"name", "   "}}), "workspace name cannot be empty");
    EXPECT_EQ(err("rename_workspace", {{"workspaceId", "ws_nope"}, {"name", "x"}}), "workspace not found");
    auto dup = call("rename_workspace", {{"workspaceId", id}, {"name", "Default"}});
    EXPECT_FALSE(dup.ok);
    for (const auto& w : ok("list_workspaces"))
        if (w["workspace_id"] == id) EXPECT_EQ(w["name"], std::string(200, 'r')) << "a failed rename changes nothing";
}

TEST_F(WorkspaceCommands, ActivePointerThroughSwitchDeleteAndRepair) {
    EXPECT_EQ(ok("get_active_workspace_id"), "ws_default");
    // The id does not exist either, yet the answer is about the only workspace: the count is
    // checked before the id. Further down, with three workspaces, an unknown id gives "workspace
    // not found".
    EXPECT_EQ(err("delete_workspace", {{"workspaceId", "anything"}}), "cannot delete the only workspace");
    const auto a = create("A");
    const auto b = create("B");
    EXPECT_EQ(ok("get_active_workspace_id"), "ws_default") << "creating does not switch";
    auto listed = ok("list_workspaces");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["workspace_id"], "ws_default");

    EXPECT_EQ(err("switch_workspace", {{"workspaceId", "ws_missing"}}), "workspace not found");
    EXPECT_EQ(ok("get_active_workspace_id"), "ws_default");
    EXPECT_EQ(err("delete_workspace", {{"workspaceId", "ws_missing"}}), "workspace not found");

    ok("switch_workspace", {{"workspaceId", b}});
    ok("delete_workspace", {{"workspaceId", a}});
    EXPECT_EQ(ok("get_active_workspace_id"), b) << "deleting an inactive workspace keeps the pointer";

    // Gives the active workspace a profile, to show that deleting the workspace takes its profiles
    // along and moves the pointer back to ws_default.
    add_profile(b, "pg");
    ok("delete_workspace", {{"workspaceId", b}});
    EXPECT_EQ(ok("get_active_workspace_id"), "ws_default");
    EXPECT_TRUE(ok("list_connection_profiles", {{"workspaceId", b}}).empty());

    // Deleting the default makes the oldest remaining one active.
    const auto c = create("C");
    create("D");
    ok("delete_workspace", {{"workspaceId", "ws_default"}});
    EXPECT_EQ(ok("get_active_workspace_id"), c);

    // A stale pointer is repaired on read and stored.
    ASSERT_TRUE(set_schema_meta(*kb_, kMetaActiveWorkspaceId, "ws_gone"));
    EXPECT_EQ(ok("get_active_workspace_id"), c);
    // Reads the stored value itself. The reply above would look the same if the repair were made
    // for that one answer and not saved.
    EXPECT_EQ(get_schema_meta(*kb_, kMetaActiveWorkspaceId)->value_or(""), c);
}

TEST_F(WorkspaceCommands, EveryCommandWaitsForTheKnowledgeBase) {
    // Empties the app's pointer alone; kb_ still holds the database open.
    core_->app->kb->lock()->reset();
    // Some of these arguments are invalid in themselves, such as the empty name or the
    // 500-character display name. They must still give the knowledge base error, so that check has
    // to come before validation.
    const std::pair<const char*, Json> calls[] = {
        {"create_workspace", {{"name", "x"}}},
        {"rename_workspace", {{"workspaceId", "w"}, {"name", ""}}},
        {"delete_workspace", {{"workspaceId", "w"}}},
        {"switch_workspace", {{"workspaceId", "w"}}},
        {"list_workspaces", Json::object()},
        {"get_active_workspace_id", Json::object()},
        {"get_user_identity", Json::object()},
        {"update_user_identity", {{"displayName", std::string(500, 'x')}}},
        {"identity_sign_out", Json::object()},
        {"list_connection_profiles", Json::object()},
        {"touch_connection_profile", {{"profileKey", "k"}}},
        {"forget_connection_profile", {{"profileKey", "k"}}},
        {"connection_dependencies", {{"profileKey", "k"}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(err(name, args), "Knowledge base not initialized") << name;
    // The provider list comes from the environment, so it answers without a knowledge base.
    EXPECT_EQ(ok("identity_list_providers").size(), 3u);
}

TEST_F(WorkspaceCommands, LocalIdentityEditsAndLimits) {
    auto first = ok("get_user_identity");
    EXPECT_EQ(first["mode"], "local");
    EXPECT_EQ(std::string(first["user_id"]).rfind("user_", 0), 0u);
    EXPECT_EQ(first["display_name"], nullptr);
    EXPECT_EQ(first["session"], nullptr);
    EXPECT_EQ(first["active_workspace_id"], "ws_default");
    // A second read has to return the same id, so the generated user is stored and not made up
    // afresh for each call.
    EXPECT_EQ(ok("get_user_identity")["user_id"], first["user_id"]);

    // 200 characters for the e-mail and 120 for the name, in the next call, are the longest
    // accepted; one more of either is refused below.
    auto named = ok("update_user_identity", {{"displayName", "  Ada  "}, {"email", std::string(200, 'e')}});
    EXPECT_EQ(named["display_name"], "Ada");
    EXPECT_EQ(ok("update_user_identity", {{"displayName", std::string(120, 'n')}})["display_name"],
              std::string(120, 'n'));

    EXPECT_EQ(err("update_user_identity", {{"displayName", "Grace"}, {"email", std::string(201, 'e')}}),
              "email is too long (max 200 chars)");
    EXPECT_EQ(ok("get_user_identity")["display_name"], "Grace") << "the name was stored before the e-mail failed";
    // Here the name is the part that fails, so nothing is written: the name is still "Grace" in
    // the next reply.
    EXPECT_EQ(err("update_user_identity", {{"displayName", std::string(121, 'n')}, {"email", "x@y"}}),
              "display name is too long (max 120 chars)");
    // Leaving displayName out keeps the stored name, whereas a blank e-mail is a value and
    // overwrites the old one.
    auto after = ok("update_user_identity", {{"email", " \t "}});
    EXPECT_EQ(after["display_name"], "Grace");
    EXPECT_EQ(after["email"], "") << "blanks store the empty text, not null";
}

TEST_F(WorkspaceCommands, SignOutReturnsToTheLocalUser) {
    ok("update_user_identity", {{"displayName", "Local Me"}});
    {
        auto conn = kb_->connection();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute(
            "INSERT INTO identity_sessions (session_id, user_id, subject, issuer, email, display_name, id_token_hash, "
            "expires_at) VALUES ('s1', 'user_oidc_1', 'sub', 'https://issuer', 'o@x', 'Oidc Me', 'h', '2999-01-01')"));
    }
    // A signed-in state has several parts that must agree on the id "s1": the session row, the
    // pointer to it and the tokens in the credential store. The mode is set separately. The row's
    // expiry lies far ahead so that the session counts as current.
    ASSERT_TRUE(set_schema_meta(*kb_, kMetaOidcCurrentSession, "s1"));
    ASSERT_TRUE(set_schema_meta(*kb_, kMetaIdentityMode, "oidc"));
    ASSERT_TRUE(store_->set(credential_service("identity"), "s1", "tokens"));

    // While signed in, the edit goes to the local user, but the reply shows the session's name.
    // The new name comes to light after signing out, at the end of the test.
    auto signed_in = ok("update_user_identity", {{"displayName", "Local Again"}});
    EXPECT_EQ(signed_in["mode"], "oidc");
    EXPECT_EQ(signed_in["display_name"], "Oidc Me");
    EXPECT_EQ(signed_in["session"]["session_id"], "s1");

    EXPECT_EQ(ok("identity_sign_out"), nullptr);
    EXPECT_EQ(ok("identity_sign_out"), nullptr) << "signing out twice is fine";
    // The first dereference opens the lookup result, and what is left is an empty optional: the
    // lookup worked and found nothing. Signing out has to remove both the tokens and the session
    // row.
    EXPECT_FALSE(*store_->get(credential_service("identity"), "s1"));
    EXPECT_FALSE(*get_identity_session(*kb_, "s1"));
    auto local = ok("get_user_identity");
    EXPECT_EQ(local["mode"], "local");
    EXPECT_EQ(local["session"], nullptr);
    EXPECT_EQ(local["display_name"], "Local Again");
}

TEST_F(WorkspaceCommands, ProviderListFollowsTheEnvironment) {
    {
        Env domain("KORVUDB_AUTH0_DOMAIN", "tenant.example.com");
        Env client("KORVUDB_AUTH0_CLIENT_ID", "abc");
        auto list = ok("identity_list_providers");
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0], Json({{"id", "google"}, {"display_name", "Google"}, {"configured", true}}));
        EXPECT_EQ(list[1]["id"], "microsoft");
        EXPECT_EQ(list[2]["display_name"], "GitHub");
    }
    Env domain("KORVUDB_AUTH0_DOMAIN", "tenant.example.com");
    // Both variables are set, but this placeholder counts as no client id, so none of the
    // providers is reported as configured.
    Env client("KORVUDB_AUTH0_CLIENT_ID", "REPLACE_ME");
    for (const auto& e : ok("identity_list_providers")) EXPECT_EQ(e["configured"], false);
}

TEST_F(WorkspaceCommands, ProfilesListTouchForgetAndDependencies) {
    add_profile("ws_default", "first");
    add_profile("ws_default", "second");
    // A null workspaceId is accepted like a missing one and means the active workspace, here
    // ws_default.
    auto listed = ok("list_connection_profiles", {{"workspaceId", nullptr}});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["last_used_at"], nullptr);
    EXPECT_EQ(listed[0]["has_secret"], true);
    // The public configuration comes back as the text that was registered, not as a parsed object.
    EXPECT_TRUE(listed[0]["public_config_json"].is_string());

    // Make "first" older so the touch visibly moves it to the front.
    {
        auto conn = kb_->connection();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute("UPDATE connection_profiles SET updated_at = '2000-01-01 00:00:00' "
                                     "WHERE profile_key = 'first'"));
    }
    // The list puts the most recent profile first. With "first" dated back to 2000, "second" leads
    // until the touch gives "first" a newer time.
    EXPECT_EQ(ok("list_connection_profiles")[0]["profile_key"], "second");
    EXPECT_EQ(ok("touch_connection_profile", {{"profileKey", "first"}}), nullptr);
    auto touched = ok("list_connection_profiles");
    EXPECT_EQ(touched[0]["profile_key"], "first");
    EXPECT_TRUE(touched[0]["last_used_at"].is_string());
    // Touching an unknown key is not an error.
    EXPECT_EQ(ok("touch_connection_profile", {{"profileKey", "nope"}}), nullptr);

    // An unknown key gives an empty result, not an error, with the workspace filled in from the
    // active one.
    auto deps = ok("connection_dependencies", {{"profileKey", "nope"}});
    EXPECT_EQ(deps, Json({{"profile_key", "nope"},
                          {"workspace_id", "ws_default"},
                          {"dependent_datasets", Json::array()},
                          {"dataset_count", 0}}));

    EXPECT_EQ(ok("forget_connection_profile", {{"profileKey", "second"}}), nullptr);
    EXPECT_EQ(ok("list_connection_profiles").size(), 1u);
    // An unknown key still loses its stored secret.
    ok("save_connection_credentials", {{"profileKey", "ghost"}, {"secretPayload", "pw"}});
    EXPECT_EQ(ok("forget_connection_profile", {{"profileKey", "ghost"}}), nullptr);
    EXPECT_EQ(stored("ws_default", "ghost"), nullptr);
}

TEST_F(WorkspaceCommands, SameProfileKeyInTwoWorkspacesKeepsSecretsApart) {
    const auto other = create("Other");
    add_profile("ws_default", "pg");
    add_profile(other, "pg");

    // Without a workspaceId this save goes to ws_default. The next two go to the other workspace
    // under the same key, so the scope alone keeps the entries apart.
    ok("save_connection_credentials", {{"profileKey", "pg"}, {"secretPayload", "default-secret"}});
    ok("save_connection_credentials", {{"workspaceId", other}, {"profileKey", "pg"}, {"secretPayload", "first"}});
    ok("save_connection_credentials", {{"workspaceId", other}, {"profileKey", "pg"}, {"secretPayload", "other-secret"}});
    EXPECT_EQ(stored("ws_default", "pg"), "default-secret");
    EXPECT_EQ(stored(other, "pg"), "other-secret") << "a second save replaces the first";

    // Forget in one workspace: the other keeps its secret.
    ok("forget_connection_profile", {{"workspaceId", other}, {"profileKey", "pg"}});
    EXPECT_EQ(stored(other, "pg"), nullptr);
    EXPECT_EQ(stored("ws_default", "pg"), "default-secret");

    // Delete a whole workspace: the other keeps its secret.
    add_profile(other, "pg");
    ok("save_connection_credentials", {{"workspaceId", other}, {"profileKey", "pg"}, {"secretPayload", "again"}});
    ok("delete_workspace", {{"workspaceId", other}});
    EXPECT_EQ(stored("ws_default", "pg"), "default-secret");
    // Computes the entry's name from the deleted workspace's id and asks the store directly, which
    // shows that the secret itself is gone and not just the profile that led to it.
    const auto gone = connection_credential_entry(other, "pg");
    EXPECT_FALSE(*store_->get(gone.service, gone.account));

    // delete_connection_credentials removes only this workspace's entry.
    const auto third = create("Third");
    ok("save_connection_credentials", {{"workspaceId", third}, {"profileKey", "pg"}, {"secretPayload", "t"}});
    // No workspaceId is given, so the active ws_default is meant. The third workspace has the same
    // key and must keep its secret.
    EXPECT_EQ(ok("delete_connection_credentials", {{"profileKey", "pg"}}), nullptr);
    EXPECT_EQ(ok("delete_connection_credentials", {{"profileKey", "pg"}}), nullptr) << "no entry is fine";
    EXPECT_EQ(stored("ws_default", "pg"), nullptr);
    EXPECT_EQ(stored(third, "pg"), "t");
}

TEST_F(WorkspaceCommands, LegacyEntryIsSparedWhileAnotherWorkspaceUsesTheKey) {
    const auto other = create("Other");
    add_profile("ws_default", "pg");
    add_profile(other, "pg");
    // This entry is named by the profile key alone, so both workspaces' profiles reach it.
    // Forgetting the key in one of them must not take the secret away from the other.
    const auto legacy = legacy_connection_credential_entry("pg");
    ASSERT_TRUE(store_->set(legacy.service, legacy.account, "old"));
    ok("forget_connection_profile", {{"workspaceId", other}, {"profileKey", "pg"}});
    EXPECT_EQ(load("ws_default", "pg"), "********");
    // Checks the value, not which entry holds it, so the result is the same whether or not the
    // load moved it.
    EXPECT_EQ(stored("ws_default", "pg"), "old");
}

TEST_F(WorkspaceCommands, SecretsReachThePageOnlyAsMasks) {
    add_profile("ws_default", "lake");
    // The region is no secret, so it stays readable in the reply while the two key fields are
    // masked.
    ok("save_connection_credentials",
       {{"profileKey", "lake"}, {"secretPayload", R"({"access_key_id":"AKIA","secret_access_key":"s1","region":"eu"})"}});
    EXPECT_EQ(load("ws_default", "lake"), R"({"access_key_id":"********","secret_access_key":"********","region":"eu"})");

    // What the dialog sends back when nothing was retyped keeps every value;
    // a retyped field replaces only itself.
    struct Case {
        const char* name;
        std::string sent, stored;
    };
    // The rows run in order against the same entry, so each starts from what the one before it
    // left. "all new" omits the region and thereby drops it: masks are filled from the stored
    // value, but missing fields are not. The last row keeps "hunter2" from the row before it.
    const std::vector<Case> cases = {
        {"all masks", R"({"access_key_id":"********","secret_access_key":"********","region":"eu"})",
         R"({"access_key_id":"AKIA","secret_access_key":"s1","region":"eu"})"},
        {"one retyped", R"({"access_key_id":"********","secret_access_key":"s2","region":"eu"})",
         R"({"access_key_id":"AKIA","secret_access_key":"s2","region":"eu"})"},
        {"all new", R"({"access_key_id":"AKIB","secret_access_key":"s3"})",
         R"({"access_key_id":"AKIB","secret_access_key":"s3"})"},
        {"plain text", "hunter2", "hunter2"},
        {"plain text kept by its mask", "********", "hunter2"},
    };
    for (const auto& c : cases) {
        ok("save_connection_credentials", {{"profileKey", "lake"}, {"secretPayload", c.sent}});
        EXPECT_EQ(stored("ws_default", "lake"), c.stored) << c.name;
    }
    // The stored secret is now plain text with no fields to tell apart, so the whole of it is
    // masked.
    EXPECT_EQ(load("ws_default", "lake"), "********");

    // A mask never becomes a stored secret.
    EXPECT_EQ(err("save_connection_credentials", {{"profileKey", "fresh"}, {"secretPayload", "********"}}),
              "no stored secret to keep for this connection; enter the secret again");
    EXPECT_EQ(stored("ws_default", "fresh"), nullptr);

    // An engine form sent back with masks: the mask stands for the profile's
    // stored value, never for itself.
    EXPECT_EQ(err("configure_rest_json_engine", {{"url", "http://127.0.0.1:9/x"}, {"bearerToken", "********"}}),
              "a masked secret needs the profileKey it was loaded from; enter the secret again");
    // The profile is named this time, but its secret is the plain text "hunter2" left by the table
    // above, which has no bearerToken field to take a value from.
    EXPECT_EQ(err("configure_rest_json_engine",
                  {{"url", "http://127.0.0.1:9/x"}, {"bearerToken", "********"}, {"profileKey", "lake"}}),
              "no stored value for `bearerToken` of connection 'lake'; enter it again");
}

TEST_F(WorkspaceCommands, OneWorkspaceNeverReachesAnothersSecret) {
    const auto other = create("Other");
    add_profile("ws_default", "p1");
    add_profile("ws_default", "pB");
    // Entries as the first scoped naming wrote them, and an unscoped one that
    // both workspaces' profiles use.
    for (const auto& [key, secret] : std::vector<std::pair<std::string, std::string>>{{"p1", "default-p1"}, {"pB", "default-pB"}}) {
        const auto e = earlier_scoped_credential_entry("ws_default", key);
        ASSERT_TRUE(store_->set(e.service, e.account, secret));
    }
    add_profile(other, "pg");
    add_profile("ws_default", "pg");
    const auto legacy = legacy_connection_credential_entry("pg");
    ASSERT_TRUE(store_->set(legacy.service, legacy.account, "shared"));
    const auto earlier_p1 = earlier_scoped_credential_entry("ws_default", "p1");
    const auto earlier_pB = earlier_scoped_credential_entry("ws_default", "pB");
    // Reads one entry by its exact name. load and stored find a secret under more than one naming,
    // and load may move it, so they could not show where a value lies.
    auto raw = [&](const CredentialEntry& e) { return store_->get(e.service, e.account).value(); };

    // From the other workspace, keys that spell ws_default's entries reach nothing.
    EXPECT_EQ(load(other, "ws_default/p1"), nullptr);
    // The delete succeeds because a missing entry is fine, and it must not touch pB of ws_default,
    // which is checked below.
    EXPECT_EQ(ok("delete_connection_credentials", {{"workspaceId", other}, {"profileKey", "ws_default/pB"}}), nullptr);
    add_profile(other, "ws_default/p1");  // even with a profile of that key
    EXPECT_EQ(load(other, "ws_default/p1"), nullptr);
    EXPECT_EQ(raw(earlier_p1), "default-p1");
    EXPECT_EQ(raw(earlier_pB), "default-pB");

    // The shared unscoped entry serves both and stays for both.
    EXPECT_EQ(load(other, "pg"), "********");
    // A read leaves the shared entry in place. Moving it into one workspace's scope would take it
    // from the other profile that relies on it.
    EXPECT_EQ(raw(legacy), "shared");
    EXPECT_EQ(load("ws_default", "pg"), "********");
    EXPECT_EQ(raw(legacy), "shared");
    ok("forget_connection_profile", {{"workspaceId", other}, {"profileKey", "pg"}});
    EXPECT_EQ(raw(legacy), "shared") << "ws_default still has the key";
    EXPECT_EQ(stored("ws_default", "pg"), "shared");

    // ws_default's own earlier entry of pB is its own: read and moved.
    EXPECT_EQ(load("ws_default", "pB"), "********");
    EXPECT_EQ(raw(earlier_pB), std::nullopt);
    EXPECT_EQ(raw(connection_credential_entry("ws_default", "pB")), "default-pB");

    // An unknown workspace is an error, not an empty scope.
    const std::vector<std::pair<std::string, Json>> unknown = {
        {"load_connection_credentials", {{"workspaceId", "ws_nope"}, {"profileKey", "pg"}}},
        {"save_connection_credentials", {{"workspaceId", "ws_nope"}, {"profileKey", "pg"}, {"secretPayload", "x"}}},
        {"delete_connection_credentials", {{"workspaceId", "ws_nope"}, {"profileKey", "pg"}}},
    };
    for (const auto& [name, args] : unknown) EXPECT_EQ(err(name, args), "workspace not found") << name;
    // The refused save must not have written an entry for the unknown id.
    EXPECT_EQ(raw(connection_credential_entry("ws_nope", "pg")), std::nullopt);
}

TEST_F(WorkspaceCommands, TextsStayWholeAcrossANul) {
    using namespace std::string_literals;
    // The s suffix keeps the text after the NUL; built from a plain literal, the string would end
    // there. A hex escape takes in any hex digits that follow it, so mind the letter after one
    // when changing this text.
    const std::string secret = "p\xC3\xA4ssw\xC3\xB6rd \xF0\x9F\x94\x91\0tail"s;
    ok("save_connection_credentials", {{"profileKey", "pg"}, {"secretPayload", secret}});
    EXPECT_EQ(stored("ws_default", "pg"), secret);
    // Keys that differ only after a NUL would share a store entry: refused.
    const std::string cut = "pg\0other"s;
    EXPECT_EQ(err("save_connection_credentials", {{"profileKey", cut}, {"secretPayload", "x"}}),
              "profile key must not contain a NUL character");
    EXPECT_EQ(err("load_connection_credentials", {{"profileKey", cut}}), "profile key must not contain a NUL character");
    // The refused key starts with "pg", so a store that cut names at the NUL would have
    // overwritten this secret.
    EXPECT_EQ(stored("ws_default", "pg"), secret);
}

TEST_F(WorkspaceCommands, DetectedCredentialsReplaceTheSecret) {
    // The four variables are fixed for the test, so credentials on the machine that runs it cannot
    // change the result.
    Env key("AWS_ACCESS_KEY_ID", "  AKIA123 ");
    Env secret("AWS_SECRET_ACCESS_KEY", "s3cr3t");
    Env token("AWS_SESSION_TOKEN", nullptr);
    Env gcp("GOOGLE_APPLICATION_CREDENTIALS", nullptr);
    ok("save_connection_credentials", {{"profileKey", "lake"}, {"secretPayload", "password"}});

    // There is nothing to detect for this connector, so the answer is false and the saved password
    // stays.
    EXPECT_EQ(ok("apply_detected_credentials", {{"profileKey", "lake"}, {"connectorId", "postgres"}}), false);
    EXPECT_EQ(stored("ws_default", "lake"), "password");
    EXPECT_EQ(ok("apply_detected_credentials", {{"profileKey", "lake"}, {"connectorId", "gcp"}}), false)
        << "no Google file under the test's HOME";

    // Both names lead to the same credentials, whatever their case. The access key is trimmed, and
    // the session token, which is not set, is left out of the stored JSON.
    for (const char* kind : {"s3", "AWS"}) {
        EXPECT_EQ(ok("apply_detected_credentials", {{"profileKey", "lake"}, {"connectorId", kind}}), true);
        EXPECT_EQ(stored("ws_default", "lake"), R"({"access_key_id":"AKIA123","secret_access_key":"s3cr3t"})");
    }

    const auto path = (dir_ / "sa.json").string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // command reads it.
    std::ofstream(path) << R"({"type":"service_account"})";
    // A second guard on the same variable. It is destroyed before gcp, so the two undo their
    // changes in the right order.
    Env file("GOOGLE_APPLICATION_CREDENTIALS", path.c_str());
    EXPECT_EQ(ok("apply_detected_credentials", {{"profileKey", "bq"}, {"connectorId", "BigQuery"}}), true);
    // The file's content is stored as one string inside a JSON object. Its quotes are therefore
    // escaped, and building the expected text with dump avoids writing the escapes by hand.
    EXPECT_EQ(stored("ws_default", "bq"), Json({{"credentials_json", R"({"type":"service_account"})"}}).dump());
}

}  // namespace
}  // namespace korvu
