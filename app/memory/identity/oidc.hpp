#pragma once
// Signed-in sessions in the knowledge base: one `identity_sessions` row per
// (issuer, subject), the current session and the identity mode in
// `schema_meta`. The tokens themselves never come here.
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! What a finished sign-in records.
struct OidcSessionRecord {
    std::string session_id;
    std::string subject;
    std::string issuer;
    std::optional<std::string> email;
    std::optional<std::string> display_name;
    std::string id_token_hash;
    std::string expires_at;  //!< RFC 3339, UTC, "+00:00"
    std::string signed_in_at;
};

//! In one transaction: the person's user id (kept from an earlier row, else a
//! new one), the session row (an earlier row of the same person moves to the
//! new session; its created_at stays), the row read back, the current session
//! and the mode "oidc". Nothing is left half-written on failure.
Result<IdentitySessionRow> record_oidc_sign_in(const KnowledgeBase& kb, const OidcSessionRecord& record);

//! "local" or "oidc"; anything else is refused before writing.
Result<void> set_identity_mode(const KnowledgeBase& kb, std::string_view mode);

//! The refreshed expiry, and last_seen_at moved to now; other columns stay.
Result<void> update_identity_session_expiry(const KnowledgeBase& kb, std::string_view session_id,
                                            std::string_view expires_at);

}  // namespace korvu
