// Evidence-pack snapshots.
#include "app/memory/documents/evidence_snapshots.hpp"

namespace korvu {

Result<void> insert_evidence_pack_snapshot(const KnowledgeBase& kb, std::string_view snapshot_id,
                                           std::string_view call_id, std::string_view surface, const Json& pack) {
    std::string query;
    if (auto it = pack.find("query"); it != pack.end() && it->is_string()) query = it->get<std::string>();
    std::string pack_json = to_json_text(pack);
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT OR REPLACE INTO evidence_pack_snapshots (snapshot_id, call_id, surface, query, pack_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        snapshot_id, call_id, surface, query, pack_json));
    return {};
}

}  // namespace korvu
