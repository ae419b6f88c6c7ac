// Lakehouse catalog configurations against a real Secret Service: run through
// tests/support/run_with_keyring.sh, which starts a private D-Bus session with an
// unlocked gnome-keyring.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "app/lib.hpp"
#include "app/memory/catalog/lakehouse_configs.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"

namespace korvu {
namespace {

// Saves a lakehouse catalog configuration through the dispatcher, reads it back and deletes it,
// checking that the access token moves from the JSON to the keyring and goes when the
// configuration does. The core and the test share one keyring store, so the test can read the
// secret directly by the reference the row carries. The steps depend on each other: the id
// returned by the upsert forms that reference.
TEST(CatalogConfigKeyring, ATokenInTheSettingsIsKeptInTheKeyringAndGoesWithTheConfiguration) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run through run_with_keyring.sh)";
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-catalog-kr-XXXXXX").string();
    // `mkdtemp` overwrites the XXXXXX in place, so it needs a writable string.
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    auto keyring = make_secret_service_store();
    auto core = build_core(keyring);
    auto kb = KnowledgeBase::open(dir / "knowledge.db");
    ASSERT_TRUE(kb) << kb.error().message();
    *core->app->kb->lock() = *kb;
    auto call = [&](const std::string& name, Json args) {
        auto out = core->dispatcher->invoke_blocking(name, std::move(args));
        EXPECT_TRUE(out.ok) << name << ": " << out.text;
        return out.ok ? Json::parse(out.text) : Json();
    };
    const std::string id = call("upsert_lakehouse_catalog_config",
                                {{"args",
                                  {{"workspace_id", "ws1"},
                                   {"name", "prod"},
                                   {"kind", "biglake"},
                                   {"config_json", R"({"project_id":"p","access_token":"ya29.keyring"})"}}}});
    const Json row = call("get_lakehouse_catalog_config", {{"workspaceId", "ws1"}, {"name", "prod"}});
    // The token's member is gone altogether, not left behind as null or "".
    EXPECT_EQ(row["config_json"], R"({"project_id":"p"})");
    const std::string ref = "ws1/" + id;
    EXPECT_EQ(row["secret_ref"], ref);
    auto secret = read_lakehouse_catalog_secret(*keyring, ref);
    ASSERT_TRUE(secret) << secret.error().message();
    EXPECT_EQ(*secret, "ya29.keyring");

    EXPECT_EQ(call("delete_lakehouse_catalog_config", {{"workspaceId", "ws1"}, {"name", "prod"}}), true);
    EXPECT_FALSE(read_lakehouse_catalog_secret(*keyring, ref));

    // The core works on knowledge.db, so it goes before the directory does.
    core.reset();
    // With an error code, a failed cleanup does not throw.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace korvu
