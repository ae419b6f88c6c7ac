/*
 * Tests how connection secrets are named, saved, loaded, moved, removed, masked and merged. The
 * entry tests run the library's functions against an in-memory store, with a fake table of
 * workspaces and profile keys deciding who may use entries left under the earlier names; a store
 * that fails on every call covers the error path. Entries under the earlier names are put straight
 * into the store, then a load or remove is made and the raw entries are read back to see what
 * moved or stayed. Those steps build on each other, so their order matters. The masking tests need
 * no store and compare whole texts.
 */
#include "app/platform/credential_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <map>
#include <set>

#include "common/json.hpp"

namespace korvu {
namespace {

// A store whose every call fails, as a locked keyring does.
class FailingStore final : public CredentialStore {
public:
    // The outer result carries the failure and the inner optional a missing entry, so a locked
    // store can't be mistaken for one without the secret.
    Result<std::optional<std::string>> get(const std::string&, const std::string&) override {
        return fail("keyring is locked");
    }
    Result<void> set(const std::string&, const std::string&, const std::string&) override {
        return fail("keyring is locked");
    }
    Result<bool> remove(const std::string&, const std::string&) override { return fail("keyring is locked"); }
};

// The owners as a knowledge base would report them: workspaces and the
// profile keys each one has.
class FakeOwners final : public EntryOwners {
public:
    // A workspace with an empty key set still exists; it merely holds no profile. Tests fill and
    // change this map directly, and the next call sees the change.
    std::map<std::string, std::set<std::string>> profiles;  // workspace -> keys

