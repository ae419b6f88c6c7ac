#pragma once
// Requests to the identity provider: discovery (metadata and key set), the
// code and refresh grants, and the key-set fetch of the ID-token check. Every
// URL is https, or plain http to a loopback address; nothing follows a
// redirect; connect 10 s, total 30 s, bodies up to 1 MiB. KORVUDB_AUTH0_CA_FILE
// names PEM roots that replace the system's for these requests.
#include <cstdint>
#include <optional>
#include <string>

#include "app/identity/id_token.hpp"
#include "app/identity/providers.hpp"
#include "app/records/identity_forms.hpp"
#include "common/result.hpp"

namespace korvu::identity {

inline constexpr const char* kIdpCaFileVar = "KORVUDB_AUTH0_CA_FILE";

struct ProviderMetadata {
    std::string issuer;
    std::string authorization_endpoint;
    std::optional<std::string> token_endpoint;
    std::string jwks_uri;
};

//! The discovery document under the issuer and its key set, both checked.
//! The error names the request or check that failed; callers lay their own
//! context over it.
Result<ProviderMetadata> discover_provider(const std::string& issuer);

//! The authorization-code grant: the raw token answer, or "token endpoint
//! request failed", "reading token endpoint response body", "OIDC token
//! exchange failed — IdP returned {status}: {body}", "could not parse token
//! response: {}". A successful answer's body never enters a message.
Result<RawTokenResponse> exchange_code(const std::string& token_endpoint, const std::string& form_body);

//! The refresh grant's answer.
struct RefreshedTokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::uint64_t> expires_in;
};
//! Fails with the reason only; the caller says "OIDC refresh exchange failed".
Result<RefreshedTokens> refresh_grant(const std::string& token_endpoint, const std::string& refresh_token,
                                      const std::string& client_id);

//! The key-set fetch of the ID-token check (status not looked at).
JwksFetch idp_jwks_fetch();

}  // namespace korvu::identity
