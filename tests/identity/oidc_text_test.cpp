// The texts of a sign-in: providers, port setting, PKCE and random values, the
// authorization URL, form bodies and the redirect's query.
#include <gtest/gtest.h>

#include <set>

#include "app/identity/oidc_text.hpp"
#include "app/identity/providers.hpp"

namespace korvu::identity {
namespace {

// Matching ignores ASCII case but nothing else: a leading space, an empty name or extra non-ASCII
// bytes give no provider. A connection name such as "google-oauth2" is not accepted as a provider
// name either, though connection_name returns it for Google.
TEST(Providers, NamesAndConnections) {
    const std::vector<std::pair<std::string, std::optional<IdentityProviderKind>>> cases = {
        {"google", IdentityProviderKind::Google},       {"GOOGLE", IdentityProviderKind::Google},
        {"Google", IdentityProviderKind::Google},       {"gh", IdentityProviderKind::GitHub},
        {"GitHub", IdentityProviderKind::GitHub},       {"Azure", IdentityProviderKind::Microsoft},
        {"mSfT", IdentityProviderKind::Microsoft},      {"microsoft", IdentityProviderKind::Microsoft},
        {" google", std::nullopt},                      {"google-oauth2", std::nullopt},
        {"", std::nullopt},                             {"GOOGLE\xC4\xB0", std::nullopt},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(parse_identity_provider(name), kind) << name;
    EXPECT_EQ(connection_name(IdentityProviderKind::Google), "google-oauth2");
    EXPECT_EQ(connection_name(IdentityProviderKind::Microsoft), "windowslive");
    EXPECT_EQ(connection_name(IdentityProviderKind::GitHub), "github");
    // A bare domain becomes an issuer with the https scheme and a trailing slash, and the four
    // default scopes are filled in.
    const auto cfg = build_oidc_client_config({"t.example", "cid"});
    EXPECT_EQ(cfg.issuer, "https://t.example/");
    EXPECT_EQ(cfg.scopes, (std::vector<std::string>{"openid", "email", "profile", "offline_access"}));
    // A scope list that lacks openid gets it in front, so {"email"} turns into {"openid",
    // "email"}.
    EXPECT_EQ(ensure_openid_scope("i", "c", {"email"}).scopes, (std::vector<std::string>{"openid", "email"}));
}

TEST(LoopbackPort, Setting) {
    // Text that is not accepted as a port falls back to 53117 rather than failing. One leading
    // plus is allowed ("+8080") but not two, 65536 is past the 16-bit range, and "065535" is
    // refused although its value would fit. Zero is a valid setting and stays 0.
    const std::vector<std::pair<std::optional<std::string>, std::uint16_t>> cases = {
        {std::nullopt, 53117}, {"", 53117},    {" 8080", 53117}, {"-1", 53117}, {"65536", 53117},
        {"80a", 53117},        {"8080", 8080}, {"+8080", 8080},  {"0", 0},      {"++80", 53117},
        {"065535", 53117},     {"65535", 65535},
    };
    for (const auto& [value, port] : cases) EXPECT_EQ(loopback_port_setting(value), port) << value.value_or("<unset>");
}

TEST(RandomValues, LengthsAndFreshness) {
    std::set<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        auto p = new_pkce();
        // Unpadded base64url carries 6 bits a character, so the 32-byte SHA-256 challenge takes 43
        // characters, and the verifier has the same length. The 16 random bytes of the state below
        // are 128 bits, which take 22.
        EXPECT_EQ(p.verifier.size(), 43u);
        EXPECT_EQ(p.challenge.size(), 43u);
        EXPECT_EQ(p.challenge, pkce_challenge(p.verifier));
        auto state = random_base64url(16);
        EXPECT_EQ(state.size(), 22u);
        auto sid = new_session_id();
        EXPECT_EQ(sid.size(), 37u);
        // The search starts at index 5 to skip the prefix; the other 32 of the 37 characters must
        // be lowercase hex digits.
        EXPECT_EQ(sid.find_first_not_of("0123456789abcdef", 5), std::string::npos);
        // insert reports false for a value already in the set, so a repeat within a round or
        // between the two rounds fails here.
        for (auto& v : {p.verifier, state, sid}) EXPECT_TRUE(seen.insert(v).second);
    }
    // RFC 7636 appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(hash_token_sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Base64Url, RoundTripsAndRefusals) {
    // The last string is built with an explicit length because it ends in a zero byte, which a
    // plain C string would cut off.
    for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\xff\xfe\x00", 3)})
        EXPECT_EQ(base64url_decode(base64url_encode(s)), s);
    // One character holds only 6 bits and cannot make a byte; padding and the standard alphabet's
    // plus and slash are refused. "Zh" fails because its unused low bits are not zero: the one
    // byte "f" encodes as "Zg".
    for (std::string bad : {"a", "ab=", "a+b/", "Zh"}) EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
}

TEST(FormEncoding, BodyAndAuthorizationUrl) {
    // In a form body a space becomes %20, while the scope list of the authorization URL below
    // joins its names with a plus. The tilde is left as it is.
    EXPECT_EQ(form_urlencode_pairs({{"code", "a/b+c=d e~"}, {"redirect_uri", "http://127.0.0.1:5/callback"}}),
              "code=a%2Fb%2Bc%3Dd%20e~&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback");

    // The scope email is listed twice on purpose: the expected URL carries it once, at its first
    // place.
    AuthorizationRequest r{"cid", "st", "ch", "http://127.0.0.1:4000/callback",
                           {"openid", "email", "profile", "offline_access", "email"}, "google-oauth2", "nn"};
    const std::string params =
        "response_type=code&client_id=cid&state=st&code_challenge=ch&code_challenge_method=S256"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4000%2Fcallback&scope=openid+email+profile+offline_access";
    EXPECT_EQ(authorization_url("https://t/authorize", r), "https://t/authorize?" + params + "&connection=google-oauth2&nonce=nn");
    r.connection.reset();
    // An endpoint that already has a query is extended with "&" instead of a second "?", and a
    // missing connection drops the whole parameter rather than leaving it empty.
    EXPECT_EQ(authorization_url("https://t/authorize?audience=x", r), "https://t/authorize?audience=x&" + params + "&nonce=nn");
}

TEST(RedirectQuery, Table) {
    struct Case {
        std::string target;
        std::string code, state, error;
    };
    // A plus stays a plus, broken escapes are kept as written, and the last of two codes wins.
    // "%FF" decodes to invalid text and yields an empty code, which still counts as present,
    // unlike "code" without "=". Parameter names are case-sensitive. An error parameter takes
    // precedence over a code, and with both values missing the code is reported first.
    const std::vector<Case> cases = {
        {"/callback?code=abc&state=xyz", "abc", "xyz", ""},
        {"/callback?state=xyz&code=a%2Fb", "a/b", "xyz", ""},
        {"/callback?code=a+b&state=s", "a+b", "s", ""},
        {"/callback?code=%zz&state=s", "%zz", "s", ""},
        {"/callback?code=%4&state=s", "%4", "s", ""},
        {"/callback?code=1&code=2&state=s", "2", "s", ""},
        {"/callback?code=%FF&state=s", "", "s", ""},
        {"/callback?error=access_denied&error_description=User%20cancelled&code=x&state=s", "", "",
         "IdP returned error 'access_denied': User cancelled"},
        {"/callback?error=access_denied", "", "", "IdP returned error 'access_denied': "},
        {"/callback", "", "", "OIDC redirect missing 'code' parameter"},
        {"/callback?code&state=s", "", "", "OIDC redirect missing 'code' parameter"},
        {"/callback?Code=abc&state=s", "", "", "OIDC redirect missing 'code' parameter"},
        {"/callback?code=abc", "", "", "OIDC redirect missing 'state' parameter"},
    };
    for (const auto& c : cases) {
        auto r = parse_redirect_target(c.target);
        // An empty error marks a row that must parse; the code and state columns are compared only
        // for those rows.
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.target << ": " << r.error().message();
            EXPECT_EQ(r->code, c.code) << c.target;
            EXPECT_EQ(r->state, c.state) << c.target;
        } else {
            ASSERT_FALSE(r) << c.target;
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

}  // namespace
}  // namespace korvu::identity
