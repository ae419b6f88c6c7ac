#pragma once
// The small texts of an OpenID Connect sign-in: random values, PKCE, the
// authorization URL, form bodies, the loopback port and the redirect's query.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/identity/providers.hpp"
#include "common/result.hpp"

namespace korvu::identity {

std::string base64url_encode(std::string_view bytes);
//! Unpadded base64url (a trailing "=" padding is refused too); none on any other character.
std::optional<std::string> base64url_decode(std::string_view text);

//! `n` bytes of the system's secure generator as unpadded base64url.
std::string random_base64url(std::size_t n);

struct Pkce {
    std::string verifier;   //!< 43 characters
    std::string challenge;  //!< base64url(SHA-256(verifier)), 43 characters
};
Pkce new_pkce();
//! The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

//! "sess_" and 32 lower-case hexadecimal digits.
std::string new_session_id();
//! SHA-256 of the token's bytes as 64 lower-case hexadecimal digits.
std::string hash_token_sha256_hex(std::string_view token);

using Pairs = std::vector<std::pair<std::string, std::string>>;

//! key=value joined by "&"; every byte outside A-Z a-z 0-9 - . _ ~ as %XX
//! (a blank as "%20").
std::string form_urlencode_pairs(const Pairs& pairs);

struct AuthorizationRequest {
    std::string client_id;
    std::string state;
    std::string code_challenge;
    std::string redirect_uri;
    std::vector<std::string> scopes;
    std::optional<std::string> connection;
    std::string nonce;
};
//! The endpoint with the request's parameters after any it has, in the fixed
//! order, written as application/x-www-form-urlencoded (a blank as "+").
std::string authorization_url(std::string_view authorization_endpoint, const AuthorizationRequest& request);

inline constexpr std::uint16_t kDefaultLoopbackPort = 53117;
//! KORVUDB_LOOPBACK_PORT's value: digits with at most one leading "+", at most
//! 65535; anything else (none included) gives the default. "0" lets the
//! system choose.
std::uint16_t loopback_port_setting(const std::optional<std::string>& value);

struct OidcRedirectParams {
    std::string code;
    std::string state;
};
//! The decoded state of a redirect's request target, read as
//! parse_redirect_target reads it; none when the target has no state.
std::optional<std::string> redirect_state(std::string_view target);
//! The code and state of a redirect's request target, or the redirect's error.
Result<OidcRedirectParams> parse_redirect_target(std::string_view target);

}  // namespace korvu::identity
