// The SQL-generation memory rows of `llm_conversation_context`.
#include "app/memory/agents/conversation.hpp"

namespace korvu {

// Reads, drops and rewrites a session's remembered turns, with the pair of session key and schema
// signature picking the row in each statement. Expiry is judged by SQLite's clock at read time:
// the look-up passes over an expired row without deleting it, so the row stays until a delete or
// the next upsert for its pair.
Result<std::optional<ConversationContextRow>> find_live_conversation(const KnowledgeBase& kb,
                                                                     std::string_view session_key,
                                                                     std::string_view schema_signature) {
    auto conn = KORVU_TRY(kb.connection());
    // Both sides are UTC text in one fixed format, so comparing the texts compares the times. A
    // row created at 12:00:00 with ttl_seconds 600 is still found at 12:09:59 and no longer at
    // 12:10:00.
    return conn->query_optional<ConversationContextRow>(
        "SELECT messages_json, message_count FROM llm_conversation_context "
        "WHERE session_key = ?1 AND schema_signature = ?2 "
        "AND datetime(created_at, '+' || ttl_seconds || ' seconds') > datetime('now')",
        session_key, schema_signature);
}

Result<void> delete_conversation(const KnowledgeBase& kb, std::string_view session_key,
                                 std::string_view schema_signature) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM llm_conversation_context WHERE session_key = ?1 AND schema_signature = ?2",
                            session_key, schema_signature));
    return {};
}

Result<void> upsert_conversation(const KnowledgeBase& kb, std::string_view session_key,
                                 std::string_view schema_signature, std::string_view messages_json,
                                 std::int64_t message_count, std::int64_t ttl_seconds) {
    auto conn = KORVU_TRY(kb.connection());
    // The look-up counts the lifetime from created_at, so a rewrite that left it alone would
    // expire on the old row's schedule.
    KORVU_TRY(conn->execute(
        "INSERT INTO llm_conversation_context (session_key, schema_signature, messages_json, message_count, "
        "ttl_seconds) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(session_key, schema_signature) DO UPDATE SET "
        "messages_json = excluded.messages_json, message_count = excluded.message_count, "
        "ttl_seconds = excluded.ttl_seconds, created_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP",
        session_key, schema_signature, messages_json, message_count, ttl_seconds));
    return {};
}

}  // namespace korvu
