// The session's tokens in the credential store, and the expiry of fresh tokens.
#include <gtest/gtest.h>

#include "app/identity/token_store.hpp"
#include "app/memory/kb_time.hpp"

namespace korvu::identity {
namespace {

using namespace std::chrono;

//! A store that refuses every call with the platform's own words.
class BrokenStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string&, const std::string&) override { return fail("locked"); }
    Result<void> set(const std::string&, const std::string&, const std::string&) override { return fail("locked"); }
    Result<bool> remove(const std::string&, const std::string&) override { return fail("locked"); }
};

TEST(TokenStore, EntriesRoundTripAndFailuresAreNamed) {
    MemoryCredentialStore store;
    const StoredTokens tokens{"a", std::nullopt, "i", "Bearer"};
    ASSERT_TRUE(store_tokens(store, "sess_1", tokens));
    EXPECT_EQ(*store.get("com.korvudb.desktop.identity", "sess_1"),
              R"({"access_token":"a","refresh_token":null,"id_token":"i","token_type":"Bearer"})");
    EXPECT_EQ(**load_stored_tokens(store, "sess_1"), tokens);

    // None and success for what is not there, twice over.
    EXPECT_EQ(*load_stored_tokens(store, "sess_none"), std::nullopt);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(clear_stored_tokens(store, "sess_1"));
    EXPECT_EQ(*load_stored_tokens(store, "sess_1"), std::nullopt);

    // A corrupt entry fails to load and stays until overwritten or cleared.
    ASSERT_TRUE(store.set("com.korvudb.desktop.identity", "sess_2", R"({"access_token":"a","id_token":"i"})"));
    auto corrupt = load_stored_tokens(store, "sess_2");
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error().chain_text(),
              "failed to parse stored tokens\n  caused by: missing field `token_type` at line 1 column 35");
    EXPECT_TRUE(*store.get("com.korvudb.desktop.identity", "sess_2"));

    BrokenStore broken;
    EXPECT_EQ(store_tokens(broken, "s", tokens).error().message(), "failed to write to OS keychain: locked");
    EXPECT_EQ(load_stored_tokens(broken, "s").error().message(), "failed to read OS keychain: locked");
    EXPECT_EQ(clear_stored_tokens(broken, "s").error().message(), "failed to clear identity keychain entry: locked");
    EXPECT_TRUE(load_stored_tokens(store, std::string("s\0t", 3)).error().message().starts_with("failed to construct keychain entry: "));
}

TEST(TokenStore, ExpiryOfFreshTokens) {
    struct Case {
        std::optional<std::uint64_t> expires_in;
        seconds lifetime;
    };
    const std::vector<Case> cases = {
        {3600, seconds(3600)},
        {std::nullopt, seconds(3600)},
        {0, seconds(0)},
        {86400, seconds(86400)},
        {std::numeric_limits<std::uint64_t>::max(), seconds(3600)},  // beyond a millisecond count
    };
    for (const auto& c : cases) {
        const auto before = system_clock::now();
        const auto at = expires_at_from_now(c.expires_in);
        EXPECT_GE(at, before + c.lifetime);
        EXPECT_LE(at, system_clock::now() + c.lifetime);
    }
    // Fits a millisecond count but not the clock: the latest time, written without a crash.
    EXPECT_EQ(expires_at_from_now(9'000'000'000'000'000u), system_clock::time_point::max());
    EXPECT_FALSE(rfc3339_utc(system_clock::time_point::max()).empty());
    EXPECT_EQ(rfc3339_utc(sys_days{2025y / 1 / 2} + hours(3) + minutes(4) + seconds(5)), "2025-01-02T03:04:05+00:00");
    EXPECT_EQ(sha256_hex_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace korvu::identity
