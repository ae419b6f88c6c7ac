#pragma once
// One sign-in attempt with the authorization-code flow, PKCE (S256) and a
// loopback redirect: bind, discover, open the browser, wait, check the state,
// exchange the code, verify the ID token, store the tokens. Touches neither
// the knowledge base nor the application state; nothing is retried.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/identity/providers.hpp"
#include "app/platform/credential_store.hpp"
#include "common/result.hpp"

namespace korvu::identity {

struct OidcSignInOutcome {
    std::string session_id;  //!< the tokens are stored under it
    std::string subject;
    std::string issuer;
    std::string id_token_hash;
    std::optional<std::string> email;
    std::optional<std::string> display_name;
    std::chrono::system_clock::time_point expires_at;
};

struct SignInEnvironment {
    CredentialStore* store = nullptr;
    //! Opens the authorization URL; `open_system_browser` in the application.
    std::function<Result<void>(const std::string& url)> open_browser;
    std::chrono::milliseconds redirect_timeout = std::chrono::seconds(300);
    //! The listener's port; none reads KORVUDB_LOOPBACK_PORT.
    std::optional<std::uint16_t> port;
};

//! The error is a chain: the step's message over its cause.
Result<OidcSignInOutcome> oidc_sign_in(const OidcClientConfig& config, const std::optional<std::string>& connection,
                                       const SignInEnvironment& env);

}  // namespace korvu::identity
