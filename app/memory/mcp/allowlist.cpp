/*
 * Keeps host patterns per workspace in the workspace_mcp_allowlist table, with no state outside
 * the database. Storing a pair answers the row whose entry_id a later delete needs, and listing
 * gives the same ids. Each operation is bound to a workspace_id, so one workspace neither sees nor
 * removes another's entries.
 */
#include <algorithm>

#include "app/memory/payload_guard.hpp"
#include "app/memory/mcp/allowlist.hpp"

namespace korvu {

Result<std::vector<McpAllowlistEntryRow>> list_workspace_mcp_allowlist(const KnowledgeBase& kb,
                                                                       std::string_view workspace_id,
                                                                       std::int64_t limit) {
    // A limit of 0 or less becomes 1; unclamped, a negative one would lift the limit in SQLite.
    const std::int64_t n = std::clamp<std::int64_t>(limit, 1, 500);
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<McpAllowlistEntryRow>(
        "SELECT entry_id, workspace_id, host_pattern, created_at FROM workspace_mcp_allowlist "
        "WHERE workspace_id = ?1 ORDER BY datetime(created_at) DESC, entry_id DESC LIMIT ?2",
        workspace_id, n);
}

Result<McpAllowlistEntryRow> upsert_workspace_mcp_allowlist(const KnowledgeBase& kb, std::string_view workspace_id,
                                                            std::string_view host_pattern) {
    KORVU_TRY_VOID(check_kb_payload_size("workspace_mcp_allowlist.host_pattern", host_pattern.size()));
    auto conn = KORVU_TRY(kb.connection());
    // On a repeated pair the update rewrites only the pattern, so the statement succeeds and
    // entry_id and created_at stay.
    KORVU_TRY(conn->execute(
        "INSERT INTO workspace_mcp_allowlist (workspace_id, host_pattern) VALUES (?1, ?2) "
        "ON CONFLICT(workspace_id, host_pattern) DO UPDATE SET host_pattern = excluded.host_pattern",
        workspace_id, host_pattern));
    return conn->query_one<McpAllowlistEntryRow>(
        "SELECT entry_id, workspace_id, host_pattern, created_at FROM workspace_mcp_allowlist "
        "WHERE workspace_id = ?1 AND host_pattern = ?2",
        workspace_id, host_pattern);
}

Result<bool> delete_workspace_mcp_allowlist(const KnowledgeBase& kb, std::string_view workspace_id,
                                            std::int64_t entry_id) {
    auto conn = KORVU_TRY(kb.connection());
    const auto removed = KORVU_TRY(conn->execute(
        "DELETE FROM workspace_mcp_allowlist WHERE entry_id = ?1 AND workspace_id = ?2", entry_id, workspace_id));
    // An entry_id held by another workspace matches no row and gives false, just like an unknown
    // one.
    return removed > 0;
}

}  // namespace korvu
