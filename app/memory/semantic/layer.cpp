// Loading the semantic layer of one schema signature.
#include "app/memory/semantic/layer.hpp"

namespace korvu {

// One connection serves all five reads, and the snapshot is filled list by list. The first read
// that fails returns its error from here, and the lists already read are dropped, so a caller
// never gets a half-filled layer. Another connection may commit between two reads, so a metric can
// name an entity that is missing from the entity list.
Result<SemanticLayerSnapshot> load_semantic_layer(const KnowledgeBase& kb, std::string_view schema_signature) {
    auto conn = KORVU_TRY(kb.connection());
    SemanticLayerSnapshot snapshot;
    // The row types read columns by name, so each name in a type's fields() must also stand in its
    // SELECT list. A column added to the record has to be added here and in the read-back of the
    // matching upsert.
    snapshot.entities = KORVU_TRY(conn->query<SemanticEntityRow>(
        "SELECT entity_id, schema_signature, name, table_binding, grain, description, created_at, updated_at "
        "FROM semantic_entity WHERE schema_signature = ?1 ORDER BY name ASC",
        schema_signature));
    snapshot.metrics = KORVU_TRY(conn->query<SemanticMetricRow>(
        "SELECT metric_id, schema_signature, name, expression_sql, grain, dialect, entity_id, description, "
        "created_at, updated_at FROM semantic_metric WHERE schema_signature = ?1 ORDER BY name ASC",
        schema_signature));
    // Two joins with the same left and right table tie in this sort, and the query sets no order
    // between them. Code that needs a fixed order there must add a further key such as join_id.
    snapshot.joins = KORVU_TRY(conn->query<SemanticJoinRow>(
        "SELECT join_id, schema_signature, left_table, left_key, right_table, right_key, cardinality, description, "
        "created_at, updated_at FROM semantic_join WHERE schema_signature = ?1 "
        "ORDER BY left_table ASC, right_table ASC",
        schema_signature));
    snapshot.synonyms = KORVU_TRY(conn->query<SemanticSynonymRow>(
        "SELECT synonym_id, schema_signature, term, canonical, scope, created_at, updated_at "
        "FROM semantic_synonym WHERE schema_signature = ?1 ORDER BY term ASC",
        schema_signature));
    // Sorting by table first keeps the bindings of one table next to each other, so a reader can
    // walk them as one group.
    snapshot.policy_bindings = KORVU_TRY(conn->query<SemanticPolicyBindingRow>(
        "SELECT binding_id, schema_signature, table_name, column_name, policy_tag, treatment, note, created_at, "
        "updated_at FROM semantic_policy_binding WHERE schema_signature = ?1 "
        "ORDER BY table_name ASC, column_name ASC",
        schema_signature));
    // Copied into an owned string, because the argument is only a view and the snapshot may
    // outlive the text behind it. It is set even when all five lists are empty.
    snapshot.schema_signature = std::string(schema_signature);
    return snapshot;
}

}  // namespace korvu

namespace korvu {

namespace {

// Shared body of the five upserts. `params` bind to ?1, ?2 and so on of `upsert` in the order
// given, while `id` binds to the only placeholder of `select`. That is why each caller passes the
// identifier twice: first for the read-back, then as the first value of the INSERT. Row must be
// named by the caller, as it can't be deduced from the arguments; the types in P are deduced.
template <class Row, class... P>
Result<Row> write_then_read(const KnowledgeBase& kb, std::string_view upsert, std::string_view select,
                            const std::string& id, const P&... params) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<Row> {
        // The row count is dropped: insert and update are both fine here, and a failed statement
        // leaves the lambda before the read.
        KORVU_TRY(c.execute(upsert, params...));
        // The read-back is needed for created_at and updated_at, which the database sets and the
        // caller's record does not supply.
        return c.query_one<Row>(select, id);
    });
}

}  // namespace

// On a known entity_id every listed column is overwritten, not merged: a record without a grain
// clears the stored grain. The created_at and updated_at of `r` are ignored. Since
// schema_signature is among the updated columns, saving the same id under another signature moves
// the entity to that layer. SQLite's datetime('now') is UTC in whole seconds, so two updates
// within one second can carry the same updated_at.
Result<SemanticEntityRow> upsert_semantic_entity(const KnowledgeBase& kb, const SemanticEntityRow& r) {
    return write_then_read<SemanticEntityRow>(
        kb,
        "INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding, grain, description) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(entity_id) DO UPDATE SET "
        "schema_signature = excluded.schema_signature, name = excluded.name, "
        "table_binding = excluded.table_binding, grain = excluded.grain, description = excluded.description, "
        "updated_at = datetime('now')",
        "SELECT entity_id, schema_signature, name, table_binding, grain, description, created_at, updated_at "
        "FROM semantic_entity WHERE entity_id = ?1",
        r.entity_id, r.entity_id, r.schema_signature, r.name, r.table_binding, r.grain, r.description);
}

