#include "app/platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

constexpr const char* kNoStore =
    "No secret store is running: start a desktop session or gnome-keyring-daemon; the key was not saved";

// GLib's own texts for a missing bus or service become one plain instruction;
// any other failure keeps its cause.
TEST(CredentialStore, MissingSecretServiceIsSaidPlainly) {
    const std::pair<const char*, std::string> cases[] = {
        {"Cannot autolaunch D-Bus without X11 $DISPLAY", kNoStore},
        {"Could not connect: No such file or directory", kNoStore},
        {"Cannot spawn a message bus without a machine-id: Unable to load /var/lib/dbus/machine-id", kNoStore},
        {"The name org.freedesktop.secrets was not provided by any .service files", kNoStore},
        {"Cannot create an item in a locked collection", "secret service store failed: Cannot create an item in a locked collection"},
    };
    for (const auto& [cause, want] : cases)
        EXPECT_EQ(secret_service_error_text("secret service store failed", cause, "the key was not saved"), want)
            << cause;
}

// Without a session bus in the environment and no display to start one from,
// the real backend answers the same text.
TEST(CredentialStore, SavingWithoutASessionBusSaysWhatIsMissing) {
    const auto runtime = std::filesystem::temp_directory_path() / "korvu-no-bus-runtime";
    std::filesystem::create_directories(runtime);
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testsupport::ScopedEnv display("DISPLAY", std::nullopt);
    testsupport::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // GLib also looks for a bus socket in the runtime folder.
    testsupport::ScopedEnv run("XDG_RUNTIME_DIR", runtime.string());
    auto saved = make_secret_service_store()->set("com.korvudb.desktop.test", "acct", "pw");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), kNoStore);
    std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace korvu
