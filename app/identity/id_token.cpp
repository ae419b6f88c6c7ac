/*
 * Decides whether an ID token can be believed and turns its claims into a session identity. The
 * token's header names a key id and an algorithm; the id selects a key from the provider's set,
 * and the algorithm must be on a closed list and fit that key. Only after the signature holds are
 * the claims decoded and checked for expiry, issuer, audience and nonce, and the first failed
 * check ends the process. RSA and EC signatures go through cjose, Ed25519 ones through OpenSSL.
 */
#include "app/identity/id_token.hpp"

#include <cjose/jwk.h>
#include <cjose/jws.h>
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "app/identity/oidc_text.hpp"
#include "app/records/json_text.hpp"
#include "common/json.hpp"

namespace korvu::identity {

namespace {

constexpr std::string_view kVerificationFailed = "id_token verification failed";

// Puts the shared context over a specific cause. It serves the algorithm, signature and claim
// checks; header, key set and nonce failures carry their own wording.
Error verification_failed(std::string cause) { return Error(std::move(cause)).context(std::string(kVerificationFailed)); }

// All four are views into the token's text, so the token must outlive them.
struct TokenParts {
    std::string_view header;   // text before the second-to-last dot
    std::string_view signing;  // text before the last dot
    std::string_view payload;
    std::string_view signature;
};

// Splits from the right. For "aa.bb.cc" the dots are at 5 and 2, giving header "aa", signing text
// "aa.bb", payload "bb" and signature "cc". A last dot at position 0 is refused up front, since
// `last - 1` would wrap around to the largest index.
std::optional<TokenParts> split_token(std::string_view token) {
    const auto last = token.rfind('.');
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const auto second = token.rfind('.', last - 1);
    if (second == std::string_view::npos) return std::nullopt;
    return TokenParts{token.substr(0, second), token.substr(0, last), token.substr(second + 1, last - second - 1),
                      token.substr(last + 1)};
}

// Reads the header before any signature check, so callers may use its values only to choose a key
// and algorithm, not as proven facts.
Result<Json> decoded_header(std::string_view token) {
    auto parts = split_token(token);
    if (!parts) return fail(Error("the token has fewer than three parts").context("could not decode id_token header"));
    auto bytes = base64url_decode(parts->header);
    if (!bytes) return fail(Error("the header is not base64url").context("could not decode id_token header"));
    auto header = parse_outside_json(*bytes);
    if (!header) return fail(std::move(header.error()).context("could not decode id_token header"));
    if (!header->is_object())
        return fail(Error("the header is not a JSON object").context("could not decode id_token header"));
    return std::move(*header);
}

std::optional<std::string> text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

//! The key family an algorithm needs: kty, and the curve where one is fixed.
struct Family {
    std::string kty;
    std::string crv;  // empty: no curve
};
// The list is closed: a name not matched here, including "none" and the HS family, has no family
// and is refused by the caller. ES512 pairs with P-521; its 512 is the hash size, not the curve
// size. The RSA names leave the curve empty because RSA has none.
std::optional<Family> family_of(std::string_view alg) {
    if (alg == "RS256" || alg == "RS384" || alg == "RS512" || alg == "PS256" || alg == "PS384" || alg == "PS512")
        return Family{"RSA", ""};
    if (alg == "ES256") return Family{"EC", "P-256"};
    if (alg == "ES384") return Family{"EC", "P-384"};
    if (alg == "ES512") return Family{"EC", "P-521"};
    if (alg == "EdDSA") return Family{"OKP", "Ed25519"};
    return std::nullopt;
}

std::string cjose_text(const cjose_err& err) {
    // The library may leave the message null, and building a string from a null pointer is
    // undefined.
    return err.message ? std::string(err.message) : std::string("unknown JOSE library error");
}

struct JwkDeleter {
    void operator()(cjose_jwk_t* k) const { cjose_jwk_release(k); }
};
struct JwsDeleter {
    void operator()(cjose_jws_t* j) const { cjose_jws_release(j); }
};

//! A public key built from the JWK's members; fails as "constructing decoding key from JWK".
struct DecodingKey {
    std::string kty;
    std::string crv;
    std::optional<std::string> alg;
    // Exactly one of `jose` and `ed25519` is filled, depending on `kty`; the verifier picks its
    // branch by the same field.
    std::unique_ptr<cjose_jwk_t, JwkDeleter> jose;  // RSA and EC
    std::string ed25519;                             // raw public key
};

// Converts one JWK into the form its verifier needs: raw bytes for Ed25519, an imported cjose key
// for RSA and EC. Missing `kty` or `crv` become empty text and fall into the unsupported cases,
// while a missing `alg` stays empty so that the caller can tell it from a mismatch.
Result<DecodingKey> decoding_key(const Json& jwk) {
    auto fail_key = [](std::string cause) { return fail(Error(std::move(cause)).context("constructing decoding key from JWK")); };
    DecodingKey key;
    key.kty = text_member(jwk, "kty").value_or("");
    key.crv = text_member(jwk, "crv").value_or("");
    key.alg = text_member(jwk, "alg");
    if (key.kty == "OKP") {
        if (key.crv != "Ed25519") return fail_key(fmt::format("unsupported OKP curve '{}'", key.crv));
        auto x = text_member(jwk, "x");
        auto raw = x ? base64url_decode(*x) : std::nullopt;
        // Ed25519 public keys are always 32 bytes, so a wrong length is caught here with a clear
        // cause instead of inside OpenSSL.
        if (!raw || raw->size() != 32) return fail_key("an Ed25519 key needs a 32-byte `x`");
        key.ed25519 = std::move(*raw);
        return key;
    }
    if (key.kty != "RSA" && key.kty != "EC") return fail_key(fmt::format("unsupported key type '{}'", key.kty));
    // Only the public members go to the library: a private member in a key
    // set is never turned into a signing key here.
    Json pub = Json::object();
    pub["kty"] = key.kty;
    static const std::vector<const char*> kRsaMembers = {"n", "e"}, kEcMembers = {"crv", "x", "y"};
    // An RSA key needs its modulus and exponent, an EC key its curve and both coordinates. The
    // first absent or non-text member stops the conversion.
    for (const char* m : key.kty == "RSA" ? kRsaMembers : kEcMembers) {
        auto v = text_member(jwk, m);
        if (!v) return fail_key(fmt::format("the {} key lacks `{}`", key.kty, m));
        pub[m] = *v;
    }
    const std::string text = to_json_text(pub);
    cjose_err err{};
    key.jose.reset(cjose_jwk_import(text.data(), text.size(), &err));
    if (!key.jose) return fail_key(cjose_text(err));
    return key;
}

// Checks the signature over the signing text exactly as it appeared in the token, still base64url
// encoded, since that is what the provider signed.
Result<void> verify_ed25519(const DecodingKey& key, std::string_view signing_input, std::string_view signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.ed25519.data()),
                                    key.ed25519.size()),
        EVP_PKEY_free);
    if (!pkey) return fail("the Ed25519 key is not usable");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL rejects a
    // separately named digest for it.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return fail("the Ed25519 check could not start");
    // Ed25519 works only with this one-shot call, not with incremental updates. Success is exactly
    // 1; a mismatch gives 0 and other errors may be negative, so a plain truth test would accept
    // an error.
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) != 1)
        return fail("InvalidSignature");
    return {};
}

}  // namespace

