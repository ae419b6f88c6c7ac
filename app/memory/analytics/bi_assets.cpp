// Saved questions, dashboard collections and SQL lab saved queries.
#include "app/memory/analytics/bi_assets.hpp"

#include <fmt/format.h>

#include "app/memory/write_back.hpp"

namespace korvu {

namespace {

// The column list is derived from the row type, so the reads built on this text follow
// SavedQuestionRow when a field is added or moved. The static is built once, on the first call,
// and the returned reference stays valid for callers that append their own WHERE or ORDER BY.
const std::string& question_select() {
    static const std::string sql = "SELECT " + sqlite::column_list<SavedQuestionRow>() + " FROM saved_questions";
    return sql;
}

const std::string& collection_select() {
    static const std::string sql =
        "SELECT " + sqlite::column_list<DashboardCollectionRow>() + " FROM dashboard_collections";
    return sql;
}

const std::string& sql_lab_select() {
    static const std::string sql =
        "SELECT " + sqlite::column_list<SqlLabSavedQueryRow>() + " FROM sql_lab_saved_queries";
    return sql;
}

}  // namespace

// The write and the read of the stored row run through one helper, so the answer carries the
// timestamps that the database filled in. The conflict branch sets updated_at itself because
// column defaults apply to inserts only; created_at is missing from its SET list and therefore
// keeps its first value.
Result<SavedQuestionRow> upsert_saved_question(const KnowledgeBase& kb, const SavedQuestionWrite& q) {
    static const std::string read = question_select() + " WHERE question_id = ?1";
    // The question id is passed twice: first as the key of the read, then as ?1 of the insert,
    // which takes the seven values from there on. A new column needs its place in the column list,
    // the placeholders, the SET list and the arguments alike.
    return expect_row(write_and_read_back<SavedQuestionRow>(
                          kb,
                          "INSERT INTO saved_questions (question_id, title, dataset_id, collection_id, sql_text, "
                          "question_spec_json, owner) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                          "ON CONFLICT(question_id) DO UPDATE SET title = excluded.title, "
                          "dataset_id = excluded.dataset_id, collection_id = excluded.collection_id, "
                          "sql_text = excluded.sql_text, question_spec_json = excluded.question_spec_json, "
                          "owner = excluded.owner, updated_at = CURRENT_TIMESTAMP",
                          read, q.question_id, q.question_id, q.title, q.dataset_id, q.collection_id, q.sql_text,
                          q.question_spec_json, q.owner),
                      sqlite::row_not_found());
}

Result<std::vector<SavedQuestionRow>> list_saved_questions(const KnowledgeBase& kb,
                                                           const std::optional<std::string>& collection_id,
                                                           std::int64_t limit) {
    static const std::string all = question_select() + " ORDER BY updated_at DESC LIMIT ?1";
    // LIMIT is ?2 here but ?1 in the unfiltered text, because the collection id takes the first
    // place. The arguments of the two calls below must keep that order.
    static const std::string one = question_select() + " WHERE collection_id = ?1 ORDER BY updated_at DESC LIMIT ?2";
    auto conn = KORVU_TRY(kb.read_connection());
    // Only an absent collection lifts the filter. An empty string is still compared, and questions
    // stored without a collection never match, since SQL equality is not true for NULL.
    if (collection_id) return conn->query<SavedQuestionRow>(one, *collection_id, limit);
    return conn->query<SavedQuestionRow>(all, limit);
}

Result<std::optional<SavedQuestionRow>> get_saved_question(const KnowledgeBase& kb, std::string_view question_id) {
    static const std::string read = question_select() + " WHERE question_id = ?1";
    auto conn = KORVU_TRY(kb.read_connection());
    return conn->query_optional<SavedQuestionRow>(read, question_id);
}

Result<bool> delete_saved_question(const KnowledgeBase& kb, std::string_view question_id) {
    return delete_where(kb, "DELETE FROM saved_questions WHERE question_id = ?1", question_id);
}

Result<DashboardCollectionRow> upsert_dashboard_collection(const KnowledgeBase& kb, std::string_view collection_id,
                                                           std::string_view name,
                                                           const std::optional<std::string>& description,
                                                           const std::optional<std::string>& parent_id) {
    static const std::string read = collection_select() + " WHERE collection_id = ?1";
    // No updated_at is written here, unlike for saved questions, and created_at stays out of the
    // SET list. Renaming or moving a collection therefore does not change its place in
    // list_dashboard_collections, which sorts by created_at.
    return expect_row(write_and_read_back<DashboardCollectionRow>(
                          kb,
                          "INSERT INTO dashboard_collections (collection_id, name, description, parent_id) "
                          "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(collection_id) DO UPDATE SET name = excluded.name, "
                          "description = excluded.description, parent_id = excluded.parent_id",
                          read, collection_id, collection_id, name, description, parent_id),
                      sqlite::row_not_found());
}

Result<std::vector<DashboardCollectionRow>> list_dashboard_collections(const KnowledgeBase& kb) {
    static const std::string sql = collection_select() + " ORDER BY created_at ASC";
    auto conn = KORVU_TRY(kb.read_connection());
    return conn->query<DashboardCollectionRow>(sql);
}

Result<bool> delete_dashboard_collection(const KnowledgeBase& kb, std::string_view collection_id) {
    return delete_where(kb, "DELETE FROM dashboard_collections WHERE collection_id = ?1", collection_id);
}

Result<std::int64_t> save_sql_lab_query(const KnowledgeBase& kb, std::optional<std::int64_t> id,
                                        std::string_view name, std::string_view tags_json, std::string_view sql,
                                        std::int64_t now_ms) {
    auto conn = KORVU_TRY(kb.connection());
    // An id of 0 or -3 is treated like no id: the number is dropped, the insert below runs and the
    // caller gets the id of the new row. Only an id from 1 upwards reaches the update.
    if (id && *id > 0) {
        // SQLite counts the rows that the WHERE clause matched, even when the new values equal the
        // old ones. Saving a query unchanged thus still counts 1 and is not mistaken for a missing
        // id.
        auto changed = KORVU_TRY(conn->execute(
            "UPDATE sql_lab_saved_queries SET name = ?1, tags_json = ?2, sql_text = ?3, updated_at_ms = ?4 "
            "WHERE id = ?5",
            name, tags_json, sql, now_ms, *id));
        // Answering the id of a query that does not exist would report a
        // save that never happened.
        if (changed == 0) return fail(fmt::format("Saved query id {} not found", *id));
        return *id;
    }
    // The last insert rowid is the connection's: the insert and its read
    // share one transaction, so no other write on this connection comes
    // between them.
    return conn->transaction([&](sqlite::Connection& c) -> Result<std::int64_t> {
        // A new query gets the same clock value for creation and update; later saves move only
        // updated_at_ms.
        KORVU_TRY(c.execute(
            "INSERT INTO sql_lab_saved_queries (name, tags_json, sql_text, created_at_ms, updated_at_ms) "
            "VALUES (?1, ?2, ?3, ?4, ?5)",
            name, tags_json, sql, now_ms, now_ms));
        // This must run on the same connection as the insert, because SQLite keeps the last rowid
        // per connection.
        return c.query_one<std::int64_t>("SELECT last_insert_rowid()");
    });
}

// The limit is not clamped here: 0 gives an empty list and a negative value gives every row.
Result<std::vector<SqlLabSavedQueryRow>> list_sql_lab_saved_queries(const KnowledgeBase& kb, std::int64_t limit) {
    static const std::string sql = sql_lab_select() + " ORDER BY updated_at_ms DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.read_connection());
    return conn->query<SqlLabSavedQueryRow>(sql, limit);
}

Result<std::optional<SqlLabSavedQueryRow>> get_sql_lab_saved_query(const KnowledgeBase& kb, std::int64_t id) {
    static const std::string sql = sql_lab_select() + " WHERE id = ?1";
    auto conn = KORVU_TRY(kb.read_connection());
    return conn->query_optional<SqlLabSavedQueryRow>(sql, id);
}

// The number of deleted rows is discarded, so an unknown id ends in success and the caller cannot
// tell the difference.
Result<void> delete_sql_lab_saved_query(const KnowledgeBase& kb, std::int64_t id) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM sql_lab_saved_queries WHERE id = ?1", id));
    return {};
}

}  // namespace korvu
