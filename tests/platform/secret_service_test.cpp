// Runs against a real Secret Service: tests/support/run_with_keyring.sh starts a
// private D-Bus session with an unlocked gnome-keyring before this binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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

TEST(SecretServiceStore, KeepsTextsWholeAndRefusesNamesItWouldCut) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run through run_with_keyring.sh)";
    using namespace std::string_literals;
    auto store = make_secret_service_store();
    const std::string service = credential_service("test");
    const std::vector<std::string> secrets = {"p\xC3\xA4ssw\xC3\xB6rd \xF0\x9F\x94\x91\0tail"s, "\0"s,
                                              "trailing\0"s, std::string(10000, 'x') + "\0"s + "end"};
    for (const auto& secret : secrets) {
        ASSERT_TRUE(store->set(service, "whole", secret));
        auto back = store->get(service, "whole");
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(**back, secret);
    }
    EXPECT_TRUE(*store->remove(service, "whole"));

    // An account that differs only after a NUL would address the same entry.
    ASSERT_TRUE(store->set(service, "pg", "kept"));
    const std::string cut = "pg\0other"s;
    const std::string refusal = "credential store entry names cannot contain a NUL character";
    EXPECT_EQ(store->set(service, cut, "x").error().message(), refusal);
    EXPECT_EQ(store->get(service, cut).error().message(), refusal);
    EXPECT_EQ(store->remove(service, cut).error().message(), refusal);
    EXPECT_EQ(**store->get(service, "pg"), "kept");
    EXPECT_TRUE(*store->remove(service, "pg"));
}

}  // namespace
}  // namespace korvu
