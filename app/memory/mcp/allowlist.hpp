#pragma once
// The per-workspace list of host patterns kept for the local MCP server.
// Patterns are opaque text: stored, listed and deleted as sent.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The workspace's entries, newest first (ties by `entry_id` descending), at
//! most `limit` (clamped to 1..500).
Result<std::vector<McpAllowlistEntryRow>> list_workspace_mcp_allowlist(const KnowledgeBase& kb,
                                                                       std::string_view workspace_id,
                                                                       std::int64_t limit);
//! Stores the pair once and answers it as stored; an existing pair keeps its
//! id and time. The pattern is size-guarded ("workspace_mcp_allowlist.host_pattern").
Result<McpAllowlistEntryRow> upsert_workspace_mcp_allowlist(const KnowledgeBase& kb, std::string_view workspace_id,
                                                            std::string_view host_pattern);
//! Deletes the entry only when it belongs to the workspace; true when a row went.
Result<bool> delete_workspace_mcp_allowlist(const KnowledgeBase& kb, std::string_view workspace_id,
                                            std::int64_t entry_id);

}  // namespace korvu
