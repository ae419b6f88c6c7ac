#include "app/memory/semantic/glossary.hpp"

#include "app/memory/payload_guard.hpp"

namespace korvu {

Result<void> upsert_glossary_term(const KnowledgeBase& kb, std::string_view term, std::string_view definition) {
    KORVU_TRY_VOID(check_kb_payload_size("knowledge.term", term.size()));
    KORVU_TRY_VOID(check_kb_payload_size("knowledge.definition", definition.size()));
    auto conn = KORVU_TRY(kb.connection());
    // An upsert rather than INSERT OR REPLACE: replacing would delete the row
    // and give the term a new id and creation time.
    KORVU_TRY(conn->execute("INSERT INTO knowledge (term, definition) VALUES (?1, ?2) "
                            "ON CONFLICT(term) DO UPDATE SET definition = excluded.definition",
                            term, definition));
    return {};
}

Result<void> delete_glossary_term(const KnowledgeBase& kb, std::string_view term) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM knowledge WHERE term = ?1", term));
    return {};
}

}  // namespace korvu