// Gives the key id alone, with no signature check, so that a token without one can be turned down
// before the key set is fetched.
Result<std::string> id_token_kid(std::string_view token) {
    auto header = KORVU_TRY(decoded_header(token));
    auto kid = text_member(header, "kid");
    if (!kid) return fail("id_token header missing 'kid'");
    return *kid;
}

// Runs the offline part of the check; taking the time and the key set as arguments makes the
// result depend only on the inputs. The order matters: key selection, algorithm fit, signature,
// then claims.
Result<LenientClaims> verify_id_token_with_jwks(std::string_view token, std::string_view jwks_body,
                                                const OidcClientConfig& config, std::string_view expected_nonce,
                                                std::int64_t now_secs) {
    auto header = KORVU_TRY(decoded_header(token));
    auto kid = text_member(header, "kid");
    if (!kid) return fail("id_token header missing 'kid'");

    auto jwks = parse_outside_json(jwks_body);
    if (!jwks) return fail(std::move(jwks.error()).context("parsing JWKS JSON"));
    if (!jwks->is_object() || !jwks->contains("keys") || !(*jwks)["keys"].is_array())
        return fail(Error("a JWK set is an object with a `keys` list").context("parsing JWKS JSON"));
    // Points into `jwks`, so that document must stay alive and unchanged while the pointer is
    // used. If several keys share the `kid`, the first one is taken and later ones are not tried.
    const Json* jwk = nullptr;
    for (const auto& k : (*jwks)["keys"])
        if (k.is_object() && text_member(k, "kid") == *kid) {
            jwk = &k;
            break;
        }
    if (!jwk) return fail(fmt::format("no JWK matching kid '{}' in JWKS", *kid));
    auto key = KORVU_TRY(decoding_key(*jwk));

    // The algorithm is the header's own, from a closed list, and must fit the key.
    const std::string alg = text_member(header, "alg").value_or("");
    auto family = family_of(alg);
    if (!family) return fail(verification_failed(fmt::format("algorithm '{}' is not accepted", alg)));
    // The token's sender picks `alg`, so it must agree with the key's own type. For example, ES256
    // with a P-384 key is refused on the curve, and RS256 with an EC key on the type. This also
    // makes the later branch on `kty` match the algorithm.
    if (family->kty != key.kty || (!family->crv.empty() && family->crv != key.crv))
        return fail(verification_failed(fmt::format("algorithm {} does not fit the {} key", alg, key.kty)));
    // A key's `alg` is optional; when absent, the family check above is the only constraint.
    if (key.alg && *key.alg != alg)
        return fail(verification_failed(fmt::format("the key is for {}, the token names {}", *key.alg, alg)));

    // The dereference holds because `decoded_header` has already split this same token
    // successfully.
    auto parts = *split_token(token);
    if (key.kty == "OKP") {
        auto signature = base64url_decode(parts.signature);
        if (!signature) return fail(verification_failed("the signature is not base64url"));
        if (auto ok = verify_ed25519(key, parts.signing, *signature); !ok)
            return fail(verification_failed(ok.error().message()));
    } else {
        cjose_err err{};
        // cjose takes the whole token and splits and decodes it itself, unlike the Ed25519 branch,
        // which passes the parts.
        std::unique_ptr<cjose_jws_t, JwsDeleter> jws(cjose_jws_import(token.data(), token.size(), &err));
        if (!jws) return fail(verification_failed(cjose_text(err)));
        if (!cjose_jws_verify(jws.get(), key.jose.get(), &err)) return fail(verification_failed("InvalidSignature"));
    }

    // Claims are decoded only now, after the signature over this payload has been accepted.
    auto payload = base64url_decode(parts.payload);
    if (!payload) return fail(verification_failed("the claims are not base64url"));
    auto raw = parse_outside_json(*payload);
    if (!raw) return fail(verification_failed(raw.error().message()));
    if (!raw->is_object()) return fail(verification_failed("the claims are not a JSON object"));
    // The payload is decoded twice on purpose: `raw` keeps the original JSON types for the strict
    // checks below, while `claims` is the record handed to the caller.
    auto claims = records::decode_text<LenientClaims>(*payload);
    if (!claims) return fail(verification_failed(claims.error()));

    auto exp = raw->find("exp");
    if (exp == raw->end()) return fail(verification_failed("missing required claim: exp"));
    if (!exp->is_number()) return fail(verification_failed("`exp` is not a number"));
    // Compared as floating point because `exp` may carry a fraction. With `exp` 1000, a time of
    // 1060 still passes and 1061 is expired.
    if (static_cast<double>(now_secs) > exp->get<double>() + 60.0) return fail(verification_failed("ExpiredSignature"));
    // The comparison is exact text, so even a differing trailing slash fails.
    auto iss = text_member(*raw, "iss");
    if (!iss || *iss != config.issuer) return fail(verification_failed("InvalidIssuer"));
    // `aud` may be one text or a list. With client id "app", both "app" and ["other", "app"] pass;
    // an absent claim, an empty list or any other type leaves this false.
    bool audience = false;
    if (auto aud = raw->find("aud"); aud != raw->end()) {
        if (aud->is_string()) audience = aud->get<std::string>() == config.client_id;
        else if (aud->is_array())
            for (const auto& a : *aud) audience = audience || (a.is_string() && a.get<std::string>() == config.client_id);
    }
    if (!audience) return fail(verification_failed("InvalidAudience"));

    // Ties the token to this sign-in attempt: a validly signed token from another attempt carries
    // a different nonce. An absent nonce is refused as well.
    if (!claims->nonce || *claims->nonce != expected_nonce)
        return fail("id_token nonce mismatch — refusing to continue");
    return std::move(*claims);
}

