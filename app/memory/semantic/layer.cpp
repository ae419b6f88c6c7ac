// Loading the semantic layer of one schema signature.
#include "app/memory/semantic/layer.hpp"

namespace korvu {

Result<SemanticLayerSnapshot> load_semantic_layer(const KnowledgeBase& kb, std::string_view schema_signature) {
    auto conn = KORVU_TRY(kb.connection());
    SemanticLayerSnapshot snapshot;
    snapshot.entities = KORVU_TRY(conn->query<SemanticEntityRow>(
        "SELECT entity_id, schema_signature, name, table_binding, grain, description, created_at, updated_at "
        "FROM semantic_entity WHERE schema_signature = ?1 ORDER BY name ASC",
        schema_signature));
    snapshot.metrics = KORVU_TRY(conn->query<SemanticMetricRow>(
        "SELECT metric_id, schema_signature, name, expression_sql, grain, dialect, entity_id, description, "
        "created_at, updated_at FROM semantic_metric WHERE schema_signature = ?1 ORDER BY name ASC",
        schema_signature));
    snapshot.joins = KORVU_TRY(conn->query<SemanticJoinRow>(
        "SELECT join_id, schema_signature, left_table, left_key, right_table, right_key, cardinality, description, "
        "created_at, updated_at FROM semantic_join WHERE schema_signature = ?1 "
        "ORDER BY left_table ASC, right_table ASC",
        schema_signature));
    snapshot.synonyms = KORVU_TRY(conn->query<SemanticSynonymRow>(
        "SELECT synonym_id, schema_signature, term, canonical, scope, created_at, updated_at "
        "FROM semantic_synonym WHERE schema_signature = ?1 ORDER BY term ASC",
        schema_signature));
    snapshot.policy_bindings = KORVU_TRY(conn->query<SemanticPolicyBindingRow>(
        "SELECT binding_id, schema_signature, table_name, column_name, policy_tag, treatment, note, created_at, "
        "updated_at FROM semantic_policy_binding WHERE schema_signature = ?1 "
        "ORDER BY table_name ASC, column_name ASC",
        schema_signature));
    snapshot.schema_signature = std::string(schema_signature);
    return snapshot;
}

}  // namespace korvu
