// The connection secret commands against a real Secret Service: run through
// tests/support/run_with_keyring.sh, which starts a private D-Bus session with an
// unlocked gnome-keyring.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"

namespace korvu {
namespace {

// Stores secrets under the same profile key in two workspaces and checks that masking,
// overwriting, forgetting and deleting in one leave the other alone. Commands go through the
// dispatcher, while a second path reads the same store directly, because the load command answers
// with a mask and cannot show what is really stored. The steps build on each other: the profiles
// must exist before their secrets are saved, and the later removals rely on what the earlier steps
// left.
TEST(KeyringSecrets, TwoWorkspacesWithOneProfileKeyStayApart) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run through run_with_keyring.sh)";
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // constant one.
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-commands-kr-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    // The store is kept in a variable as well as handed to the core, so the test can look into the
    // same store the commands write to.
    auto keyring = make_secret_service_store();
    auto core = build_core(keyring);
    auto kb = KnowledgeBase::open(dir / "knowledge.db");
    ASSERT_TRUE(kb) << kb.error().message();
    *core->app->kb->lock() = *kb;
    // A failed call is recorded with its name and error text but does not stop the test; the
    // caller then gets a null value.
    auto call = [&](const std::string& name, Json args) {
        auto out = core->dispatcher->invoke_blocking(name, std::move(args));
        EXPECT_TRUE(out.ok) << name << ": " << out.text;
        return out.ok ? Json::parse(out.text) : Json();
    };
    const std::string other = call("create_workspace", {{"name", "Other"}})["workspace_id"];
    for (const std::string& ws : {std::string("ws_default"), other})
        call("register_connection_profile", {{"workspaceId", ws},
                                             {"profileKey", "pg"},
                                             {"label", "PG"},
                                             {"provider", "postgres"},
                                             {"publicConfigJson", "{}"},
                                             {"hasSecret", true}});
    call("save_connection_credentials", {{"workspaceId", "ws_default"}, {"profileKey", "pg"}, {"secretPayload", "a"}});
    call("save_connection_credentials", {{"workspaceId", other}, {"profileKey", "pg"}, {"secretPayload", "b"}});
    // Reads around the commands and their masks. The outer check is for a failed lookup and the
    // inner one for a secret that is not there, which becomes null.
    auto stored = [&](const std::string& ws) {
        auto secret = load_connection_secret(*keyring, ws, "pg");
        EXPECT_TRUE(secret) << secret.error().message();
        return secret && *secret ? Json(**secret) : Json(nullptr);
    };
    EXPECT_EQ(stored("ws_default"), "a");
    EXPECT_EQ(stored(other), "b");
    // The page sees masks; a mask sent back keeps the stored value.
    EXPECT_EQ(call("load_connection_credentials", {{"workspaceId", other}, {"profileKey", "pg"}}), "********");
    // The mask stands for "unchanged". If it were saved as text, the stored "b" would turn into
    // eight asterisks.
    call("save_connection_credentials", {{"workspaceId", other}, {"profileKey", "pg"}, {"secretPayload", "********"}});
    EXPECT_EQ(stored(other), "b");
    // A secret with a NUL inside is stored and read back whole.
    using namespace std::string_literals;
    // The s suffix keeps the full length of the literal. Built from a plain character pointer, the
    // string would end at the NUL and lose "tail".
    const std::string whole = "p\xC3\xA4ssw\xC3\xB6rd \xF0\x9F\x94\x91\0tail"s;
    call("save_connection_credentials", {{"workspaceId", other}, {"profileKey", "pg"}, {"secretPayload", whole}});
    EXPECT_EQ(stored(other), whole);

    // Forgetting the profile also removes its secret, so the load that follows gives null. The
    // default workspace holds the same profile key and must keep its own "a".
    call("forget_connection_profile", {{"workspaceId", other}, {"profileKey", "pg"}});
    EXPECT_EQ(call("load_connection_credentials", {{"workspaceId", other}, {"profileKey", "pg"}}), nullptr);
    EXPECT_EQ(stored("ws_default"), "a");

    // Deleting a whole workspace must not reach into another one's secrets either.
    call("delete_workspace", {{"workspaceId", other}});
    EXPECT_EQ(stored("ws_default"), "a");
    EXPECT_EQ(call("delete_connection_credentials", {{"workspaceId", "ws_default"}, {"profileKey", "pg"}}), nullptr);
    EXPECT_EQ(call("load_connection_credentials", {{"workspaceId", "ws_default"}, {"profileKey", "pg"}}), nullptr);

    core.reset();
    // With an error code passed in, a folder that cannot be removed does not throw and so does not
    // fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace korvu
