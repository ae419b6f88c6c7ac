#pragma once
// The short SQL-generation memory: one row per (session key, schema signature)
// holding the last turns as a JSON array, alive for its own lifetime.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/llm/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The pair's row while `created_at + ttl_seconds` lies in the future; none
//! when there is no row or it has expired.
Result<std::optional<ConversationContextRow>> find_live_conversation(const KnowledgeBase& kb,
                                                                     std::string_view session_key,
                                                                     std::string_view schema_signature);
//! Removes the pair's row, live or not.
Result<void> delete_conversation(const KnowledgeBase& kb, std::string_view session_key,
                                 std::string_view schema_signature);
//! Inserts the pair's row or rewrites it; a rewrite restarts its lifetime
//! (`created_at` and `updated_at` both become now).
Result<void> upsert_conversation(const KnowledgeBase& kb, std::string_view session_key,
                                 std::string_view schema_signature, std::string_view messages_json,
                                 std::int64_t message_count, std::int64_t ttl_seconds);

}  // namespace korvu
