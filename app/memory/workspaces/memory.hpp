#pragma once
// Decided facts remembered per workspace (by scope and key, with evidence and
// an optional expiry), and the stored dashboard layout snapshots.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/analytics/rows.hpp"
#include "app/memory/llm/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The payload guard of a fact's texts, in the order the upsert applies it;
//! callers that must refuse before any other statement run it first.
Result<void> check_workspace_memory_fact_sizes(std::string_view scope, std::string_view key,
                                               std::string_view value_text, std::string_view evidence_json,
                                               const std::optional<std::string>& expires_at);
//! Creates or replaces the fact (workspace, scope, key), keeping its id and
//! creation time; an absent decided-by or expiry clears the stored one.
//! Answers the stored row.
Result<WorkspaceMemoryFactRow> upsert_workspace_memory_fact(const KnowledgeBase& kb, std::string_view workspace_id,
                                                            std::string_view scope, std::string_view key,
                                                            std::string_view value_text,
                                                            const std::optional<std::string>& decided_by,
                                                            std::string_view evidence_json,
                                                            const std::optional<std::string>& expires_at);
//! The same on a connection the caller holds, so that the fact can share the
//! caller's transaction.
Result<WorkspaceMemoryFactRow> upsert_workspace_memory_fact(sqlite::Connection& conn, std::string_view workspace_id,
                                                            std::string_view scope, std::string_view key,
                                                            std::string_view value_text,
                                                            const std::optional<std::string>& decided_by,
                                                            std::string_view evidence_json,
                                                            const std::optional<std::string>& expires_at);
//! The fact (workspace, scope, key), expired or not; none when absent.
Result<std::optional<WorkspaceMemoryFactRow>> get_workspace_memory_fact(const KnowledgeBase& kb,
                                                                        std::string_view workspace_id,
                                                                        std::string_view scope, std::string_view key);
//! The workspace's facts, expired ones included, most recently updated first;
//! `limit` clamped to 1..500.
Result<std::vector<WorkspaceMemoryFactRow>> list_workspace_memory_facts(const KnowledgeBase& kb,
                                                                        std::string_view workspace_id,
                                                                        std::int64_t limit);
//! Deletes the fact `id` when it belongs to the workspace; answers whether a
//! row went.
Result<bool> delete_workspace_memory_fact(const KnowledgeBase& kb, std::int64_t id, std::string_view workspace_id);
//! The newest layout snapshots of every workspace; `limit` clamped to 1..500.
Result<std::vector<LayoutSnapshotRow>> list_layout_snapshots(const KnowledgeBase& kb, std::int64_t limit);

}  // namespace korvu
