/*
 * Stores and reads layout snapshots, dashboards, cached widget results, notebooks, lineage events
 * and the last-seen time of sessions. Each function takes a pooled connection from the
 * KnowledgeBase, runs its SQL with bound parameters and returns the rows or the error. No state is
 * kept here between calls; what the functions share is the tables. The widget cache is where they
 * depend on each other most: the upsert sets the lifetime and restarts it, the take function
 * enforces it, and the clear function removes rows.
 */
#include <algorithm>

#include <fmt/format.h>

#include "app/memory/payload_guard.hpp"
#include "app/memory/analytics/analytics.hpp"

namespace korvu {

// The identifier is size-checked before a connection is taken, so an oversized one is reported as
// an error and not as "no such snapshot".
Result<std::optional<LayoutSnapshotRow>> lookup_layout_snapshot(const KnowledgeBase& kb, std::string_view snapshot_id) {
    KORVU_TRY_VOID(check_kb_payload_size("layout_snapshots.lookup_id", snapshot_id.size()));
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<LayoutSnapshotRow>(
        "SELECT snapshot_id, spec_hash, configuration, recipe_json, proposal_id, dashboard_id, created_at "
        "FROM layout_snapshots WHERE snapshot_id = ?1",
        snapshot_id);
}

// One row exists per widget, SQL hash and schema signature, so a changed query or schema gets its
// own entry and does not overwrite the old one.
Result<void> upsert_dashboard_widget_result_cache(const KnowledgeBase& kb, std::string_view widget_id,
                                                  std::string_view sql_hash, std::string_view schema_signature,
                                                  std::string_view result_json, std::int64_t ttl_seconds) {
    // Keeps the lifetime between one minute and seven days: 5 becomes 60, 3600 stays, and 1000000
    // becomes 604800. Zero and negative values also become 60, so a caller cannot switch caching
    // off this way.
    const std::int64_t ttl = std::clamp<std::int64_t>(ttl_seconds, 60, 604800);
    auto conn = KORVU_TRY(kb.connection());
    // On a conflict created_at is renewed as well, because expiry is measured from it; without
    // that, a refreshed result could be expired the moment it was written. The hit count carries
    // over from the replaced result.
    KORVU_TRY(conn->execute(
        "INSERT INTO dashboard_widget_result_cache (widget_id, sql_hash, schema_signature, result_json, ttl_seconds) "
        "VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(widget_id, sql_hash, schema_signature) DO UPDATE SET result_json = excluded.result_json, "
        "ttl_seconds = excluded.ttl_seconds, created_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP",
        widget_id, sql_hash, schema_signature, result_json, ttl));
    return {};
}

// With an id it rewrites that notebook, without one it creates a new one, and in both cases it
// returns the id to use next. A rewrite replaces every listed column, so an absent description or
// workspace clears the stored value.
Result<std::int64_t> save_byoc_notebook(const KnowledgeBase& kb, std::optional<std::int64_t> id, std::string_view name,
                                        const std::optional<std::string>& description, std::string_view cells_json,
                                        const std::optional<std::string>& workspace_id) {
    KORVU_TRY_VOID(check_kb_payload_size("byoc_notebooks.cells_json", cells_json.size()));
    auto conn = KORVU_TRY(kb.connection());
    if (id) {
        auto changed = KORVU_TRY(conn->execute(
            "UPDATE byoc_notebooks SET name = ?1, description = ?2, cells_json = ?3, workspace_id = ?4, "
            "updated_at = CURRENT_TIMESTAMP WHERE id = ?5",
            name, description, cells_json, workspace_id, *id));
        // Answering the id of a notebook that does not exist would report a
        // save that never happened.
        if (changed == 0) return fail(fmt::format("Notebook {} not found", *id));
        return *id;
    }
    KORVU_TRY(conn->execute(
        "INSERT INTO byoc_notebooks (name, description, cells_json, workspace_id) VALUES (?1, ?2, ?3, ?4)", name,
        description, cells_json, workspace_id));
    // Must be asked of the same connection that did the insert, since SQLite keeps this value per
    // connection; another one from the pool would answer with its own last insert.
    return conn->last_insert_rowid();
}

namespace {
// Shared by the list and single reads, which append their own clause with a leading space. The
// owner is not selected, so it does not reach DashboardRow.
constexpr const char* kSelectDashboards = "SELECT id, name, description, configuration, created_at FROM dashboards";
}  // namespace

Result<std::vector<DashboardRow>> list_dashboards(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<DashboardRow>(std::string(kSelectDashboards) + " ORDER BY created_at DESC");
}

Result<std::optional<DashboardRow>> get_dashboard(const KnowledgeBase& kb, std::int64_t id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<DashboardRow>(std::string(kSelectDashboards) + " WHERE id = ?1", id);
}

// The owner is set only here; update_dashboard leaves it unchanged.
Result<std::int64_t> insert_dashboard(const KnowledgeBase& kb, std::string_view name,
                                      const std::optional<std::string>& description, std::string_view configuration,
                                      std::string_view owner) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("INSERT INTO dashboards (name, description, configuration, owner) VALUES (?1, ?2, ?3, ?4)",
                            std::string(name), description, std::string(configuration), std::string(owner)));
    return conn->last_insert_rowid();
}