    // Lists every workspace that has the key, in the map's sorted order, or an empty list when
    // none has it. The list is what tells a shared unscoped entry from one with a single holder.
    Result<std::vector<std::string>> workspaces_with_profile_key(std::string_view key) override {
        std::vector<std::string> out;
        for (const auto& [ws, keys] : profiles)
            if (keys.contains(std::string(key))) out.push_back(ws);
        return out;
    }
    Result<bool> workspace_exists(std::string_view ws) override { return profiles.contains(std::string(ws)); }
};

// Reads one raw entry without going through load_connection_secret, which may copy or move entries
// while looking. Checks made with it therefore leave the store as it was.
std::optional<std::string> stored(MemoryCredentialStore& store, const CredentialEntry& e) {
    return store.get(e.service, e.account).value();
}

TEST(UtilCredentialEntries, EntriesAreScopedByWorkspaceAndProfile) {
    auto a = connection_credential_entry("ws1", "pg_main");
    // Each part is written after its length: "ws1" has 3 characters and "pg_main" has 7, giving
    // "3:ws1|7:pg_main". The lengths fix where each part ends even when a name itself contains "|"
    // or ":".
    EXPECT_EQ(a.service, "com.korvudb.desktop.workspace_credentials");
    EXPECT_EQ(a.account, "3:ws1|7:pg_main");
    // The earlier namings keep their own service and accounts.
    EXPECT_EQ(earlier_scoped_credential_entry("a/b", "c").account, "a%2Fb/c");
    EXPECT_EQ(legacy_connection_credential_entry("pg").service, "com.korvudb.desktop.credentials");

    MemoryCredentialStore store;
    ASSERT_TRUE(save_connection_secret(store, "ws1", "pg", R"({"password":"one"})"));
    ASSERT_TRUE(save_connection_secret(store, "ws2", "pg", R"({"password":"two"})"));
    EXPECT_EQ(load_connection_secret(store, "ws1", "pg").value(), R"({"password":"one"})");
    EXPECT_EQ(load_connection_secret(store, "ws2", "pg").value(), R"({"password":"two"})");
    // A pair that was never saved is a successful load with no value, not an error.
    EXPECT_EQ(load_connection_secret(store, "ws1", "other").value(), std::nullopt);
}

TEST(UtilCredentialEntries, NoTwoPairsShareAnEntry) {
    const std::string nul_free_long(4096, 'k');
    // The texts are chosen to imitate separators, escapes and length prefixes, and to include the
    // empty and the very long name. They must stay distinct, since a repeated text would produce
    // the same pair twice and fail the check below. Joined by a bare "/", for example, ("", "/")
    // and ("/", "") would both become "//".
    const std::vector<std::string> texts = {"",      "a",  "b",          "a/b", "ws/p",   "ws",       "p",
                                            "%2F",   "%",  "/",          "|",   "1:a|1:b", "3:ws|1:p", "a|b",
                                            "pässwörd 🔑", "ключ", nul_free_long, "ws_default", "ws_default/p1", "p1"};
    // Maps each entry name to the pair that first produced it.
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> seen;
    for (const auto& ws : texts)
        for (const auto& key : texts) {
            const auto e = connection_credential_entry(ws, key);
            // emplace leaves an existing element alone, so on a collision `it` points at the
            // earlier pair and the message can name both.
            auto [it, fresh] = seen.emplace(std::pair{e.service, e.account}, std::pair{ws, key});
            EXPECT_TRUE(fresh) << "(" << ws << ", " << key << ") shares an entry with (" << it->second.first << ", "
                               << it->second.second << ")";
            // No current entry is an account of the earlier namings.
            EXPECT_NE(e.service, legacy_connection_credential_entry(key).service);
        }

    // And through the store: every pair reads back its own secret.
    MemoryCredentialStore store;
    // All pairs are saved before any is read, so a later save that overwrote an earlier pair's
    // secret would show. The joining character \x1f occurs in none of the texts, which makes each
    // secret unique to its pair.
    for (const auto& ws : texts)
        for (const auto& key : texts) ASSERT_TRUE(save_connection_secret(store, ws, key, ws + "\x1f" + key));
    for (const auto& ws : texts)
        for (const auto& key : texts) EXPECT_EQ(load_connection_secret(store, ws, key).value(), ws + "\x1f" + key);
}

TEST(UtilCredentialEntries, NulInANameIsRefusedAndInASecretKept) {
    MemoryCredentialStore store;
    using namespace std::string_literals;
    // The s suffix keeps the full length, 7 characters here. A plain literal turned into a
    // std::string would stop at the NUL and become just "pg", testing nothing.
    const std::string key_with_nul = "pg\0tail"s;
    const std::string ws_with_nul = "ws\0x"s;
    struct Case {
        std::string ws, key, error;
    };
    for (const auto& c : std::vector<Case>{{"ws", key_with_nul, "profile key must not contain a NUL character"},
                                           {ws_with_nul, "pg", "workspace id must not contain a NUL character"}}) {
        // Save, load and remove must refuse the name with the same text, which also tells which of
        // the two parts is at fault.
        EXPECT_EQ(save_connection_secret(store, c.ws, c.key, "s").error().message(), c.error);
        EXPECT_EQ(load_connection_secret(store, c.ws, c.key).error().message(), c.error);
        EXPECT_EQ(remove_connection_secret(store, c.ws, c.key).error().message(), c.error);
    }
    // A secret is data, not a name: it need not be JSON, and the bytes after the NUL must come
    // back too.
    const std::string secret = "p\xC3\xA4sswort \xF0\x9F\x94\x91\0tail"s;
    ASSERT_TRUE(save_connection_secret(store, "ws", "pg", secret));
    EXPECT_EQ(load_connection_secret(store, "ws", "pg").value(), secret);
}

TEST(UtilCredentialEntries, EarlierEntriesAreReadOnlyWhereTheyAreUnambiguous) {
    FakeOwners owners;
    // "shared" has two holders, "solo" has one, and ws2's key "ws1/pg" is spelled like a workspace
    // and key joined by a slash. The cases below rest on these three situations.
    owners.profiles = {{"ws1", {"pg", "shared"}}, {"ws2", {"shared", "ws1/pg"}}, {"ws3", {"solo"}}};
    MemoryCredentialStore store;
    // The unscoped name is built from the key alone, so every workspace with that key points at
    // the same entry.
    const auto legacy = [](std::string_view key) { return legacy_connection_credential_entry(key); };
    const auto earlier = [](std::string_view ws, std::string_view key) {
        return earlier_scoped_credential_entry(ws, key);
    };
    ASSERT_TRUE(store.set(legacy("shared").service, legacy("shared").account, "shared-old"));
    ASSERT_TRUE(store.set(legacy("solo").service, legacy("solo").account, "solo-old"));
    ASSERT_TRUE(store.set(earlier("ws3", "x").service, earlier("ws3", "x").account, "ws3-x"));
    // "ws1/pg" is both ws1's earlier scoped entry of "pg" and the unscoped
    // entry of ws2's profile key "ws1/pg": nobody may read it.
    ASSERT_TRUE(store.set(earlier("ws1", "pg").service, earlier("ws1", "pg").account, "ambiguous"));

    // The unscoped entry shared by two workspaces: read and copied, never moved.
    EXPECT_EQ(load_connection_secret(store, "ws1", "shared", &owners).value(), "shared-old");
    // The old entry has to survive ws1's load, because ws2 has not read it yet; the load of ws2
    // below depends on it.
    EXPECT_EQ(stored(store, legacy("shared")), "shared-old");
    EXPECT_EQ(stored(store, connection_credential_entry("ws1", "shared")), "shared-old");
    EXPECT_EQ(load_connection_secret(store, "ws2", "shared", &owners).value(), "shared-old");

    // The unscoped entry of one workspace alone: moved.
    EXPECT_EQ(load_connection_secret(store, "ws3", "solo", &owners).value(), "solo-old");
    EXPECT_EQ(stored(store, legacy("solo")), std::nullopt);
    // The unscoped entry is gone by now, so this second load can only be served from the entry
    // written by the first.
    EXPECT_EQ(load_connection_secret(store, "ws3", "solo", &owners).value(), "solo-old");

    // A workspace without a profile of the key never reads its unscoped entry.
    ASSERT_TRUE(store.set(legacy("solo").service, legacy("solo").account, "solo-again"));
    // Only ws3 holds "solo". For ws1 the load succeeds with no value, and the entry remains for
    // its holder.
    EXPECT_EQ(load_connection_secret(store, "ws1", "solo", &owners).value(), std::nullopt);
    EXPECT_EQ(stored(store, legacy("solo")), "solo-again");

    // The earlier scoped entry of a pair is moved under the current name.
    EXPECT_EQ(load_connection_secret(store, "ws3", "x", &owners).value(), "ws3-x");
    EXPECT_EQ(stored(store, earlier("ws3", "x")), std::nullopt);
    EXPECT_EQ(stored(store, connection_credential_entry("ws3", "x")), "ws3-x");

    // The ambiguous entry stays unread and in place from either side.
    EXPECT_EQ(load_connection_secret(store, "ws1", "pg", &owners).value(), std::nullopt);
    // ws2 is the only holder of the key "ws1/pg", but that alone is not enough, since ws1 holds
    // "pg" and could equally own the entry.
    EXPECT_EQ(load_connection_secret(store, "ws2", "ws1/pg", &owners).value(), std::nullopt);
    EXPECT_EQ(stored(store, earlier("ws1", "pg")), "ambiguous");
}

TEST(UtilCredentialEntries, RemoveTakesOnlyWhatIsThePairsAlone) {
    FakeOwners owners;
    owners.profiles = {{"ws1", {"pg", "shared"}}, {"ws2", {"shared"}}, {"wsB", {"pB"}}};
    MemoryCredentialStore store;
    const auto legacy_shared = legacy_connection_credential_entry("shared");
    const auto other_ws = earlier_scoped_credential_entry("wsB", "pB");
    ASSERT_TRUE(store.set(legacy_shared.service, legacy_shared.account, "old"));
    ASSERT_TRUE(store.set(other_ws.service, other_ws.account, "wsB's secret"));
    ASSERT_TRUE(save_connection_secret(store, "ws1", "shared", "new"));

    // True means that something was removed, here the pair's current entry; the unscoped one is
    // checked next.
    EXPECT_EQ(remove_connection_secret(store, "ws1", "shared", &owners).value(), true);
    EXPECT_EQ(stored(store, legacy_shared), "old") << "ws2 still has the key";
    // From ws1, the key "wsB/pB" spells wsB's earlier entry: it stays.
    EXPECT_EQ(remove_connection_secret(store, "ws1", "wsB/pB", &owners).value(), false);
    EXPECT_EQ(stored(store, other_ws), "wsB's secret");

    // The last holder takes the unscoped entry with it.
    owners.profiles["ws2"].clear();
    // The current entry went with the first removal, so true now comes from the unscoped entry.
    // The owners still list ws1 as a holder, which shows that the pair being removed does not
    // block itself.
    EXPECT_EQ(remove_connection_secret(store, "ws1", "shared", &owners).value(), true);
    EXPECT_EQ(stored(store, legacy_shared), std::nullopt);
    // Removing a pair with nothing left is a success that returns false, so a repeated removal
    // does no harm.
    EXPECT_EQ(remove_connection_secret(store, "ws1", "shared", &owners).value(), false);

    // Without owners nothing of the earlier namings is touched.
    ASSERT_TRUE(store.set(legacy_shared.service, legacy_shared.account, "old"));
    // With no owners passed, nobody can tell who else uses the old entry, so it stays and the
    // result is false.
    EXPECT_EQ(remove_connection_secret(store, "ws1", "shared").value(), false);
    EXPECT_EQ(stored(store, legacy_shared), "old");
}

// A failing store must surface as its own error, not as "no secret" from a load or "nothing
// removed" from a removal.
TEST(UtilCredentialEntries, StoreErrorsPassUnchanged) {
    FailingStore store;
    auto loaded = load_connection_secret(store, "ws", "pg");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "keyring is locked");
    EXPECT_EQ(remove_connection_secret(store, "ws", "pg").error().message(), "keyring is locked");
}

TEST(UtilCredentialEntries, MaskHidesSecretFieldsAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string stored, masked;
    };
    // The results are compared as text, so member order and spacing count as well. Within an
    // object, secret fields and nested values become the mask and plain fields stay; a text that
    // is not an object, or is nested too deeply, is masked whole.
    const std::vector<Case> cases = {
        {"password", R"({"password":"pw"})", R"({"password":"********"})"},
        {"aws keys and token",
         R"({"access_key_id":"AKIA","secret_access_key":"s","session_token":"t"})",
         R"({"access_key_id":"********","secret_access_key":"********","session_token":"********"})"},
        {"rest secrets", R"({"bearerToken":"b","extraHeadersJson":"{\"X-Api-Key\":\"k\"}"})",
         R"({"bearerToken":"********","extraHeadersJson":"********"})"},
        {"uri and service account", R"({"uri":"mongodb://u:p@h","credentials_json":"{}"})",
         R"({"uri":"********","credentials_json":"********"})"},
        {"plain fields stay", R"({"username":"alice","region":"eu-west-1","password":"pw"})",
         R"({"username":"alice","region":"eu-west-1","password":"********"})"},
        {"nested value masked whole", R"({"extra":{"a":"b"}})", R"({"extra":"********"})"},
        {"not an object", "plain-password", "********"},
        {"array", R"(["a"])", "********"},
        {"deep nesting is not parsed", std::string(300, '[') + std::string(300, ']'), "********"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_secret_document(c.stored), c.masked) << c.name;
}

