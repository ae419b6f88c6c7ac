/*
 * Turns a provider's name into its kind and the kind into the tenant's connection string, and
 * builds from the tenant's settings a client configuration that is sure to request the "openid"
 * scope.
 */
#include "app/identity/providers.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace korvu::identity {

std::optional<IdentityProviderKind> parse_identity_provider(std::string_view name) {
    const std::string lowered = ascii_lower(name);
    if (lowered == "google") return IdentityProviderKind::Google;
    // Aliases share one kind: "MSFT" is lowered to "msft" and gives Microsoft, while " azure"
    // keeps its blank and gives none.
    if (lowered == "microsoft" || lowered == "msft" || lowered == "azure") return IdentityProviderKind::Microsoft;
    if (lowered == "github" || lowered == "gh") return IdentityProviderKind::GitHub;
    return std::nullopt;
}

std::string_view connection_name(IdentityProviderKind kind) {
    switch (kind) {
        case IdentityProviderKind::Google: return "google-oauth2";
        case IdentityProviderKind::Microsoft: return "windowslive";
        case IdentityProviderKind::GitHub: return "github";
    }
    return "";
}

OidcClientConfig ensure_openid_scope(std::string issuer, std::string client_id, std::vector<std::string> scopes) {
    // The whole list is searched, so an "openid" further back keeps its place and is not added
    // twice; {"email"} becomes {"openid", "email"}.
    if (std::find(scopes.begin(), scopes.end(), "openid") == scopes.end()) scopes.insert(scopes.begin(), "openid");
    return OidcClientConfig{std::move(issuer), std::move(client_id), std::move(scopes)};
}

OidcClientConfig build_oidc_client_config(const IdentityProviderConfig& tenant) {
    return ensure_openid_scope("https://" + tenant.domain + "/", tenant.client_id,
                               {"openid", "email", "profile", "offline_access"});
}

}  // namespace korvu::identity
