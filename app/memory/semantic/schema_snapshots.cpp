// Schema snapshots.
#include "app/memory/semantic/schema_snapshots.hpp"

namespace korvu {

// Keeps a bounded history of schemas for each profile: recording inserts a row and then trims that
// profile's older ones, and the look-up returns the first row in the same order.
Result<void> record_schema_snapshot(const KnowledgeBase& kb, const SchemaSnapshotRow& s) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        // Inserted before the trim so that the new row counts towards the five: with five stored,
        // the profile briefly has six and the oldest goes.
        KORVU_TRY(c.execute(
            "INSERT INTO schema_snapshots (snapshot_id, profile_key, schema_json, table_count) VALUES (?1, ?2, ?3, ?4)",
            s.snapshot_id, s.profile_key, s.schema_json, s.table_count));
        // created_at has one-second steps: the rowid orders snapshots of one second.
        KORVU_TRY(c.execute("DELETE FROM schema_snapshots WHERE profile_key = ?1 AND rowid NOT IN "
                            "(SELECT rowid FROM schema_snapshots WHERE profile_key = ?1 "
                            "ORDER BY created_at DESC, rowid DESC LIMIT 5)",
                            s.profile_key));
        return {};
    });
}

Result<std::optional<SchemaSnapshotRow>> newest_schema_snapshot(const KnowledgeBase& kb, std::string_view profile_key) {
    // Built on the first call and reused; the selected columns come from the row type.
    static const std::string sql = "SELECT " + sqlite::column_list<SchemaSnapshotRow>() +
                                   " FROM schema_snapshots WHERE profile_key = ?1 "
                                   "ORDER BY created_at DESC, rowid DESC LIMIT 1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<SchemaSnapshotRow>(sql, profile_key);
}

}  // namespace korvu
