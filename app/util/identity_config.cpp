/*
 * Reads the sign-in settings from the environment over built-in placeholders, and makes new user
 * ids.
 */
#include "app/util/identity_config.hpp"

#include <unicode/utf8.h>

#include <cstdlib>
#include <string_view>

#include "app/util/random.hpp"

namespace korvu {

std::string env_or_default(const char* name, const std::string& fallback) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return fallback;
    std::string_view v(raw);
    int32_t i = 0, n = static_cast<int32_t>(v.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(v.data()), i, n, c);
        // U8_NEXT sets c negative at an ill-formed sequence; a single one discards the whole value
        // instead of repairing it.
        if (c < 0) return fallback;
    }
    return std::string(v);
}

std::optional<IdentityProviderConfig> identity_provider_config_from_env() {
    IdentityProviderConfig cfg{env_or_default(kAuth0DomainVar, kDefaultAuth0Domain),
                               env_or_default(kAuth0ClientIdVar, kDefaultAuth0ClientId)};
    // One placeholder left in place is enough, so setting only the domain variable still gives no
    // configuration.
    if (cfg.domain.starts_with("REPLACE_") || cfg.client_id.starts_with("REPLACE_")) return std::nullopt;
    // An empty domain would send sign-in to "https:///authorize".
    if (cfg.domain.empty()) return std::nullopt;
    return cfg;
}

// The argument counts bytes, each giving two digits.
std::string new_oidc_user_id() { return "user_oidc_" + random_hex(8); }

}  // namespace korvu