Result<bool> update_dashboard(const KnowledgeBase& kb, std::int64_t id, std::string_view name,
                              const std::optional<std::string>& description, std::string_view configuration) {
    auto conn = KORVU_TRY(kb.connection());
    const auto changed = KORVU_TRY(conn->execute(
        "UPDATE dashboards SET name = ?1, description = ?2, configuration = ?3 WHERE id = ?4", std::string(name),
        description, std::string(configuration), id));
    // False means that no dashboard has this id. Saving identical values still gives true, because
    // SQLite counts matched rows whether or not their contents differ.
    return changed > 0;
}

// The number of deleted rows is ignored, so deleting an absent dashboard succeeds and the call can
// be repeated.
Result<void> delete_dashboard(const KnowledgeBase& kb, std::int64_t id) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM dashboards WHERE id = ?1", id));
    return {};
}

// Despite its name it does not remove the entry: a hit is counted and the row stays for the next
// reader.
Result<std::optional<WidgetResultCacheRow>> take_dashboard_widget_result_cache(const KnowledgeBase& kb,
                                                                                std::string_view widget_id,
                                                                                std::string_view sql_hash,
                                                                                std::string_view schema_signature) {
    auto conn = KORVU_TRY(kb.connection());
    // A row is live while created_at plus its lifetime is strictly later than now. With 60
    // seconds, an entry written at 12:00:00 is returned at 12:00:59 and missed at 12:01:00.
    // Expired rows are only skipped, and stay until overwritten or cleared.
    auto row = KORVU_TRY(conn->query_optional<WidgetResultCacheRow>(
        "SELECT id, widget_id, sql_hash, schema_signature, result_json, ttl_seconds, hit_count "
        "FROM dashboard_widget_result_cache WHERE widget_id = ?1 AND sql_hash = ?2 AND schema_signature = ?3 "
        "AND datetime(created_at, '+' || ttl_seconds || ' seconds') > datetime('now')",
        std::string(widget_id), std::string(sql_hash), std::string(schema_signature)));
    if (!row) return std::optional<WidgetResultCacheRow>{};
    // A hit updates updated_at but not created_at, so frequent reading does not prolong an entry's
    // life. If this update fails, the caller gets the error instead of the cached row.
    KORVU_TRY(conn->execute("UPDATE dashboard_widget_result_cache SET hit_count = hit_count + 1, "
                            "updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                            row->id));
    // The row was read before the update, so its copy is raised by one to include this hit.
    row->hit_count += 1;
    return row;
}

// With a signature only that schema's entries go; without one the whole cache is emptied, so an
// absent argument is the wider operation.
Result<void> clear_dashboard_widget_result_cache(const KnowledgeBase& kb,
                                                 const std::optional<std::string>& schema_signature) {
    auto conn = KORVU_TRY(kb.connection());
    if (schema_signature)
        KORVU_TRY(conn->execute("DELETE FROM dashboard_widget_result_cache WHERE schema_signature = ?1",
                                *schema_signature));
    else
        KORVU_TRY(conn->execute("DELETE FROM dashboard_widget_result_cache"));
    return {};
}

// Sorting goes through datetime(), which brings different timestamp spellings to one form before
// comparing. Text it cannot parse becomes NULL and sorts last in this descending order.
Result<std::vector<ByocNotebookRow>> list_byoc_notebooks(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<ByocNotebookRow>(
        "SELECT id, name, description, cells_json, workspace_id, created_at, updated_at FROM byoc_notebooks "
        "ORDER BY datetime(updated_at) DESC");
}

Result<std::optional<ByocNotebookRow>> get_byoc_notebook(const KnowledgeBase& kb, std::int64_t id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<ByocNotebookRow>(
        "SELECT id, name, description, cells_json, workspace_id, created_at, updated_at FROM byoc_notebooks "
        "WHERE id = ?1",
        id);
}

Result<void> delete_byoc_notebook(const KnowledgeBase& kb, std::int64_t id) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM byoc_notebooks WHERE id = ?1", id));
    return {};
}

Result<std::vector<LineageEventRow>> list_lineage_events_for_artifact(const KnowledgeBase& kb,
                                                                      std::string_view artifact_type,
                                                                      std::string_view artifact_id,
                                                                      std::int64_t limit) {
    // Turns 0 into 1 and 5000 into 1000. The lower bound matters because SQLite reads a negative
    // LIMIT as no limit at all.
    const std::int64_t n = std::clamp<std::int64_t>(limit, 1, 1000);
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<LineageEventRow>(
        "SELECT lineage_id, parent_lineage_id, run_id, stage, artifact_type, artifact_id, payload_json, created_at "
        "FROM lineage_events WHERE artifact_type = ?1 AND artifact_id = ?2 ORDER BY created_at DESC LIMIT ?3",
        artifact_type, artifact_id, n);
}

// Stores the caller's time as given, without comparing it to the stored one, so an earlier time
// replaces a later one. An unknown session is not an error.
Result<void> touch_identity_session(const KnowledgeBase& kb, std::string_view session_id, std::string_view seen_at) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("UPDATE identity_sessions SET last_seen_at = ?1 WHERE session_id = ?2", seen_at,
                            session_id));
    return {};
}

}  // namespace korvu