// Eight values fill ?1 to ?8, after the extra metric_id for the read-back. A new column needs the
// same place in the column list, the placeholders and the arguments, plus a line in the update
// list; otherwise later saves would leave its old value.
Result<SemanticMetricRow> upsert_semantic_metric(const KnowledgeBase& kb, const SemanticMetricRow& r) {
    return write_then_read<SemanticMetricRow>(
        kb,
        "INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql, grain, dialect, entity_id, "
        "description) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(metric_id) DO UPDATE SET "
        "schema_signature = excluded.schema_signature, name = excluded.name, "
        "expression_sql = excluded.expression_sql, grain = excluded.grain, dialect = excluded.dialect, "
        "entity_id = excluded.entity_id, description = excluded.description, updated_at = datetime('now')",
        "SELECT metric_id, schema_signature, name, expression_sql, grain, dialect, entity_id, description, "
        "created_at, updated_at FROM semantic_metric WHERE metric_id = ?1",
        r.metric_id, r.metric_id, r.schema_signature, r.name, r.expression_sql, r.grain, r.dialect, r.entity_id,
        r.description);
}

// The tables and keys are ordinary updated columns, so a join can be pointed at other tables while
// keeping its join_id.
Result<SemanticJoinRow> upsert_semantic_join(const KnowledgeBase& kb, const SemanticJoinRow& r) {
    return write_then_read<SemanticJoinRow>(
        kb,
        "INSERT INTO semantic_join (join_id, schema_signature, left_table, left_key, right_table, right_key, "
        "cardinality, description) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(join_id) DO UPDATE SET "
        "schema_signature = excluded.schema_signature, left_table = excluded.left_table, "
        "left_key = excluded.left_key, right_table = excluded.right_table, right_key = excluded.right_key, "
        "cardinality = excluded.cardinality, description = excluded.description, updated_at = datetime('now')",
        "SELECT join_id, schema_signature, left_table, left_key, right_table, right_key, cardinality, description, "
        "created_at, updated_at FROM semantic_join WHERE join_id = ?1",
        r.join_id, r.join_id, r.schema_signature, r.left_table, r.left_key, r.right_table, r.right_key,
        r.cardinality, r.description);
}

Result<SemanticSynonymRow> upsert_semantic_synonym(const KnowledgeBase& kb, const SemanticSynonymRow& r) {
    return write_then_read<SemanticSynonymRow>(
        kb,
        "INSERT INTO semantic_synonym (synonym_id, schema_signature, term, canonical, scope) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(synonym_id) DO UPDATE SET "
        "schema_signature = excluded.schema_signature, term = excluded.term, canonical = excluded.canonical, "
        "scope = excluded.scope, updated_at = datetime('now')",
        "SELECT synonym_id, schema_signature, term, canonical, scope, created_at, updated_at "
        "FROM semantic_synonym WHERE synonym_id = ?1",
        r.synonym_id, r.synonym_id, r.schema_signature, r.term, r.canonical, r.scope);
}

// Here the identifier column is binding_id, and the table and column names are plain data that an
// update may change.
Result<SemanticPolicyBindingRow> upsert_semantic_policy_binding(const KnowledgeBase& kb,
                                                                const SemanticPolicyBindingRow& r) {
    return write_then_read<SemanticPolicyBindingRow>(
        kb,
        "INSERT INTO semantic_policy_binding (binding_id, schema_signature, table_name, column_name, policy_tag, "
        "treatment, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(binding_id) DO UPDATE SET "
        "schema_signature = excluded.schema_signature, table_name = excluded.table_name, "
        "column_name = excluded.column_name, policy_tag = excluded.policy_tag, treatment = excluded.treatment, "
        "note = excluded.note, updated_at = datetime('now')",
        "SELECT binding_id, schema_signature, table_name, column_name, policy_tag, treatment, note, created_at, "
        "updated_at FROM semantic_policy_binding WHERE binding_id = ?1",
        r.binding_id, r.binding_id, r.schema_signature, r.table_name, r.column_name, r.policy_tag, r.treatment,
        r.note);
}

// A table name cannot be bound as an SQL parameter, so each kind picks a fixed statement and only
// the identifier is bound. The switch has no default, so a kind added to the enum needs its own
// case here.
Result<std::uint64_t> delete_semantic_record(const KnowledgeBase& kb, SemanticRecordKind kind, std::string_view id) {
    std::string_view sql;
    switch (kind) {
        case SemanticRecordKind::Entity: sql = "DELETE FROM semantic_entity WHERE entity_id = ?1"; break;
        // semantic_metric also has an entity_id column; matching on metric_id removes the one
        // metric and not the metrics of an entity.
        case SemanticRecordKind::Metric: sql = "DELETE FROM semantic_metric WHERE metric_id = ?1"; break;
        case SemanticRecordKind::Join: sql = "DELETE FROM semantic_join WHERE join_id = ?1"; break;
        case SemanticRecordKind::Synonym: sql = "DELETE FROM semantic_synonym WHERE synonym_id = ?1"; break;
        case SemanticRecordKind::PolicyBinding:
            sql = "DELETE FROM semantic_policy_binding WHERE binding_id = ?1";
            break;
    }
    auto conn = KORVU_TRY(kb.connection());
    // An identifier that matches nothing is a success with count 0, so callers that must tell
    // "deleted" from "was not there" have to look at the number.
    return conn->execute(sql, id);
}

}  // namespace korvu