Result<LenientClaims> verify_id_token(const JwksFetch& fetch, const std::string& jwks_uri, std::string_view token,
                                      const OidcClientConfig& config, std::string_view expected_nonce) {
    // The returned `kid` is dropped; the call is here for its early return on failure, and the
    // verification below reads the header again.
    KORVU_TRY(id_token_kid(token));
    auto body = fetch(jwks_uri);
    if (!body)
        return fail(Error(body.error().message).context(body.error().reading_body ? "reading JWKS body" : "fetching JWKS"));
    // The system clock is used because `exp` counts seconds since 1970; a steady clock has no such
    // starting point.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    return verify_id_token_with_jwks(token, *body, config, expected_nonce, now);
}

// Meant for claims that have passed verification, as nothing is checked here. The display name
// falls back on presence, not content, so a present but empty `name` still wins over
// `preferred_username`. With none of the four, it stays unset.
SessionIdentity identity_from_claims(const LenientClaims& c) {
    SessionIdentity out;
    out.email = c.email;
    if (c.name) out.display_name = c.name;
    else if (c.preferred_username) out.display_name = c.preferred_username;
    else if (c.given_name) out.display_name = c.given_name;
    else if (c.nickname) out.display_name = c.nickname;
    return out;
}

}  // namespace korvu::identity
