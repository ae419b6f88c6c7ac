// Application preferences, workspace preferences and style profiles.
#include "app/memory/payload_guard.hpp"
#include "app/memory/llm/cache.hpp"

namespace korvu {

// The fixed id 1 is the same one that update_app_preferences writes. A caller can tell "nothing
// saved yet", which is a success holding an empty optional, from a failed read, which is an error.
Result<std::optional<std::string>> get_app_preferences(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<std::string>("SELECT payload FROM app_preferences WHERE id = 1");
}

Result<void> update_app_preferences(const KnowledgeBase& kb, std::string_view payload) {
    // The guard runs before a connection is taken, so an oversized text ends here and the stored
    // document stays as it was. The size is counted in bytes, not characters.
    KORVU_TRY_VOID(check_kb_payload_size("app_preferences.payload", payload.size()));
    auto conn = KORVU_TRY(kb.connection());
    // Writing under the constant id 1 keeps the table at one document. The first call inserts the
    // row; a second call meets the conflict on id 1 and takes the update branch, where "excluded"
    // is the row just offered. Only that branch sets updated_at here.
    KORVU_TRY(conn->execute("INSERT INTO app_preferences (id, payload) VALUES (1, ?1) "
                            "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, updated_at = CURRENT_TIMESTAMP",
                            payload));
    return {};
}

Result<std::int64_t> save_workspace_preference(const KnowledgeBase& kb, std::string_view workspace_id,
                                               std::string_view name, std::string_view payload) {
    KORVU_TRY_VOID(check_kb_payload_size("workspace_preferences.payload", payload.size()));
    auto conn = KORVU_TRY(kb.connection());
    // The conflict target needs a unique key on (workspace_id, name) in the table. The same name
    // in two workspaces therefore gives two rows, while saving it twice in one workspace rewrites
    // the first.
    KORVU_TRY(conn->execute("INSERT INTO workspace_preferences (workspace_id, name, payload) VALUES (?1, ?2, ?3) "
                            "ON CONFLICT(workspace_id, name) DO UPDATE SET payload = excluded.payload",
                            workspace_id, name, payload));
    // The id is looked up by its key because SQLite's last insert rowid does not change when the
    // upsert takes its update branch, so it could name some other row.
    return conn->query_one<std::int64_t>("SELECT id FROM workspace_preferences WHERE workspace_id = ?1 AND name = ?2",
                                         workspace_id, name);
}

Result<std::vector<WorkspacePreferenceRow>> list_workspace_preferences(const KnowledgeBase& kb,
                                                                       std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<WorkspacePreferenceRow>(
        "SELECT id, workspace_id, name, payload, is_active, created_at FROM workspace_preferences "
        "WHERE workspace_id = ?1 ORDER BY created_at ASC",
        workspace_id);
}

Result<void> delete_workspace_preference(const KnowledgeBase& kb, std::string_view workspace_id, std::int64_t id) {
    auto conn = KORVU_TRY(kb.connection());
    // Both conditions must hold: an id that belongs to another workspace matches no row, and the
    // call still succeeds.
    KORVU_TRY(conn->execute("DELETE FROM workspace_preferences WHERE id = ?1 AND workspace_id = ?2", id, workspace_id));
    return {};
}

Result<void> set_active_workspace_preference(const KnowledgeBase& kb, std::string_view workspace_id,
                                             std::int64_t id) {
    auto conn = KORVU_TRY(kb.connection());
    // Clearing and setting commit together: a failing second statement must not
    // leave the workspace without the mark it had.
    return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        // Clearing has to come first, since run after the other update it would wipe the new mark
        // too. The workspace condition leaves the marks of other workspaces alone.
        KORVU_TRY(c.execute("UPDATE workspace_preferences SET is_active = 0 WHERE workspace_id = ?1", workspace_id));
        KORVU_TRY(c.execute("UPDATE workspace_preferences SET is_active = 1 WHERE id = ?1 AND workspace_id = ?2", id,
                            workspace_id));
        return {};
    });
}

Result<std::vector<StyleProfileRow>> list_style_profiles(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<StyleProfileRow>(
        "SELECT id, name, payload, is_active, created_at FROM style_profiles ORDER BY created_at ASC");
}

Result<std::int64_t> save_style_profile(const KnowledgeBase& kb, std::string_view name, std::string_view payload) {
    // Same order as for workspace preferences: size guard, upsert, then the id read by its unique
    // name.
    KORVU_TRY_VOID(check_kb_payload_size("style_profiles.payload", payload.size()));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("INSERT INTO style_profiles (name, payload) VALUES (?1, ?2) "
                            "ON CONFLICT(name) DO UPDATE SET payload = excluded.payload",
                            name, payload));
    return conn->query_one<std::int64_t>("SELECT id FROM style_profiles WHERE name = ?1", name);
}

Result<void> delete_style_profile(const KnowledgeBase& kb, std::int64_t id) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM style_profiles WHERE id = ?1", id));
    return {};
}

Result<void> set_active_style_profile(const KnowledgeBase& kb, std::int64_t id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        // No WHERE clause here: style profiles belong to no workspace, so one mark is shared by
        // the whole table. An unknown id in the next statement matches nothing and leaves no
        // profile marked.
        KORVU_TRY(c.execute("UPDATE style_profiles SET is_active = 0"));
        KORVU_TRY(c.execute("UPDATE style_profiles SET is_active = 1 WHERE id = ?1", id));
        return {};
    });
}

Result<std::int64_t> count_cached_embeddings(const KnowledgeBase& kb, std::string_view model_id) {
    auto conn = KORVU_TRY(kb.connection());
    // COUNT(*) yields one row even when nothing matches, so a model without cached embeddings
    // answers 0 and not a missing row.
    return conn->query_one<std::int64_t>("SELECT COUNT(*) FROM embedding_cache WHERE model_id = ?1", model_id);
}

}  // namespace korvu
