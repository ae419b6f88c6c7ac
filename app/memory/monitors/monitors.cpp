/*
 * Stores monitor definitions and the alerts they raise, in the tables monitor_specs and
 * alert_events. Recording an alert touches both: it adds the event and stamps the monitor's
 * last_fired_at. Alerts then stay listed as open until they are acknowledged. Nothing here runs a
 * monitor's query or compares its threshold; callers bring the measured value.
 */
#include "app/memory/monitors/monitors.hpp"

namespace korvu {

namespace {
// Spliced into the statements rather than bound, since a bound value would be stored as this
// literal text instead of being evaluated. It gives UTC to the second.
constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%SZ','now')";
}

Result<MonitorSpecRow> upsert_monitor_spec(const KnowledgeBase& kb, const MonitorSpecInput& spec) {
    auto conn = KORVU_TRY(kb.connection());
    // Built once, on the first call. last_fired_at is not in the SET list, so editing a monitor
    // keeps its firing time.
    static const std::string upsert = std::string(
        "INSERT INTO monitor_specs (monitor_id, name, dataset_id, query_sql, condition, threshold, window_hours, "
        "enabled) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(monitor_id) DO UPDATE SET name = excluded.name, "
        "dataset_id = excluded.dataset_id, query_sql = excluded.query_sql, condition = excluded.condition, "
        "threshold = excluded.threshold, window_hours = excluded.window_hours, enabled = excluded.enabled, "
        "updated_at = ") + kNow;
    KORVU_TRY(conn->execute(upsert, spec.monitor_id, spec.name, spec.dataset_id, spec.query_sql, spec.condition,
                            spec.threshold, spec.window_hours, std::int64_t{spec.enabled ? 1 : 0}));
    return conn->query_one<MonitorSpecRow>("SELECT * FROM monitor_specs WHERE monitor_id = ?1", spec.monitor_id);
}

Result<void> delete_monitor_spec(const KnowledgeBase& kb, const std::string& monitor_id) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM monitor_specs WHERE monitor_id = ?1", monitor_id));
    return {};
}

// An unknown monitor_id changes no row and still succeeds.
Result<void> toggle_monitor(const KnowledgeBase& kb, const std::string& monitor_id, bool enabled) {
    auto conn = KORVU_TRY(kb.connection());
    static const std::string sql =
        std::string("UPDATE monitor_specs SET enabled = ?1, updated_at = ") + kNow + " WHERE monitor_id = ?2";
    KORVU_TRY(conn->execute(sql, std::int64_t{enabled ? 1 : 0}, monitor_id));
    return {};
}

Result<AlertEventRow> record_alert_event(const KnowledgeBase& kb, const std::string& alert_id,
                                         const std::string& monitor_id, double value, const std::string& message) {
    auto conn = KORVU_TRY(kb.connection());
    // A repeated alert_id leaves the first event untouched, so the row answered below may hold an
    // earlier value and message than the arguments. The monitor is stamped in either case.
    KORVU_TRY(conn->execute(
        "INSERT OR IGNORE INTO alert_events (alert_id, monitor_id, value, message) VALUES (?1, ?2, ?3, ?4)", alert_id,
        monitor_id, value, message));
    static const std::string stamp =
        std::string("UPDATE monitor_specs SET last_fired_at = ") + kNow + " WHERE monitor_id = ?1";
    KORVU_TRY(conn->execute(stamp, monitor_id));
    return conn->query_one<AlertEventRow>("SELECT * FROM alert_events WHERE alert_id = ?1", alert_id);
}

// Without a monitor_id the alerts of all monitors are listed; an empty string is still a filter.
// The limit goes to SQLite as given, where a negative one means no limit.
Result<std::vector<AlertEventRow>> list_alert_events(const KnowledgeBase& kb,
                                                     const std::optional<std::string>& monitor_id,
                                                     std::int64_t limit, bool include_acknowledged) {
    auto conn = KORVU_TRY(kb.connection());
    if (monitor_id) {
        if (include_acknowledged)
            return conn->query<AlertEventRow>(
                "SELECT * FROM alert_events WHERE monitor_id=?1 ORDER BY fired_at DESC LIMIT ?2", *monitor_id, limit);
        return conn->query<AlertEventRow>(
            "SELECT * FROM alert_events WHERE monitor_id=?1 AND acknowledged=0 ORDER BY fired_at DESC LIMIT ?2",
            *monitor_id, limit);
    }
    if (include_acknowledged)
        return conn->query<AlertEventRow>("SELECT * FROM alert_events ORDER BY fired_at DESC LIMIT ?1", limit);
    return conn->query<AlertEventRow>(
        "SELECT * FROM alert_events WHERE acknowledged=0 ORDER BY fired_at DESC LIMIT ?1", limit);
}

// Repeating it changes nothing further, and an unknown alert_id also succeeds.
Result<void> acknowledge_alert(const KnowledgeBase& kb, const std::string& alert_id) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("UPDATE alert_events SET acknowledged=1 WHERE alert_id=?1", alert_id));
    return {};
}

}  // namespace korvu
