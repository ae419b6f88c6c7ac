/*
 * Gives the workspace stores plain records that name their own columns. Every record lists its
 * members once in fields(), and the stores use that list in two directions: sqlite::column_list
 * turns the record type into the column part of a SELECT, and from_row hands a result row to
 * sqlite::read_fields to fill the members. Times, JSON and payloads stay as the text that was
 * stored, so parsing and checking belong to the callers. The records hold no shared state.
 */
#pragma once
// Workspaces, identity sessions, connection profiles and preference documents.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"

namespace korvu {

//! A row of `workspaces`.
struct WorkspaceRow {
    std::string workspace_id{};
    std::string name{};
    // Optional because a workspace may have neither colour nor label; insert_workspace and
    // update_workspace take both as optionals too.
    std::optional<std::string> color_hex{};
    std::optional<std::string> environment_label{};
    // An integer flag: insert_workspace writes 0, and the listing sorts it descending so that
    // flagged rows lead.
    std::int64_t is_default{};
    // Text, not a time type; the queries wrap it in datetime() before they sort by it.
    std::string created_at{};
    std::string updated_at{};

    // A new member must be added here as well, since code that walks fields() cannot see one that
    // is missing. The order also sets the order of the selected columns.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(WorkspaceRow, workspace_id),
            KORVU_FIELD(WorkspaceRow, name),
            KORVU_FIELD(WorkspaceRow, color_hex),
            KORVU_FIELD(WorkspaceRow, environment_label),
            KORVU_FIELD(WorkspaceRow, is_default),
            KORVU_FIELD(WorkspaceRow, created_at),
            KORVU_FIELD(WorkspaceRow, updated_at)
        };
    }
    static Result<WorkspaceRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<WorkspaceRow>(row); }
};

//! A row of `identity_sessions`.
struct IdentitySessionRow {
    std::string session_id{};
    std::string user_id{};
    std::string subject{};
    std::string issuer{};
    // May be absent even for a signed-in user; get_user_identity passes both optionals on
    // unchanged and does not fill them from the local user's values.
    std::optional<std::string> email{};
    std::optional<std::string> display_name{};
    std::string id_token_hash{};
    std::string expires_at{};
    std::string created_at{};
    std::string last_seen_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(IdentitySessionRow, session_id),
            KORVU_FIELD(IdentitySessionRow, user_id),
            KORVU_FIELD(IdentitySessionRow, subject),
            KORVU_FIELD(IdentitySessionRow, issuer),
            KORVU_FIELD(IdentitySessionRow, email),
            KORVU_FIELD(IdentitySessionRow, display_name),
            KORVU_FIELD(IdentitySessionRow, id_token_hash),
            KORVU_FIELD(IdentitySessionRow, expires_at),
            KORVU_FIELD(IdentitySessionRow, created_at),
            KORVU_FIELD(IdentitySessionRow, last_seen_at)
        };
    }
    static Result<IdentitySessionRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<IdentitySessionRow>(row); }
};

//! A row of `connection_profiles`.
struct ConnectionProfileRow {
    std::string profile_id{};
    std::string workspace_id{};
    std::string profile_key{};
    std::string label{};
    std::string provider{};
    std::string public_config_json{};
    // Tells only whether a secret exists; the record has no field for the secret itself.
    std::int64_t has_secret{};
    // Absent until the profile has been used; list_connection_profiles then sorts by updated_at
    // instead.
    std::optional<std::string> last_used_at{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(ConnectionProfileRow, profile_id),
            KORVU_FIELD(ConnectionProfileRow, workspace_id),
            KORVU_FIELD(ConnectionProfileRow, profile_key),
            KORVU_FIELD(ConnectionProfileRow, label),
            KORVU_FIELD(ConnectionProfileRow, provider),
            KORVU_FIELD(ConnectionProfileRow, public_config_json),
            KORVU_FIELD(ConnectionProfileRow, has_secret),
            KORVU_FIELD(ConnectionProfileRow, last_used_at),
            KORVU_FIELD(ConnectionProfileRow, created_at),
            KORVU_FIELD(ConnectionProfileRow, updated_at)
        };
    }
    static Result<ConnectionProfileRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<ConnectionProfileRow>(row); }
};

//! A row of `style_profiles`.
struct StyleProfileRow {
    // Optional, so a record can exist without an id, and a missing id stays distinct from 0.
    std::optional<std::int64_t> id{};
    std::string name{};
    std::string payload{};
    // An integer flag, kept as the column's number instead of a bool.
    std::int64_t is_active{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(StyleProfileRow, id),
            KORVU_FIELD(StyleProfileRow, name),
            KORVU_FIELD(StyleProfileRow, payload),
            KORVU_FIELD(StyleProfileRow, is_active),
            KORVU_FIELD(StyleProfileRow, created_at)
        };
    }
    static Result<StyleProfileRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<StyleProfileRow>(row); }
};

//! A row of `workspace_preferences`.
struct WorkspacePreferenceRow {
    std::optional<std::int64_t> id{};
    // Ties the preference to one workspace; the other members match those of StyleProfileRow.
    std::string workspace_id{};
    std::string name{};
    std::string payload{};
    std::int64_t is_active{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(WorkspacePreferenceRow, id),
            KORVU_FIELD(WorkspacePreferenceRow, workspace_id),
            KORVU_FIELD(WorkspacePreferenceRow, name),
            KORVU_FIELD(WorkspacePreferenceRow, payload),
            KORVU_FIELD(WorkspacePreferenceRow, is_active),
            KORVU_FIELD(WorkspacePreferenceRow, created_at)
        };
    }
    static Result<WorkspacePreferenceRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<WorkspacePreferenceRow>(row); }
};

//! A row of `workspace_mcp_allowlist`.
struct McpAllowlistEntryRow {
    // Plain integer, unlike the optional id of the two records above: a default-made entry reads 0
    // here, not absent.
    std::int64_t entry_id{};
    std::string workspace_id{};
    std::string host_pattern{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(McpAllowlistEntryRow, entry_id),
            KORVU_FIELD(McpAllowlistEntryRow, workspace_id),
            KORVU_FIELD(McpAllowlistEntryRow, host_pattern),
            KORVU_FIELD(McpAllowlistEntryRow, created_at)
        };
    }
    static Result<McpAllowlistEntryRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<McpAllowlistEntryRow>(row); }
};

}  // namespace korvu
