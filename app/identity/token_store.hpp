#pragma once
// The tokens of a signed-in session live only in the credential store: one
// entry per session (service "com.korvudb.desktop.identity", account the
// session id), holding the compact JSON of `StoredTokens`. Never logged, never
// copied into the knowledge base.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/credential_store.hpp"
#include "app/records/identity_forms.hpp"
#include "common/result.hpp"

namespace korvu::identity {

//! "com.korvudb.desktop.identity".
std::string identity_credential_service();

Result<void> store_tokens(CredentialStore& store, const std::string& session_id, const StoredTokens& tokens);
//! None when the session has no entry.
Result<std::optional<StoredTokens>> load_stored_tokens(CredentialStore& store, const std::string& session_id);
//! A missing entry counts as cleared.
Result<void> clear_stored_tokens(CredentialStore& store, const std::string& session_id);

//! Now plus `expires_in` seconds; one hour when absent or beyond what a
//! millisecond count holds; the latest representable time when the sum
//! overflows.
std::chrono::system_clock::time_point expires_at_from_now(std::optional<std::uint64_t> expires_in_secs);

//! SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex_digest(std::string_view bytes);

}  // namespace korvu::identity
