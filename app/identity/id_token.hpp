#pragma once
// Checking an ID token against the provider's key set: the signature by the
// key its `kid` names (RS/PS/ES 256/384/512 through the JOSE library, EdDSA on
// Ed25519 through OpenSSL), then issuer, audience, expiry (60 s leeway) and the
// nonce of this sign-in. Every other algorithm is refused, "none" and HS* first
// of all: a public key must never serve as an HMAC secret.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/identity/providers.hpp"
#include "app/records/identity_forms.hpp"
#include "common/result.hpp"

namespace korvu::identity {

//! The `kid` of the token's header; "could not decode id_token header" or
//! "id_token header missing 'kid'".
Result<std::string> id_token_kid(std::string_view token);

//! Steps after the key set's body is in hand: key by `kid`, signature, claims,
//! nonce. `now_secs` is the current time in seconds since 1970.
Result<LenientClaims> verify_id_token_with_jwks(std::string_view token, std::string_view jwks_body,
                                                const OidcClientConfig& config, std::string_view expected_nonce,
                                                std::int64_t now_secs);

//! The body of a GET of the key set, or the transport error (as cause of
//! "fetching JWKS") or the body's read error (as cause of "reading JWKS body").
struct JwksFetchError {
    bool reading_body = false;
    std::string message;
};
using JwksFetch = std::function<std::expected<std::string, JwksFetchError>(const std::string& url)>;

//! The whole check: the header's `kid` before any request, then the key set.
Result<LenientClaims> verify_id_token(const JwksFetch& fetch, const std::string& jwks_uri, std::string_view token,
                                      const OidcClientConfig& config, std::string_view expected_nonce);

struct SessionIdentity {
    std::optional<std::string> email;
    std::optional<std::string> display_name;  //!< name, else preferred_username, given_name, nickname
};
SessionIdentity identity_from_claims(const LenientClaims& claims);

}  // namespace korvu::identity
