/*
 * Wraps the browser sign-in with its bookkeeping in the knowledge base. It notes the current
 * session, runs the flow unlocked and records the outcome as a new session. The tokens of
 * whichever session loses out are then removed from the credential store: the new one's when
 * recording fails, the previous one's when it succeeds.
 */
#include "app/identity/session_sign_in.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app/identity/token_store.hpp"
#include "app/memory/identity/oidc.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/state/app_state.hpp"
#include "app/util/redaction.hpp"

namespace korvu::identity {

Result<IdentitySessionRow> sign_in_and_record(KbSlot& kb, const OidcClientConfig& config,
                                              const std::optional<std::string>& connection,
                                              const SignInEnvironment& env) {
    std::optional<std::string> previous;
    {
        auto slot = KORVU_TRY(lock_kb(kb));
        auto current = get_current_oidc_session_id(**slot);
        if (!current) return fail(current.error().message());
        previous = std::move(*current);
    }

    // No lock while the user is in the browser.
    auto outcome = oidc_sign_in(config, connection, env);
    if (!outcome) {
        const std::string text = outcome.error().chain_text();
        std::fputs(fmt::format("[identity] {}\n", redact_secrets(text)).c_str(), stderr);
        return fail(text);
    }

    // The new tokens stay only if the session they belong to is recorded.
    auto drop_new_tokens = [&] {
        // The result is dropped so that the caller gets the error that led here, not one from the
        // cleanup.
        if (env.store) (void)clear_stored_tokens(*env.store, outcome->session_id);
    };
    auto held = lock_kb(kb);
    if (!held) {
        drop_new_tokens();
        return fail(std::move(held).error());
    }
    auto slot = std::move(*held);
    // Filled by position, so the values must stay in the order of the record's fields.
    OidcSessionRecord record{outcome->session_id, outcome->subject,       outcome->issuer,
                             outcome->email,      outcome->display_name, outcome->id_token_hash,
                             rfc3339_utc(outcome->expires_at), rfc3339_utc(std::chrono::system_clock::now())};
    auto row = record_oidc_sign_in(**slot, record);
    if (!row) {
        drop_new_tokens();
        return fail(row.error().message());
    }
    // Waits until the new row is recorded, since a failed sign-in must leave the previous session
    // its tokens. The comparison keeps the tokens just stored from being removed when both ids are
    // equal.
    if (previous && *previous != outcome->session_id && env.store) (void)clear_stored_tokens(*env.store, *previous);
    return std::move(*row);
}

}  // namespace korvu::identity
