/*
 * Stores the outcome of a sign-in in two places: a session row in identity_sessions, and key/value
 * pairs in schema_meta that name the current session and the identity mode. A sign-in writes both
 * in one transaction on one connection, while the mode switch and the expiry refresh are single
 * writes of their own. Both paths that store a mode pass it through the same check first, so an
 * unknown mode ends in an error before its write.
 */
#include <fmt/format.h>

#include "app/memory/sqlite/connection.hpp"
#include "app/memory/identity/oidc.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/util/identity_config.hpp"

namespace korvu {

namespace {

Result<void> check_mode(std::string_view mode) {
    if (mode != "local" && mode != "oidc")
        return fail(fmt::format("invalid identity mode '{}' — expected 'local' or 'oidc'", mode));
    return {};
}

constexpr std::string_view kUpsertMeta =
    "INSERT INTO schema_meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

}  // namespace

Result<IdentitySessionRow> record_oidc_sign_in(const KnowledgeBase& kb, const OidcSessionRecord& r) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<IdentitySessionRow> {
        // Looks the person up by issuer and subject together, since a subject is only unique
        // within its issuer. A new user id is made only when no row matches.
        auto user_id = KORVU_TRY(c.query_optional<std::string>(
            "SELECT user_id FROM identity_sessions WHERE issuer = ?1 AND subject = ?2 "
            "ORDER BY datetime(created_at) DESC LIMIT 1",
            r.issuer, r.subject));
        const std::string user = user_id ? *user_id : new_oidc_user_id();
        // ?9 fills both created_at and last_seen_at, but the conflict branch sets only
        // last_seen_at. A first sign-in at 08:00 stores 08:00 twice; a second at 09:30 leaves
        // created_at at 08:00 and moves last_seen_at to 09:30.
        KORVU_TRY(c.execute(
            "INSERT INTO identity_sessions (session_id, user_id, subject, issuer, email, display_name, id_token_hash, "
            "expires_at, created_at, last_seen_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
            "ON CONFLICT(issuer, subject) DO UPDATE SET session_id = excluded.session_id, user_id = excluded.user_id, "
            "email = excluded.email, display_name = excluded.display_name, id_token_hash = excluded.id_token_hash, "
            "expires_at = excluded.expires_at, last_seen_at = excluded.last_seen_at",
            r.session_id, user, r.subject, r.issuer, r.email, r.display_name, r.id_token_hash, r.expires_at,
            r.signed_in_at));
        static const std::string select =
            "SELECT " + sqlite::column_list<IdentitySessionRow>() + " FROM identity_sessions WHERE session_id = ?1";
        // The new session_id finds the row after either branch, because the update overwrites
        // session_id as well.
        auto row = KORVU_TRY(c.query_optional<IdentitySessionRow>(select, r.session_id));
        if (!row) return fail("identity session vanished after insert");
        KORVU_TRY(c.execute(kUpsertMeta, kMetaOidcCurrentSession, r.session_id));
        KORVU_TRY_VOID(check_mode("oidc"));
        KORVU_TRY(c.execute(kUpsertMeta, kMetaIdentityMode, std::string_view("oidc")));
        return std::move(*row);
    });
}

Result<void> set_identity_mode(const KnowledgeBase& kb, std::string_view mode) {
    KORVU_TRY_VOID(check_mode(mode));
    return set_schema_meta(kb, kMetaIdentityMode, mode);
}

Result<void> update_identity_session_expiry(const KnowledgeBase& kb, std::string_view session_id,
                                            std::string_view expires_at) {
    auto conn = KORVU_TRY(kb.connection());
    // An unknown session_id matches no row and still counts as success. CURRENT_TIMESTAMP is UTC
    // text without an offset.
    KORVU_TRY(conn->execute("UPDATE identity_sessions\nSET expires_at = ?2, last_seen_at = CURRENT_TIMESTAMP\n"
                            "WHERE session_id = ?1",
                            session_id, expires_at));
    return {};
}

}  // namespace korvu
