// Workspace memory facts and layout snapshots.
#include <algorithm>

#include "app/memory/payload_guard.hpp"
#include "app/memory/workspaces/memory.hpp"

namespace korvu {

namespace {
// Joined once, on first use, from the row type's field list, so the SELECTs that use it ask for
// the same columns and follow when a field is added. The static lives inside the function so that
// it is ready whenever another static's initializer calls it.
const std::string& fact_columns() {
    static const std::string cols = sqlite::column_list<WorkspaceMemoryFactRow>();
    return cols;
}
}  // namespace

// Checks run in argument order and stop at the first failure; the label passed along tells which
// field it was. Sizes are in bytes, not characters. An absent expiry has nothing to measure.
Result<void> check_workspace_memory_fact_sizes(std::string_view scope, std::string_view key,
                                               std::string_view value_text, std::string_view evidence_json,
                                               const std::optional<std::string>& expires_at) {
    KORVU_TRY_VOID(check_kb_payload_size("workspace_memory.scope", scope.size()));
    KORVU_TRY_VOID(check_kb_payload_size("workspace_memory.key", key.size()));
    KORVU_TRY_VOID(check_kb_payload_size("workspace_memory.value_text", value_text.size()));
    KORVU_TRY_VOID(check_kb_payload_size("workspace_memory.evidence_json", evidence_json.size()));
    if (expires_at) KORVU_TRY_VOID(check_kb_payload_size("workspace_memory.expires_at", expires_at->size()));
    return {};
}

// Takes a connection and holds it until the other overload returns, so the write and its read-back
// use the same one.
Result<WorkspaceMemoryFactRow> upsert_workspace_memory_fact(const KnowledgeBase& kb, std::string_view workspace_id,
                                                            std::string_view scope, std::string_view key,
                                                            std::string_view value_text,
                                                            const std::optional<std::string>& decided_by,
                                                            std::string_view evidence_json,
                                                            const std::optional<std::string>& expires_at) {
    auto conn = KORVU_TRY(kb.connection());
    return upsert_workspace_memory_fact(*conn, workspace_id, scope, key, value_text, decided_by, evidence_json,
                                        expires_at);
}

// Works on the caller's connection and opens no transaction here, so a caller can make the upsert
// part of its own transaction.
Result<WorkspaceMemoryFactRow> upsert_workspace_memory_fact(sqlite::Connection& conn, std::string_view workspace_id,
                                                            std::string_view scope, std::string_view key,
                                                            std::string_view value_text,
                                                            const std::optional<std::string>& decided_by,
                                                            std::string_view evidence_json,
                                                            const std::optional<std::string>& expires_at) {
    // Sizes are checked before any statement runs, so an oversized field leaves the table
    // untouched.
    KORVU_TRY_VOID(check_workspace_memory_fact_sizes(scope, key, value_text, evidence_json, expires_at));
    // The row is read back because the database fills in values the caller did not supply, such as
    // updated_at on a replaced fact.
    static const std::string read_back = "SELECT " + fact_columns() +
                                         " FROM workspace_memory_facts WHERE workspace_id = ?1 AND scope = ?2 AND key = ?3";
    // The conflict target relies on a unique constraint over workspace, scope and key. On a
    // conflict the listed columns take the new values, absent ones included: saving a fact again
    // without an expiry clears the earlier one. Columns not listed keep what they had. updated_at
    // is set by hand because a column default applies only to inserts.
    KORVU_TRY(conn.execute(
        "INSERT INTO workspace_memory_facts (workspace_id, scope, key, value_text, decided_by, evidence_json, "
        "expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(workspace_id, scope, key) DO UPDATE SET "
        "value_text = excluded.value_text, decided_by = excluded.decided_by, evidence_json = excluded.evidence_json, "
        "expires_at = excluded.expires_at, updated_at = CURRENT_TIMESTAMP",
        workspace_id, scope, key, value_text, decided_by, evidence_json, expires_at));
    return conn.query_one<WorkspaceMemoryFactRow>(read_back, workspace_id, scope, key);
}

// No matching fact is an empty optional, not an error. The lookup does not test expires_at, so the
// caller has to judge expiry from the returned row.
Result<std::optional<WorkspaceMemoryFactRow>> get_workspace_memory_fact(const KnowledgeBase& kb,
                                                                        std::string_view workspace_id,
                                                                        std::string_view scope, std::string_view key) {
    static const std::string sql = "SELECT " + fact_columns() +
                                   " FROM workspace_memory_facts WHERE workspace_id = ?1 AND scope = ?2 AND key = ?3";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<WorkspaceMemoryFactRow>(sql, workspace_id, scope, key);
}

// Most recently updated first. datetime() brings differing timestamp spellings to one form before
// they are compared; text it cannot parse becomes NULL and sorts last.
Result<std::vector<WorkspaceMemoryFactRow>> list_workspace_memory_facts(const KnowledgeBase& kb,
                                                                        std::string_view workspace_id,
                                                                        std::int64_t limit) {
    static const std::string sql = "SELECT " + fact_columns() +
                                   " FROM workspace_memory_facts WHERE workspace_id = ?1 "
                                   "ORDER BY datetime(updated_at) DESC LIMIT ?2";
    auto conn = KORVU_TRY(kb.connection());
    // A limit of 0 or -5 becomes 1 and 1000 becomes 500. Without the lower bound a negative limit
    // would mean no limit at all to SQLite.
    return conn->query<WorkspaceMemoryFactRow>(sql, workspace_id, std::clamp<std::int64_t>(limit, 1, 500));
}

// Both the id and the workspace must match, so an id that belongs to another workspace deletes
// nothing and answers false, just like an unknown id.
Result<bool> delete_workspace_memory_fact(const KnowledgeBase& kb, std::int64_t id, std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb.connection());
    return KORVU_TRY(conn->execute("DELETE FROM workspace_memory_facts WHERE id = ?1 AND workspace_id = ?2", id,
                                   workspace_id)) != 0;
}

// Lists snapshots across the whole table, newest first, with no workspace filter. The columns are
// spelled out here rather than derived from the row type, so a field added to that type must be
// added to this SELECT too.
Result<std::vector<LayoutSnapshotRow>> list_layout_snapshots(const KnowledgeBase& kb, std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<LayoutSnapshotRow>(
        "SELECT snapshot_id, spec_hash, configuration, recipe_json, proposal_id, dashboard_id, created_at "
        "FROM layout_snapshots ORDER BY datetime(created_at) DESC LIMIT ?1",
        std::clamp<std::int64_t>(limit, 1, 500));
}

}  // namespace korvu
