// Evidence-pack snapshots.
#include "app/memory/documents/evidence_snapshots.hpp"

#include <algorithm>

namespace korvu {

namespace {

// Stores evidence packs as JSON text and reads them back by id or newest first. The insert lifts
// the pack's query into its own column, and both readers append their WHERE or ORDER BY to this
// shared SELECT, so each appended clause has to begin with a space.
constexpr std::string_view kColumns = "SELECT snapshot_id, call_id, surface, query, pack_json, created_at "
                                      "FROM evidence_pack_snapshots";

}  // namespace

Result<void> insert_evidence_pack_snapshot(const KnowledgeBase& kb, std::string_view snapshot_id,
                                           std::string_view call_id, std::string_view surface, const Json& pack) {
    std::string query;
    // A pack with no `query`, or one that is not a string, is still stored, with an empty query;
    // checking the type first keeps `get` from throwing.
    if (auto it = pack.find("query"); it != pack.end() && it->is_string()) query = it->get<std::string>();
    std::string pack_json = to_json_text(pack);
    auto conn = KORVU_TRY(kb.connection());
    // `created_at` is left out of the column list, so the table's default fills it, on a
    // replacement too.
    KORVU_TRY(conn->execute(
        "INSERT OR REPLACE INTO evidence_pack_snapshots (snapshot_id, call_id, surface, query, pack_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        snapshot_id, call_id, surface, query, pack_json));
    return {};
}

Result<std::optional<EvidencePackSnapshotRow>> get_evidence_pack_snapshot(const KnowledgeBase& kb,
                                                                          std::string_view snapshot_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<EvidencePackSnapshotRow>(std::string(kColumns) + " WHERE snapshot_id = ?1",
                                                         snapshot_id);
}

Result<std::vector<EvidencePackSnapshotRow>> list_evidence_pack_snapshots(const KnowledgeBase& kb,
                                                                          std::optional<std::int64_t> limit,
                                                                          const std::optional<std::string>& surface) {
    // No limit gives 50, 0 or a negative number gives 1, and 900 gives 500.
    const std::int64_t effective = std::clamp<std::int64_t>(limit.value_or(50), 1, 500);
    auto conn = KORVU_TRY(kb.connection());
    // Tests whether a surface was passed, not whether it is empty.
    if (surface)
        return conn->query<EvidencePackSnapshotRow>(
            std::string(kColumns) + " WHERE surface = ?1 ORDER BY created_at DESC LIMIT ?2", *surface, effective);
    return conn->query<EvidencePackSnapshotRow>(std::string(kColumns) + " ORDER BY created_at DESC LIMIT ?1",
                                                effective);
}

}  // namespace korvu