TEST(UtilCredentialEntries, MaskSentBackKeepsTheStoredValue) {
    // Inside this test the name hides the helper function `stored` above.
    const std::optional<std::string> stored = R"({"access_key_id":"AKIA","secret_access_key":"old"})";
    struct Case {
        const char* name;
        std::string incoming;
        std::optional<std::string> stored;
        std::string expected;  // or the error text
        bool ok = true;
    };
    // A mask counts only when it is the entire value. In the retyped case access_key_id is still
    // masked and takes "AKIA" from the stored text, while secret_access_key arrives as "new" and
    // replaces "old". A mask with no stored counterpart is an error naming the field by its path,
    // such as `routes.c`, so the mask itself is never saved as a secret.
    const std::vector<Case> cases = {
        {"unchanged mask keeps the value", R"({"access_key_id":"********","secret_access_key":"********"})", stored,
         R"({"access_key_id":"AKIA","secret_access_key":"old"})"},
        {"a retyped field replaces it", R"({"access_key_id":"********","secret_access_key":"new"})", stored,
         R"({"access_key_id":"AKIA","secret_access_key":"new"})"},
        {"no mask: stored as sent", R"({"password":"x"})", stored, R"({"password":"x"})"},
        {"whole mask keeps the whole document", "********", std::optional<std::string>("plain"), "plain"},
        {"mask inside a longer value is a value", "pass********word", stored, "pass********word"},
        {"mask without a stored field", R"({"password":"********"})", stored,
         "no stored value to keep for `password`; enter it again", false},
        {"a nested mask keeps its stored member beside a changed one",
         R"({"routes":{"a":"********","b":"https://new"}})", std::optional<std::string>(R"({"routes":{"a":"https://old","b":"https://x"}})"),
         R"({"routes":{"a":"https://old","b":"https://new"}})"},
        {"a nested mask without a stored member", R"({"routes":{"c":"********"}})",
         std::optional<std::string>(R"({"routes":{"a":"https://old"}})"),
         "no stored value to keep for `routes.c`; enter it again", false},
        {"mask with nothing stored", "********", std::nullopt,
         "no stored secret to keep for this connection; enter the secret again", false},
    };
    for (const auto& c : cases) {
        auto merged = merge_masked_secret(c.incoming, c.stored);
        // This has to stop the test on a mismatch, because the next line reads either the value or
        // the error depending on `ok`.
        ASSERT_EQ(merged.has_value(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? *merged : merged.error().message(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace korvu
