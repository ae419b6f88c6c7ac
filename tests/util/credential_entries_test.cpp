/*
 * Checks how connection secrets are named, saved, loaded and removed in a credential store. An
 * entry is keyed by workspace and profile, while a legacy entry is keyed by profile alone. Loading
 * looks at the scoped entry first and, if it is missing, moves the legacy one into its place, so a
 * load can write to the store. Removing has to clear both, or the next load would bring the legacy
 * secret back.
 */
#include "app/platform/credential_entries.hpp"

#include <gtest/gtest.h>

namespace korvu {
namespace {

// A store whose every call fails, as a locked keyring does.
class FailingStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string&, const std::string&) override {
        return fail("keyring is locked");
    }
    Result<void> set(const std::string&, const std::string&, const std::string&) override {
        return fail("keyring is locked");
    }
    Result<bool> remove(const std::string&, const std::string&) override { return fail("keyring is locked"); }
};

TEST(UtilCredentialEntries, EntriesAreScopedByWorkspaceAndProfile) {
    auto a = connection_credential_entry("ws1", "pg_main");
    EXPECT_EQ(a.service, "com.korvudb.desktop.credentials");
    EXPECT_EQ(a.account, "ws1/pg_main");
    // A slash in the workspace id cannot make two pairs collide.
    EXPECT_NE(connection_credential_entry("a/b", "c").account, connection_credential_entry("a", "b/c").account);
    // Escaping the slash as %2F while leaving the percent sign alone would give both workspace ids
    // here the account a%2Fb/c.
    EXPECT_NE(connection_credential_entry("a%2Fb", "c").account, connection_credential_entry("a/b", "c").account);
    EXPECT_EQ(connection_credential_entry("ws", "").account, "ws/");

    MemoryCredentialStore store;
    ASSERT_TRUE(save_connection_secret(store, "ws1", "pg", R"({"password":"one"})"));
    ASSERT_TRUE(save_connection_secret(store, "ws2", "pg", R"({"password":"two"})"));
    EXPECT_EQ(load_connection_secret(store, "ws1", "pg").value(), R"({"password":"one"})");
    EXPECT_EQ(load_connection_secret(store, "ws2", "pg").value(), R"({"password":"two"})");
    // A missing secret is a success holding no value, so callers can tell it from a store that
    // failed.
    EXPECT_EQ(load_connection_secret(store, "ws1", "other").value(), std::nullopt);
}

TEST(UtilCredentialEntries, LegacyEntryIsReadOnceAndMoved) {
    MemoryCredentialStore store;
    auto legacy = legacy_connection_credential_entry("pg");
    ASSERT_TRUE(store.set(legacy.service, legacy.account, "old-secret"));

    // This load also performs the move that the checks below look for.
    EXPECT_EQ(load_connection_secret(store, "ws1", "pg").value(), "old-secret");
    // Moved: the scoped entry holds it, the legacy one is gone.
    auto scoped = connection_credential_entry("ws1", "pg");
    EXPECT_EQ(store.get(scoped.service, scoped.account).value(), "old-secret");
    EXPECT_EQ(store.get(legacy.service, legacy.account).value(), std::nullopt);
    // Another workspace does not inherit it afterwards.
    EXPECT_EQ(load_connection_secret(store, "ws2", "pg").value(), std::nullopt);

    // A scoped entry wins over a legacy one.
    ASSERT_TRUE(store.set(legacy.service, legacy.account, "stale"));
    // The answer is still "old-secret" and not "stale": a legacy entry is not consulted once a
    // scoped one exists.
    EXPECT_EQ(load_connection_secret(store, "ws1", "pg").value(), "old-secret");
}

TEST(UtilCredentialEntries, RemoveClearsLegacyToo) {
    MemoryCredentialStore store;
    auto legacy = legacy_connection_credential_entry("pg");
    ASSERT_TRUE(store.set(legacy.service, legacy.account, "old"));
    ASSERT_TRUE(save_connection_secret(store, "ws1", "pg", "new"));
    EXPECT_EQ(remove_connection_secret(store, "ws1", "pg").value(), true);
    // Had the legacy entry survived, this load would have found "old" and moved it into the scoped
    // place.
    EXPECT_EQ(load_connection_secret(store, "ws1", "pg").value(), std::nullopt);
    // Removing what is already gone is not an error; the result is just false.
    EXPECT_EQ(remove_connection_secret(store, "ws1", "pg").value(), false);
}

TEST(UtilCredentialEntries, StoreErrorsPassUnchanged) {
    FailingStore store;
    // A failed read must not pass for a missing secret, or the caller would think none had been
    // saved.
    auto loaded = load_connection_secret(store, "ws", "pg");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "keyring is locked");
    EXPECT_EQ(remove_connection_secret(store, "ws", "pg").error().message(), "keyring is locked");
}

}  // namespace
}  // namespace korvu
