/*
 * Renews the current session's tokens from a detached background thread. Each cycle copies the
 * session id and expiry out under the knowledge-base lock, lets go of it, asks the provider for
 * new tokens if the expiry is near and stores them, then takes the lock again to record the new
 * expiry. The session can change in between, so the second locked part checks that it is still the
 * current one. Failures come back as results, which the loop prints before it waits for the next
 * tick.
 */
#include "app/identity/session_refresh.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/identity/idp_client.hpp"
#include "app/identity/token_store.hpp"
#include "app/memory/identity/oidc.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/util/identity_config.hpp"
#include "net/http_client.hpp"

namespace korvu::identity {

Result<std::optional<std::chrono::system_clock::time_point>> refresh_session_tokens(
    CredentialStore& store, const OidcClientConfig& config, const std::string& session_id) {
    auto loaded = KORVU_TRY(load_stored_tokens(store, session_id));
    if (!loaded) return fail(fmt::format("no stored tokens for session {}", session_id));
    StoredTokens tokens = std::move(*loaded);
    // An empty value rather than an error: without a refresh token there is nothing to exchange,
    // and the stored entry stays as it is.
    if (!tokens.refresh_token) return std::optional<std::chrono::system_clock::time_point>{};

    if (auto ok = http::check_endpoint(config.issuer); !ok)
        return fail(std::move(ok.error()).context(fmt::format("invalid OIDC issuer URL: {}", config.issuer)));
    auto meta = discover_provider(config.issuer);
    if (!meta) return fail(std::move(meta.error()).context("OIDC discovery failed during refresh"));
    if (!meta->token_endpoint)
        return fail(Error("the provider metadata names no token endpoint").context("OIDC refresh exchange failed"));
    auto fresh = refresh_grant(*meta->token_endpoint, *tokens.refresh_token, config.client_id);
    if (!fresh) return fail(std::move(fresh.error()).context("OIDC refresh exchange failed"));

    tokens.access_token = fresh->access_token;
    // A provider may leave these two out of a refresh answer. The stored values are then kept;
    // losing the refresh token here would make the next renewal impossible.
    if (fresh->refresh_token) tokens.refresh_token = fresh->refresh_token;
    if (fresh->id_token) tokens.id_token = *fresh->id_token;
    // Written before the expiry is returned, so a failed write ends the cycle with the recorded
    // expiry unchanged and the session is still due at the next tick.
    KORVU_TRY_VOID(store_tokens(store, session_id, tokens));
    return std::optional(expires_at_from_now(fresh->expires_in));
}

std::string error_chain_line(const Error& error) {
    std::string out;
    // Messages "a", "b" and "c" give "a: b: c"; the separator is left out while the line is still
    // empty.
    for (const auto& m : error.chain()) out += (out.empty() ? "" : ": ") + m;
    return out;
}

Result<void> identity_refresh_cycle(const RefreshCycleEnv& env) {
    std::string session_id, expires_at;
    {
        auto slot = env.kb->lock();
        if (!*slot) return {};
        auto current = get_current_oidc_session_id(**slot);
        if (!current) return fail(current.error().message());
        if (!*current) return {};
        auto row = get_identity_session(**slot, **current);
        if (!row) return fail(row.error().message());
        if (!*row) return {};
        session_id = **current;
        expires_at = (*row)->expires_at;
    }

    const auto at = parse_kb_timestamp(expires_at);
    if (!at) return fail(fmt::format("unparseable expires_at: {}", expires_at));
    const auto remaining = *at - std::chrono::system_clock::now();
    // With 700 s left nothing is done; with exactly 600 s, or -50 s for a lapsed session, the
    // renewal goes ahead.
    if (remaining > kRefreshMargin) return {};

    auto config = env.client_config();
    if (!config) return {};
    if (!env.store) return fail("credential store is not available");
    auto expiry = KORVU_TRY(refresh_session_tokens(*env.store, *config, session_id));
    if (!expiry) {
        env.print(fmt::format("[identity-refresh] session {} has no refresh token; leaving for next tick", session_id));
        return {};
    }

    const std::string new_expiry = rfc3339_utc(*expiry);
    bool ended = false;
    {
        auto slot = env.kb->lock();
        if (*slot) {
            // A sign-out or a new sign-in while the provider was asked ends
            // this session: its tokens must not outlive it.
            auto current = get_current_oidc_session_id(**slot);
            if (!current) return fail(current.error().message());
            // An empty optional compares unequal to a string, so a sign-out counts as ended just
            // as another session's id does.
            if (*current != session_id) {
                ended = true;
            } else {
                auto updated = update_identity_session_expiry(**slot, session_id, new_expiry);
                if (!updated) return fail(updated.error().message());
                env.print(fmt::format("[identity-refresh] refreshed session {} — new expiry {}", session_id, new_expiry));
            }
        }
    }
    // Done once the lock is released. The refresh above wrote an entry for this session, possibly
    // after a sign-out had removed it, so it is taken away again.
    if (ended) (void)clear_stored_tokens(*env.store, session_id);
    return {};
}

void start_identity_refresh_loop(std::shared_ptr<KbSlot> kb, std::shared_ptr<CredentialStore> store) {
    // The closure owns both shared pointers and `env` borrows raw pointers from them, which stay
    // valid because the loop below has no exit.
    std::thread([kb = std::move(kb), store = std::move(store)] {
        RefreshCycleEnv env;
        env.kb = kb.get();
        env.store = store.get();
        env.client_config = []() -> std::optional<OidcClientConfig> {
            auto tenant = identity_provider_config_from_env();
            if (!tenant) return std::nullopt;
            return build_oidc_client_config(*tenant);
        };
        env.print = [](const std::string& line) { std::fputs((line + "\n").c_str(), stderr); };
        // A fixed schedule from the start; a late cycle is followed by the ticks it missed.
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            next += kRefreshPeriod;
            std::this_thread::sleep_until(next);
            // An exception leaving a thread's function would end the whole process, so it is
            // reported like a failed cycle.
            try {
                if (auto done = identity_refresh_cycle(env); !done)
                    env.print(fmt::format("[identity-refresh] cycle error: {}", error_chain_line(done.error())));
            } catch (const std::exception& e) {
                env.print(fmt::format("[identity-refresh] cycle error: {}", e.what()));
            }
        }
    }).detach();
}

}  // namespace korvu::identity
