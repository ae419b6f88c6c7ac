// Look-ups in the semantic layer by schema signature.
#include "app/memory/semantic/signature.hpp"

namespace korvu {

// Fetches at most one row per call: a metric matched by signature and name, or the stored profile
// payload. Finding no row gives an empty optional, while a database failure gives an error.
Result<std::optional<SemanticMetricRow>> find_semantic_metric(const KnowledgeBase& kb,
                                                              std::string_view schema_signature,
                                                              std::string_view name) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<SemanticMetricRow>(
        "SELECT metric_id, schema_signature, name, expression_sql, grain, dialect, entity_id, description, "
        "created_at, updated_at FROM semantic_metric WHERE schema_signature = ?1 AND LOWER(name) = LOWER(?2) LIMIT 1",
        schema_signature, name);
}

Result<std::optional<std::string>> get_stored_data_profile(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    // No signature is compared or returned, so the caller cannot tell from the result which schema
    // it describes.
    return conn->query_optional<std::string>("SELECT payload FROM data_profile WHERE id = 1");
}

}  // namespace korvu
