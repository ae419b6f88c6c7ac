// The glossary and the two schema-bound documents.
#include "app/memory/knowledge_base.hpp"

namespace korvu {

Result<std::vector<KnowledgeTermRow>> KnowledgeBase::list_knowledge() const {
    auto conn = KORVU_TRY(connection());
    return conn->query<KnowledgeTermRow>("SELECT id, term, definition, created_at FROM knowledge ORDER BY term ASC");
}

// The table's one document sits under id 1; none means nothing has been stored yet.
Result<std::optional<std::string>> KnowledgeBase::get_semantic_model() const {
    auto conn = KORVU_TRY(connection());
    return conn->query_optional<std::string>("SELECT payload FROM semantic_model WHERE id = 1");
}

// None has two meanings here: no model is stored, or the stored one was built for another schema.
// Callers that accept a model of any schema use get_semantic_model instead.
Result<std::optional<std::string>> KnowledgeBase::get_semantic_model_for_signature(std::string_view signature) const {
    auto conn = KORVU_TRY(connection());
    return conn->query_optional<std::string>(
        "SELECT payload FROM semantic_model WHERE id = 1 AND schema_signature = ?1", signature);
}

// The signature is part of the lookup, so a profile of an older schema reads as none rather than
// as stale data.
Result<std::optional<std::string>> KnowledgeBase::get_data_profile_for_signature(std::string_view signature) const {
    auto conn = KORVU_TRY(connection());
    return conn->query_optional<std::string>(
        "SELECT payload FROM data_profile WHERE id = 1 AND schema_signature = ?1", signature);
}

}  // namespace korvu
