// Runs against a real Secret Service: tests/frame/run_with_keyring.sh starts a
// private D-Bus session with an unlocked gnome-keyring before this binary.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/platform/credential_store.hpp"

namespace korvu {
namespace {

TEST(SecretServiceStore, StoresReadsReplacesAndRemoves) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run through run_with_keyring.sh)";
    auto store = make_secret_service_store();
    const std::string service = credential_service("test");
    const std::string account = "ws_a/profile";

    auto missing = store->get(service, account);
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_FALSE(*missing);

    ASSERT_TRUE(store->set(service, account, "first secret"));
    ASSERT_TRUE(store->set(service, "ws_b/profile", "other workspace"));
    ASSERT_TRUE(store->set(service, account, "second secret ✓"));
    EXPECT_EQ(**store->get(service, account), "second secret ✓");
    EXPECT_EQ(**store->get(service, "ws_b/profile"), "other workspace");

    auto removed = store->remove(service, account);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(*store->get(service, account));
    EXPECT_FALSE(*store->remove(service, account));
    // Removing one entry leaves its neighbour alone.
    EXPECT_EQ(**store->get(service, "ws_b/profile"), "other workspace");
    EXPECT_TRUE(*store->remove(service, "ws_b/profile"));
}

}  // namespace
}  // namespace korvu
