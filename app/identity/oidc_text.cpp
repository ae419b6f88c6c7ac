/*
 * Holds the text work of the browser sign-in: random values and PKCE pairs, form bodies, the
 * authorization address, and the reading of the redirect that comes back. Secrets are drawn as
 * random bytes and written in unpadded base64url, so they need no escaping in a query. On the way
 * out, `authorization_url` puts state, challenge and nonce into the query. On the way back,
 * `redirect_state` lets the listener recognise its own redirect, and `parse_redirect_target` then
 * extracts the code or the provider's error. The functions share no mutable state.
 */
#include "app/identity/oidc_text.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "common/digest.hpp"
#include "common/json.hpp"
#include "app/util/random.hpp"
#include "common/text.hpp"

namespace korvu::identity {

namespace {

// The position is the 6-bit value: A-Z are 0 to 25, a-z 26 to 51, digits 52 to 61, then "-" and
// "_". The ranges in `base64url_decode` must stay in step.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Unlike `www_form_encode`, this writes a space as "%20" and keeps "~". The loop variable is
// unsigned so that bytes above 127 print as two hex digits.
std::string percent_encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (unreserved(c)) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

//! The WHATWG application/x-www-form-urlencoded byte serializer.
std::string www_form_encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == ' ') out += '+';
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                 c == '.' || c == '_')
            out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

//! "%XX" decoded; any other "%" and "+" stay; not valid UTF-8 afterwards: empty.
std::string percent_decode_value(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text, so a cut-off "%4" at the end stays as it is.
        // "a%2Fb" becomes "a/b", and "%zz" is kept.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_digit_value(s[i + 1]), lo = hex_digit_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return utf8_well_formed(out) ? out : std::string();
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    // The exact length without padding: 32 bytes give (128 + 2) / 3 = 43 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes become four 6-bit groups, highest first: "Man" gives "TWFu".
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One left-over byte gives two characters and two give three, with zero bits filling the last
    // and no "=" added: "M" becomes "TQ" and "Ma" becomes "TWE".
    if (rest == 1) {
        const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // One character beyond a multiple of four carries 6 bits, too few for a byte, so no encoder
    // produces such a length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '-') v = 62;
        else if (c == '_') v = 63;
        else return std::nullopt;
        // Old bits fall off the top of `acc`, which does no harm: fewer than 14 low bits are ever
        // still needed. At the end of "TQ" the four left-over bits are 0000, while "TR" leaves
        // 0001 and is refused.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Left-over bits must be zero, so that one text has one meaning.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// Throws instead of returning an error, so weak or partly filled bytes never reach a caller.
std::string random_base64url(std::size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("the secure random generator failed");
    return base64url_encode(bytes);
}

// The raw 32 digest bytes are encoded, not their hex form, as the S256 method named in
// `authorization_url` requires.
std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Pkce new_pkce() {
    Pkce p;
    // 32 bytes become 43 characters, the shortest verifier that PKCE allows.
    p.verifier = random_base64url(32);
    p.challenge = pkce_challenge(p.verifier);
    return p;
}

std::string new_session_id() { return "sess_" + random_hex(16); }

std::string hash_token_sha256_hex(std::string_view token) { return sha256_hex(token); }

std::string form_urlencode_pairs(const Pairs& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        out += percent_encode(k);
        out += '=';
        out += percent_encode(v);
    }
    return out;
}

std::string authorization_url(std::string_view authorization_endpoint, const AuthorizationRequest& r) {
    // The scope: "openid" first, then the other entries once each, in order.
    std::vector<std::string> scopes = {"openid"};
    // The scopes "profile", "openid", "profile" end up as "openid profile".
    for (const auto& s : r.scopes)
        if (std::find(scopes.begin(), scopes.end(), s) == scopes.end()) scopes.push_back(s);
    std::string scope;
    for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;

    Pairs params = {{"response_type", "code"},     {"client_id", r.client_id},
                    {"state", r.state},            {"code_challenge", r.code_challenge},
                    {"code_challenge_method", "S256"}, {"redirect_uri", r.redirect_uri},
                    {"scope", scope}};
    if (r.connection) params.emplace_back("connection", *r.connection);
    params.emplace_back("nonce", r.nonce);

    // Parameters go after any the endpoint already has, before a fragment.
    std::string base(authorization_endpoint);
    std::string fragment;
    // The fragment is cut off first and put back last; parameters added after "#" would not be
    // sent to the server.
    if (auto hash = base.find('#'); hash != std::string::npos) {
        fragment = base.substr(hash);
        base.resize(hash);
    }
    std::string query;
    for (const auto& [k, v] : params) {
        if (!query.empty()) query += '&';
        query += www_form_encode(k) + "=" + www_form_encode(v);
    }
    // Three cases: without "?" one is added; after "?a=1" an "&" is added; a base that already
    // ends in "?" or "&" needs nothing.
    const auto q = base.find('?');
    if (q == std::string::npos) base += "?";
    else if (q + 1 < base.size() && base.back() != '&') base += "&";
    return base + query + fragment;
}

// Bad input falls back to the default port and is not an error. "+8080" gives 8080, "70000" is out
// of range and gives the default, and "0" is kept, which the listener takes as any free port. The
// limit of five digits keeps `n` at 99999 or less, so it cannot overflow.
std::uint16_t loopback_port_setting(const std::optional<std::string>& value) {
    if (!value) return kDefaultLoopbackPort;
    std::string_view v = *value;
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty() || v.size() > 5) return kDefaultLoopbackPort;
    std::uint32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return kDefaultLoopbackPort;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return n > 65535 ? kDefaultLoopbackPort : static_cast<std::uint16_t>(n);
}

namespace {

// The four names of a redirect's query that count, decoded; a later
// occurrence of a name replaces an earlier one.
std::map<std::string, std::string> redirect_query_values(std::string_view target) {
    std::string_view query;
    if (auto q = target.find('?'); q != std::string_view::npos) query = target.substr(q + 1);
    std::map<std::string, std::string> found;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        const auto amp = query.find('&', start);
        std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        // A piece without "=" is ignored, so a bare "code" counts as missing, while "code=" is
        // found with an empty value. Names are compared as sent, without decoding.
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            const std::string name(piece.substr(0, eq));
            if (name == "code" || name == "state" || name == "error" || name == "error_description")
                found[name] = percent_decode_value(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return found;
}

}  // namespace

// None means that the parameter is absent; an empty string means that it was empty or did not
// decode to valid UTF-8.
std::optional<std::string> redirect_state(std::string_view target) {
    auto found = redirect_query_values(target);
    auto state = found.find("state");
    if (state == found.end()) return std::nullopt;
    return std::move(state->second);
}

Result<OidcRedirectParams> parse_redirect_target(std::string_view target) {
    auto found = redirect_query_values(target);
    // An error wins even if a code is present. The state is only extracted here, not compared: the
    // listener has matched it before it stores the target.
    if (auto e = found.find("error"); e != found.end()) {
        auto d = found.find("error_description");
        return fail(fmt::format("IdP returned error '{}': {}", e->second, d == found.end() ? "" : d->second));
    }
    if (!found.contains("code")) return fail("OIDC redirect missing 'code' parameter");
    if (!found.contains("state")) return fail("OIDC redirect missing 'state' parameter");
    return OidcRedirectParams{found["code"], found["state"]};
}

}  // namespace korvu::identity
