#pragma once
// The social providers that the sign-in tenant brokers, and the OpenID Connect
// client configuration built from the tenant's settings. Sign-in and the
// refresh loop build the same configuration from the same settings.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/util/identity_config.hpp"

namespace korvu::identity {

enum class IdentityProviderKind { Google, Microsoft, GitHub };

//! ASCII letters lowered, nothing trimmed; the whole name must be accepted.
std::optional<IdentityProviderKind> parse_identity_provider(std::string_view name);
//! The tenant's connection name handed to the authorization request.
std::string_view connection_name(IdentityProviderKind kind);

struct OidcClientConfig {
    std::string issuer;     //!< "https://{domain}/"
    std::string client_id;
    std::vector<std::string> scopes;  //!< always holds "openid", first
};

//! "openid" is put in front when `scopes` lacks it.
OidcClientConfig ensure_openid_scope(std::string issuer, std::string client_id, std::vector<std::string> scopes);
//! Issuer "https://{domain}/", scopes openid, email, profile, offline_access.
OidcClientConfig build_oidc_client_config(const IdentityProviderConfig& tenant);

inline constexpr std::string_view kAuth0NotConfigured =
    "Auth0 is not configured in this build (set KORVUDB_AUTH0_DOMAIN + KORVUDB_AUTH0_CLIENT_ID env vars or replace "
    "the placeholder constants in identity_providers)";

}  // namespace korvu::identity
