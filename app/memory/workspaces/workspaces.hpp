#pragma once
// Workspaces, the active workspace, connection-profile listings, the
// key/value table and the current user's identity (local or signed in).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/rows.hpp"
#include "app/records/workspaces_row_forms.hpp"
#include "common/result.hpp"
#include "app/records/row_forms.hpp"

namespace korvu {

// Keys of `schema_meta` that hold the identity.
inline constexpr std::string_view kMetaIdentityMode = "identity.mode";
inline constexpr std::string_view kMetaIdentityUserId = "identity.user_id";
inline constexpr std::string_view kMetaIdentityDisplayName = "identity.user_display_name";
inline constexpr std::string_view kMetaIdentityEmail = "identity.user_email";
inline constexpr std::string_view kMetaActiveWorkspaceId = "identity.active_workspace_id";
inline constexpr std::string_view kMetaOidcCurrentSession = "identity.oidc.current_session";

//! Who the user is right now: the signed-in session's user, else the local one.
//! Its JSON form (the answer of the identity commands): keys in field order,
//! absent values as null, the session in its row form.
struct UserIdentity {
    std::string user_id;
    std::optional<std::string> display_name;
    std::optional<std::string> email;
    std::optional<std::string> active_workspace_id;  //!< as stored, not resolved
    std::string mode;                                //!< stored mode, "local" when missing
    std::optional<IdentitySessionRow> session;       //!< only when the identity came from it

    static constexpr auto record_decl() {
        using records::field;
        using R = UserIdentity;
        return records::record<R>("UserIdentity", field("user_id", &R::user_id),
                                  field("display_name", &R::display_name), field("email", &R::email),
                                  field("active_workspace_id", &R::active_workspace_id), field("mode", &R::mode),
                                  field("session", &R::session));
    }
};

Result<std::optional<WorkspaceRow>> get_workspace(const KnowledgeBase& kb, std::string_view workspace_id);
//! Default workspaces first, then oldest first.
Result<std::vector<WorkspaceRow>> list_workspaces(const KnowledgeBase& kb);
//! The stored active workspace when it still exists; otherwise the first
//! default (else oldest) workspace, which is then stored as the active one.
//! "no workspaces exist" when there is none.
Result<std::string> get_active_workspace_id(const KnowledgeBase& kb);
//! `given` when a workspace is named, else the active one (its error text alone
//! on failure). Commands that take an optional workspaceId resolve it here.
inline Result<std::string> workspace_or_active(const KnowledgeBase& kb, const std::optional<std::string>& given) {
    if (given) return *given;
    auto active = get_active_workspace_id(kb);
    if (!active) return fail(active.error().message());
    return std::move(*active);
}
//! Inserts a workspace that is not the default, with its LLM settings row, in
//! one transaction: the start-up seeding has already run, and a workspace
//! without the row reads as missing.
Result<void> insert_workspace(const KnowledgeBase& kb, std::string_view workspace_id, std::string_view name,
                              const std::optional<std::string>& color_hex,
                              const std::optional<std::string>& environment_label);
//! Sets the name, colour and environment label of one workspace; an id that
//! names none changes nothing.
Result<void> update_workspace(const KnowledgeBase& kb, std::string_view workspace_id, std::string_view name,
                              const std::optional<std::string>& color_hex,
                              const std::optional<std::string>& environment_label);
Result<std::int64_t> count_workspaces(const KnowledgeBase& kb);
//! Removes the workspace row alone; an id that names none changes nothing.
Result<void> delete_workspace_row(const KnowledgeBase& kb, std::string_view workspace_id);
//! The workspace's profiles, most recently used (or, never used, updated) first.
Result<std::vector<ConnectionProfileRow>> list_connection_profiles(const KnowledgeBase& kb,
                                                                   std::string_view workspace_id);

Result<std::optional<std::string>> get_schema_meta(const KnowledgeBase& kb, std::string_view key);
Result<void> set_schema_meta(const KnowledgeBase& kb, std::string_view key, std::string_view value);

Result<std::optional<std::string>> get_current_oidc_session_id(const KnowledgeBase& kb);
Result<void> clear_current_oidc_session(const KnowledgeBase& kb);
Result<std::optional<IdentitySessionRow>> get_identity_session(const KnowledgeBase& kb, std::string_view session_id);
//! The number of sessions removed (0 or 1).
Result<std::int64_t> delete_identity_session(const KnowledgeBase& kb, std::string_view session_id);

//! The current identity; makes and stores the local user's identifier on first
//! use (concurrent first calls end up with one identifier).
Result<UserIdentity> get_user_identity(const KnowledgeBase& kb);

using KbTimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;
//! A stored time text as UTC: RFC 3339 with an offset (separator "T", "t" or
//! a blank; fractions allowed), else "YYYY-MM-DD HH:MM:SS" taken as UTC; none
//! for anything else.
std::optional<KbTimePoint> parse_kb_timestamp(std::string_view text);

}  // namespace korvu
