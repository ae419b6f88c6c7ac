#pragma once
// Keeping the signed-in session from lapsing: every 900 s, a session that
// expires within 600 s (or has expired) is renewed with its refresh token, the
// new tokens stored and the new expiry recorded. The knowledge base is locked
// only around its short reads and the final update, never while the provider
// or the credential store is awaited.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/identity/providers.hpp"
#include "app/identity/session_sign_in.hpp"
#include "app/platform/credential_store.hpp"
#include "common/result.hpp"

namespace korvu::identity {

inline constexpr std::chrono::seconds kRefreshPeriod{900};
inline constexpr std::chrono::seconds kRefreshMargin{600};

//! The new expiry; none when the stored tokens hold no refresh token (then
//! nothing was requested).
Result<std::optional<std::chrono::system_clock::time_point>> refresh_session_tokens(
    CredentialStore& store, const OidcClientConfig& config, const std::string& session_id);

struct RefreshCycleEnv {
    KbSlot* kb = nullptr;
    CredentialStore* store = nullptr;
    //! The client configuration; none while the tenant holds a placeholder.
    std::function<std::optional<OidcClientConfig>()> client_config;
    //! Where the "[identity-refresh] ..." lines go.
    std::function<void(const std::string& line)> print;
};

//! One cycle; quiet when nothing is due or there is nothing to do.
Result<void> identity_refresh_cycle(const RefreshCycleEnv& env);

//! The chain as one line: each cause after ": ".
std::string error_chain_line(const Error& error);

//! Starts the loop on a thread of its own for the life of the process: the
//! first cycle one period after the start, then one per period.
void start_identity_refresh_loop(std::shared_ptr<KbSlot> kb, std::shared_ptr<CredentialStore> store);

}  // namespace korvu::identity
