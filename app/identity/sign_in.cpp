/*
 * Runs one browser sign-in from start to finish as a single straight sequence in which a failing
 * step returns its error at once. Three random values made here link the steps: the state ties the
 * redirect to the request, the nonce ties the ID token to it, and the PKCE verifier ties the token
 * exchange to the challenge sent earlier. The session id is created after the ID token has been
 * verified, and the outcome is returned after the tokens are stored under that id.
 */
#include "app/identity/sign_in.hpp"

#include <fmt/format.h>

#include "app/identity/id_token.hpp"
#include "app/identity/idp_client.hpp"
#include "app/identity/loopback_listener.hpp"
#include "app/identity/oidc_text.hpp"
#include "app/identity/token_store.hpp"
#include "common/error_messages.hpp"
#include "net/http_client.hpp"

namespace korvu::identity {

Result<OidcSignInOutcome> oidc_sign_in(const OidcClientConfig& config, const std::optional<std::string>& connection,
                                       const SignInEnvironment& env) {
    // 1-2. The listener is bound (and accepting) before the browser opens; it
    // is stopped on every way out of this function.
    auto bound = env.port ? LoopbackListener::bind(*env.port) : LoopbackListener::bind();
    if (!bound) return fail(std::move(bound.error()).context("failed to bind loopback listener for OIDC redirect"));
    std::unique_ptr<LoopbackListener> listener = std::move(*bound);
    // The port is asked of the listener because with a setting of 0 the system chooses it. The
    // same string goes into the authorization request and the token exchange, as OAuth requires
    // the two to match.
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener->port());

    // 3. The issuer must be an absolute URL the provider requests may go to.
    if (auto ok = http::check_endpoint(config.issuer); !ok)
        return fail(std::move(ok.error()).context(fmt::format("invalid OIDC issuer URL: {}", config.issuer)));

    // 4-5. Discovery.
    auto meta = discover_provider(config.issuer);
    if (!meta) return fail(msg::oidc_discovery(config.issuer, std::move(meta.error())));
    // Checked before the browser opens, so the user does not sign in for a code that could not be
    // exchanged.
    if (!meta->token_endpoint) return fail("provider metadata is missing token_endpoint");

    // 7-8. The authorization request.
    const Pkce pkce = new_pkce();
    // 16 bytes are 128 bits, which at 6 bits a character make 22 characters of unpadded base64url.
    const std::string state = random_base64url(16);
    const std::string nonce = random_base64url(16);
    const std::string url = authorization_url(
        meta->authorization_endpoint,
        AuthorizationRequest{config.client_id, state, pkce.challenge, redirect_uri, config.scopes, connection, nonce});

    // Must come before the browser opens, as the redirect can arrive at any moment after that.
    listener->expect_state(state);

    // 9. The browser.
    if (auto opened = env.open_browser(url); !opened)
        return fail(std::move(opened.error()).context("failed to open system browser for sign-in"));

    // 10-11. The redirect, and its state compared whole.
    auto redirect = listener->wait(env.redirect_timeout);
    // Gives up the listener before the exchange, on success and on failure alike; nothing below
    // needs it.
    listener.reset();
    if (!redirect) return fail(std::move(redirect.error()));
    if (redirect->state != state) return fail("OIDC state mismatch — possible CSRF, refusing to continue");

    // 12-15. The code for tokens.
    const std::string body = form_urlencode_pairs({{"grant_type", "authorization_code"},
                                                   {"code", redirect->code},
                                                   {"redirect_uri", redirect_uri},
                                                   {"client_id", config.client_id},
                                                   {"code_verifier", pkce.verifier}});
    // The verifier in the body lets the provider check that the code is redeemed by the party that
    // sent the challenge.
    auto tokens = KORVU_TRY(exchange_code(*meta->token_endpoint, body));

    // 16-17. The ID token.
    auto claims = KORVU_TRY(verify_id_token(idp_jwks_fetch(), meta->jwks_uri, tokens.id_token, config, nonce));
    // Claims are read after the verification above, so a token that fails it leads to no outcome
    // and to nothing being stored.
    const auto who = identity_from_claims(claims);
    OidcSignInOutcome out;
    out.session_id = new_session_id();
    out.subject = claims.sub;
    out.issuer = config.issuer;
    out.id_token_hash = hash_token_sha256_hex(tokens.id_token);
    out.email = who.email;
    out.display_name = who.display_name;
    out.expires_at = expires_at_from_now(tokens.expires_in);

    // 18. Store.
    if (!env.store) return fail(Error("credential store is not available").context("failed to persist OIDC tokens to OS keychain"));
    StoredTokens stored{tokens.access_token, tokens.refresh_token, tokens.id_token, tokens.token_type.value_or("Bearer")};
    if (auto saved = store_tokens(*env.store, out.session_id, stored); !saved)
        return fail(std::move(saved.error()).context("failed to persist OIDC tokens to OS keychain"));
    // The tokens are stored by now, so a caller that cannot record this session id has to clear
    // them itself.
    return out;
}

}  // namespace korvu::identity
