// The glossary and the schema-bound documents: semantic model, data profile
// and insight catalog, each one row tagged with its schema's signature.
#include "app/memory/analytics/rows.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/payload_guard.hpp"

namespace korvu {

// Reads and writes documents kept in the row with id 1 of their table, so storing one for a new
// signature displaces the one stored before. Look-ups that take a signature return none when the
// row is missing or carries another signature, and writers check the payload size before their
// statement runs. The semantic model goes through helpers that take a connection, which lets plain
// calls and the read-merge-write transaction share the same SQL. The glossary is only listed here.
Result<std::vector<KnowledgeTermRow>> KnowledgeBase::list_knowledge() const {
    auto conn = KORVU_TRY(connection());
    return conn->query<KnowledgeTermRow>("SELECT id, term, definition, created_at FROM knowledge ORDER BY term ASC");
}

namespace {

// Leaves the signature unchecked, so the payload may belong to another schema.
Result<std::optional<std::string>> semantic_payload(sqlite::Connection& conn) {
    return conn.query_optional<std::string>("SELECT payload FROM semantic_model WHERE id = 1");
}

Result<std::optional<std::string>> semantic_payload_for(sqlite::Connection& conn, std::string_view signature) {
    return conn.query_optional<std::string>(
        "SELECT payload FROM semantic_model WHERE id = 1 AND schema_signature = ?1", signature);
}

Result<void> write_semantic_model(sqlite::Connection& conn, std::string_view payload, std::string_view signature) {
    // A payload refused here leaves the stored row as it was.
    KORVU_TRY_VOID(check_kb_payload_size("semantic_model.payload", payload.size()));
    // Payload and signature are replaced together; otherwise a new payload would be found under
    // the old signature. updated_at is set by hand because a column default does not apply to the
    // update branch.
    KORVU_TRY(conn.execute("INSERT INTO semantic_model (id, payload, schema_signature) VALUES (1, ?1, ?2) "
                           "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, "
                           "schema_signature = excluded.schema_signature, updated_at = CURRENT_TIMESTAMP",
                           payload, signature));
    return {};
}

}  // namespace

Result<std::optional<std::string>> KnowledgeBase::get_semantic_model() const {
    auto conn = KORVU_TRY(connection());
    return semantic_payload(*conn);
}

Result<std::optional<std::string>> KnowledgeBase::get_semantic_model_for_signature(std::string_view signature) const {
    auto conn = KORVU_TRY(connection());
    return semantic_payload_for(*conn, signature);
}

Result<void> KnowledgeBase::upsert_semantic_model(std::string_view payload, std::string_view signature) const {
    auto conn = KORVU_TRY(connection());
    return write_semantic_model(*conn, payload, signature);
}

Result<void> KnowledgeBase::rewrite_semantic_model(
    std::string_view signature,
    const std::function<Result<std::string>(const std::optional<std::string>& base)>& merge) const {
    auto conn = KORVU_TRY(connection());
    // The write lock is taken before the first read, so no other connection can change the row
    // between read and write. It stays held while merge runs, so a slow merge keeps other writers
    // waiting.
    return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        auto base = KORVU_TRY(semantic_payload_for(c, signature));
        // Falls back on the model of whatever schema is stored. With a row under signature A and a
        // call for B, the first look-up gives none, merge receives A's payload, and the result is
        // stored under B. On an empty table base stays none, which merge has to accept.
        if (!base) base = KORVU_TRY(semantic_payload(c));
        // An error from merge ends the body here, and the transaction rolls back with the old row
        // intact.
        const std::string merged = KORVU_TRY(merge(base));
        return write_semantic_model(c, merged, signature);
    });
}

Result<std::optional<std::string>> KnowledgeBase::get_data_profile_for_signature(std::string_view signature) const {
    auto conn = KORVU_TRY(connection());
    return conn->query_optional<std::string>(
        "SELECT payload FROM data_profile WHERE id = 1 AND schema_signature = ?1", signature);
}

Result<std::optional<std::string>> KnowledgeBase::get_insight_catalog_for_signature(std::string_view signature) const {
    auto conn = KORVU_TRY(connection());
    return conn->query_optional<std::string>(
        "SELECT payload FROM insight_catalog WHERE id = 1 AND schema_signature = ?1", signature);
}

Result<void> KnowledgeBase::upsert_data_profile(std::string_view payload, std::string_view signature) const {
    // Checked ahead of the connection, so an oversized payload fails without asking for one.
    KORVU_TRY_VOID(check_kb_payload_size("data_profile.payload", payload.size()));
    auto conn = KORVU_TRY(connection());
    KORVU_TRY(conn->execute("INSERT INTO data_profile (id, payload, schema_signature) VALUES (1, ?1, ?2) "
                            "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, "
                            "schema_signature = excluded.schema_signature, updated_at = CURRENT_TIMESTAMP",
                            payload, signature));
    return {};
}

Result<void> KnowledgeBase::upsert_insight_catalog(std::string_view payload, std::string_view signature) const {
    KORVU_TRY_VOID(check_kb_payload_size("insight_catalog.payload", payload.size()));
    auto conn = KORVU_TRY(connection());
    KORVU_TRY(conn->execute("INSERT INTO insight_catalog (id, payload, schema_signature) VALUES (1, ?1, ?2) "
                            "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, "
                            "schema_signature = excluded.schema_signature, updated_at = CURRENT_TIMESTAMP",
                            payload, signature));
    return {};
}

}  // namespace korvu
