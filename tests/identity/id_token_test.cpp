// ID tokens signed with keys made for the run, checked against their key set.
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include "app/identity/id_token.hpp"
#include "app/identity/oidc_text.hpp"
#include "tests/fakes/jose_keys.hpp"

namespace korvu::identity {
namespace {

using fakes::TestKey;
using OJson = nlohmann::ordered_json;

// Builds ID tokens from a base claim set, signs them with keys made at run time and feeds them to
// the verifier along with a JWKS holding those keys. A table changes one detail per token and
// compares the outer error message, with an empty outcome standing for success. A second test
// swaps the key set for a fetch callback, to pin when the fetch happens and how its failures are
// worded. The last one maps claims straight to an identity, without any token.
constexpr std::int64_t kNow = 1'900'000'000;
// The issuer is matched with its trailing slash: the table has a token whose iss lacks it, and
// that token must fail.
const OidcClientConfig kConfig{"https://tenant.example/", "client-1", {"openid"}};

// Starts from claims that pass against kConfig and the nonce n0nce, then applies the overrides, so
// a case states just what differs from a good token.
OJson claims(OJson extra = OJson::object()) {
    OJson c = {{"iss", kConfig.issuer}, {"aud", kConfig.client_id}, {"sub", "user-1"},
               {"exp", kNow + 3600}, {"nonce", "n0nce"}};
    for (auto& [k, v] : extra.items()) {
        // A null override removes the claim instead of writing a JSON null: {"exp", nullptr} gives
        // a token with no exp at all.
        if (v.is_null()) c.erase(k);
        else c[k] = v;
    }
    return c;
}

struct Keys {
    TestKey rsa{"RS256", "rsa-1"};
    TestKey ec{"ES256", "ec-1"};
    TestKey ed{"EdDSA", "ed-1"};
    std::string jwks() const {
        // The entry with kid other has no key material, so looking it up succeeds but building a
        // key from it fails. The EC key is published without its alg, which makes the verifier
        // settle the algorithm without that hint.
        return OJson{{"keys", {OJson{{"kid", "other"}, {"kty", "RSA"}}, rsa.jwk(), ec.jwk(false), ed.jwk()}}}.dump();
    }
};

const Keys& keys() {
    // Built on first use and then shared, so the tests sign with the same keys that the published
    // set describes.
    static const Keys k;
    return k;
}

std::string chain(const Error& e) { return e.chain_text(); }

TEST(IdToken, ChecksTable) {
    const auto& k = keys();
    auto hs256 = [&] {
        // An HMAC over the RSA key's public modulus: what a confused verifier would accept.
        const std::string input = fakes::b64url(OJson{{"alg", "HS256"}, {"kid", "rsa-1"}}.dump()) + "." +
                                  fakes::b64url(claims().dump());
        // The HMAC secret is the text of n exactly as the JWK carries it, a value that anyone
        // holding the public key set has.
        const std::string secret = k.rsa.jwk()["n"];
        unsigned char mac[32];
        unsigned len = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
        return input + "." + fakes::b64url(std::string(reinterpret_cast<char*>(mac), len));
    };
    // The trailing dot leaves an empty third part, so the token still has three segments but no
    // signature.
    auto none = [&] {
        return fakes::b64url(OJson{{"alg", "none"}, {"kid", "rsa-1"}}.dump()) + "." + fakes::b64url(claims().dump()) + ".";
    };
    // Keeps the header up to and including the first dot and the signature from the last dot on,
    // and puts a new payload between them. The signature is genuine but covers other bytes.
    auto tampered = [&] {
        std::string t = k.ec.sign(claims());
        const auto dot = t.find('.');
        return t.substr(0, dot + 1) + fakes::b64url(claims({{"sub", "someone-else"}}).dump()) + t.substr(t.rfind('.'));
    };
    struct Case {
        std::string what;
        std::string token;
        std::string outcome;  // "" passes
    };
    const std::string failed = "id_token verification failed";
    // Expiry at kNow - 30 passes and at kNow - 120 fails, so the leeway is at least 30 and below
    // 120 seconds. Claim and signature failures share one outer message, while nonce, kid, key and
    // header problems each have their own. The fresh TestKey reuses kid rsa-1, so lookup finds the
    // published key and the signature is what fails.
    const std::vector<Case> cases = {
        {"RS256", k.rsa.sign(claims()), ""},
        {"ES256, key without alg", k.ec.sign(claims()), ""},
        {"EdDSA", k.ed.sign(claims()), ""},
        {"expired 30 s ago, within leeway", k.rsa.sign(claims({{"exp", kNow - 30}})), ""},
        {"nbf in the future is not checked", k.rsa.sign(claims({{"nbf", kNow + 999}})), ""},
        {"aud list holding the client", k.rsa.sign(claims({{"aud", {"x", "client-1"}}})), ""},
        {"expired 120 s ago", k.rsa.sign(claims({{"exp", kNow - 120}})), failed},
        {"no exp", k.rsa.sign(claims({{"exp", nullptr}})), failed},
        {"issuer without its slash", k.rsa.sign(claims({{"iss", "https://tenant.example"}})), failed},
        {"no aud", k.rsa.sign(claims({{"aud", nullptr}})), failed},
        {"other aud", k.rsa.sign(claims({{"aud", {"x", "y"}}})), failed},
        {"no sub", k.rsa.sign(claims({{"sub", nullptr}})), failed},
        {"email a number", k.rsa.sign(claims({{"email", 5}})), failed},
        {"HS256 with an RSA key", hs256(), failed},
        {"alg none", none(), failed},
        {"RS256 header on the EC key", k.ec.sign(OJson{{"alg", "RS256"}, {"kid", "ec-1"}}, claims()), failed},
        {"key alg differs from header", k.rsa.sign(OJson{{"alg", "RS384"}, {"kid", "rsa-1"}}, claims()), failed},
        {"signed by another key under a known kid", TestKey("RS256", "rsa-1").sign(claims()), failed},
        {"payload swapped", tampered(), failed},
        {"no nonce", k.rsa.sign(claims({{"nonce", nullptr}})), "id_token nonce mismatch — refusing to continue"},
        {"nonce one letter off", k.rsa.sign(claims({{"nonce", "n0ncE"}})), "id_token nonce mismatch — refusing to continue"},
        {"no kid", k.rsa.sign(OJson{{"alg", "RS256"}}, claims()), "id_token header missing 'kid'"},
        {"unknown kid", k.rsa.sign(OJson{{"alg", "RS256"}, {"kid", "gone"}}, claims()), "no JWK matching kid 'gone' in JWKS"},
        {"kid of an unusable key", k.rsa.sign(OJson{{"alg", "RS256"}, {"kid", "other"}}, claims()),
         "constructing decoding key from JWK"},
        {"one dot", "abc.def", "could not decode id_token header"},
        {"header not base64url", "a*b.c.d", "could not decode id_token header"},
    };
    for (const auto& c : cases) {
        auto r = verify_id_token_with_jwks(c.token, k.jwks(), kConfig, "n0nce", kNow);
        if (c.outcome.empty()) {
            // The streamed text is evaluated just when the expectation fails, so r.error() is not
            // touched on a result that holds a value.
            EXPECT_TRUE(r) << c.what << ": " << chain(r.error());
            if (r) EXPECT_EQ(r->sub, "user-1") << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message(), c.outcome) << c.what << "\n" << chain(r.error());
        }
    }
}

TEST(IdToken, KeySetFetchComesAfterTheKidAndItsFailuresAreNamed) {
    const auto& k = keys();
    int fetches = 0;
    auto answering = [&](std::expected<std::string, JwksFetchError> answer) {
        // The answer is captured by value because the parameter is gone once answering returns;
        // the counter is captured by reference so that calls show up in the test.
        return [&, answer](const std::string&) {
            ++fetches;
            return answer;
        };
    };
    auto r = verify_id_token(answering(k.jwks()), "u", k.rsa.sign(OJson{{"alg", "RS256"}}, claims()), kConfig, "n0nce");
    EXPECT_EQ(r.error().message(), "id_token header missing 'kid'");
    // Zero fetches shows that a token without a kid is turned away before any request for keys.
    EXPECT_EQ(fetches, 0);

    const std::string token = k.rsa.sign(claims());
    // The flag in JwksFetchError picks the outer text: false gives the fetching message, true the
    // body one. The third answer is a successful fetch whose body is not JSON.
    const std::vector<std::pair<std::expected<std::string, JwksFetchError>, std::string>> cases = {
        {std::unexpected(JwksFetchError{false, "connection refused"}), "fetching JWKS\n  caused by: connection refused"},
        {std::unexpected(JwksFetchError{true, "cut"}), "reading JWKS body\n  caused by: cut"},
        {std::string("<html>500</html>"), "parsing JWKS JSON"},
    };
    for (const auto& [answer, text] : cases) {
        auto got = verify_id_token(answering(answer), "u", token, kConfig, "n0nce");
        ASSERT_FALSE(got);
        // Just the start is compared, since the JSON parser adds a cause of its own after the last
        // text.
        EXPECT_TRUE(got.error().chain_text().starts_with(text)) << got.error().chain_text();
    }
}

TEST(IdToken, DisplayNameFromClaims) {
    struct Case {
        LenientClaims claims;
        std::optional<std::string> name;
    };
    // The order is Name, pref, Given, Nick, though pref sits after Nick in the initialiser. An
    // empty string counts as present: "" wins over Nick and is returned as it is.
    const std::vector<Case> cases = {
        {{"s", "e@x", "Name", "Given", "Nick", "pref", std::nullopt}, "Name"},
        {{"s", std::nullopt, std::nullopt, "Given", "Nick", "pref", std::nullopt}, "pref"},
        {{"s", std::nullopt, std::nullopt, "Given", "Nick", std::nullopt, std::nullopt}, "Given"},
        {{"s", std::nullopt, std::nullopt, std::nullopt, "Nick", std::nullopt, std::nullopt}, "Nick"},
        {{"s", std::nullopt, "", std::nullopt, "Nick", std::nullopt, std::nullopt}, ""},
        {{"s", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(identity_from_claims(c.claims).display_name, c.name);
    EXPECT_EQ(identity_from_claims(cases[0].claims).email, "e@x");
}

}  // namespace
}  // namespace korvu::identity
