// A sink profile's option secrets in a real Secret Service: run through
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

// Saves a sink profile twice through the dispatcher, the second time with its secret masked, then
// reads the keyring directly to see what was kept. The knowledge base lives in a temporary folder,
// while the secret goes to the session's Secret Service.
TEST(SinkProfileKeyring, SecretOptionsAreKeptAcrossAMaskedResend) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run through run_with_keyring.sh)";
    // Held in a string because mkdtemp writes the generated name over the X characters in place.
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-monitors-kr-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    auto keyring = make_secret_service_store();
    auto core = build_core(keyring);
    auto kb = KnowledgeBase::open(dir / "knowledge.db");
    ASSERT_TRUE(kb) << kb.error().message();
    *core->app->kb->lock() = *kb;
    auto upsert = [&](const std::string& options) {
        auto out = core->dispatcher->invoke_blocking(
            "upsert_sink_profile", {{"profile",
                                     {{"profileId", "lake"},
                                      {"name", "Lake"},
                                      {"landingPrefix", "s3://l/"},
                                      {"curatedPrefix", "s3://c/"},
                                      {"optionsJson", options}}}});
        EXPECT_TRUE(out.ok) << out.text;
        // A failed command gives an empty string, so the comparisons below fail too.
        return out.ok ? Json::parse(out.text)["optionsJson"].get<std::string>() : std::string();
    };
    const std::string shown = upsert(R"({"region":"eu","client_secret":"keyring-held-value"})");
    EXPECT_EQ(shown, R"({"region":"eu","client_secret":"********"})");
    // The region changes while the mask must stand for the stored secret, not replace it.
    EXPECT_EQ(upsert(R"({"region":"us","client_secret":"********"})"), R"({"region":"us","client_secret":"********"})");
    auto stored = load_connection_secret(*keyring, "ws_default", "sink_profile_lake");
    ASSERT_TRUE(stored) << stored.error().message();
    ASSERT_TRUE(*stored);
    // Only the secret option is in the keyring; region is not.
    EXPECT_EQ(**stored, R"({"client_secret":"keyring-held-value"})");
    // The entry is outside the temporary folder, so deleting the folder would not remove it.
    ASSERT_TRUE(remove_connection_secret(*keyring, "ws_default", "sink_profile_lake"));
    core.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvu
