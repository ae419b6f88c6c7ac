#pragma once
// The sign-in tenant: built-in placeholders that the environment overrides.
#include <optional>
#include <string>

namespace korvu {

inline constexpr const char* kAuth0DomainVar = "KORVUDB_AUTH0_DOMAIN";
inline constexpr const char* kAuth0ClientIdVar = "KORVUDB_AUTH0_CLIENT_ID";
//! No tenant ships with the application: sign-in stays unconfigured until the
//! deployment sets both variables.
inline constexpr const char* kDefaultAuth0Domain = "REPLACE_WITH_AUTH0_DOMAIN";
inline constexpr const char* kDefaultAuth0ClientId = "REPLACE_WITH_AUTH0_CLIENT_ID";

struct IdentityProviderConfig {
    std::string domain;
    std::string client_id;
};

//! No value when either value starts with "REPLACE_" or the domain is empty.
std::optional<IdentityProviderConfig> identity_provider_config_from_env();
//! The variable's value when set and valid UTF-8 (untrimmed, empty counts),
//! else `fallback`.
std::string env_or_default(const char* name, const std::string& fallback);
//! "user_oidc_" and 16 random lower-case hexadecimal digits.
std::string new_oidc_user_id();

}  // namespace korvu
