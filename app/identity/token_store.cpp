/*
 * Keeps a session's tokens as JSON text in the credential store and works out when they expire.
 * Storing, loading and clearing use the same service name and run the same check on the session id
 * before touching the store, so an entry written by one is addressed alike by the others.
 */
#include "app/identity/token_store.hpp"

#include <limits>

#include <fmt/format.h>

#include "app/records/json_text.hpp"
#include "common/digest.hpp"
#include "common/error_messages.hpp"
#include "common/json.hpp"

namespace korvu::identity {

namespace {

//! A session id that no store can name: the Secret Service cuts attributes at a NUL.
Result<void> addressable(const std::string& session_id) {
    // Two ids that agree up to the NUL would otherwise share one entry, and one session could
    // overwrite or clear the other's tokens.
    if (session_id.find('\0') != std::string::npos)
        return fail(msg::keychain_entry("the account name holds a NUL character"));
    return {};
}

}  // namespace

std::string identity_credential_service() { return credential_service("identity"); }

Result<void> store_tokens(CredentialStore& store, const std::string& session_id, const StoredTokens& tokens) {
    KORVU_TRY_VOID(addressable(session_id));
    const std::string text = to_json_text(records::encode(tokens));
    if (auto set = store.set(identity_credential_service(), session_id, text); !set)
        return fail(msg::keychain_write(set.error().message()));
    return {};
}

Result<std::optional<StoredTokens>> load_stored_tokens(CredentialStore& store, const std::string& session_id) {
    KORVU_TRY_VOID(addressable(session_id));
    auto got = store.get(identity_credential_service(), session_id);
    if (!got) return fail(fmt::format("failed to read OS keychain: {}", got.error().message()));
    // A missing entry is a normal, empty answer, while an entry that cannot be parsed is an error
    // below; callers can tell the two apart.
    if (!*got) return std::optional<StoredTokens>{};
    auto tokens = records::decode_text<StoredTokens>(**got);
    if (!tokens) return fail(Error(tokens.error()).context("failed to parse stored tokens"));
    return std::optional<StoredTokens>(std::move(*tokens));
}

Result<void> clear_stored_tokens(CredentialStore& store, const std::string& session_id) {
    KORVU_TRY_VOID(addressable(session_id));
    if (auto removed = store.remove(identity_credential_service(), session_id); !removed)
        return fail(fmt::format("failed to clear identity keychain entry: {}", removed.error().message()));
    return {};
}

std::chrono::system_clock::time_point expires_at_from_now(std::optional<std::uint64_t> expires_in_secs) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
    // Absent, or above kMaxSecs (9223372036854775), becomes 3600; 0 is kept and means expiring
    // now. The bound also keeps the signed cast below from changing the value.
    const std::uint64_t secs = expires_in_secs && *expires_in_secs <= kMaxSecs ? *expires_in_secs : 3600;
    // A lifetime that passes the clock's range ends at the latest time it holds.
    const auto room = duration_cast<seconds>(system_clock::time_point::max() - now).count();
    // On a clock that counts nanoseconds, max() lies about 9.2 billion seconds after 1970, so a
    // lifetime of 10 billion seconds ends here instead of overflowing the sum.
    if (secs >= static_cast<std::uint64_t>(room)) return system_clock::time_point::max();
    return now + seconds(static_cast<std::int64_t>(secs));
}

std::string sha256_hex_digest(std::string_view bytes) { return sha256_hex(bytes); }

}  // namespace korvu::identity
