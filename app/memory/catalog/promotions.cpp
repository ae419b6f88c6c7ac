// Zone promotions, open-table snapshots and the dataset detail.
#include <algorithm>

#include "app/memory/catalog/catalog.hpp"
#include "app/memory/catalog/promotions.hpp"
#include "app/memory/payload_guard.hpp"

namespace korvu {

namespace {

// Stores zone promotions and reads them back, lists the snapshots of an asset, and gathers one
// dataset with its assets, promotions and snapshots. The detail call looks up the dataset first
// and then fills three lists under the same cap. An upsert checks text sizes before it takes a
// connection, writes, and rereads the row on that same connection through
// get_catalog_zone_promotion. That helper and set_promotion_to_asset work on a connection their
// caller already holds, while the other calls take one from the knowledge base.
constexpr std::int64_t kDetailLimit = 500;

const std::string& promotion_columns() {
    static const std::string cols = sqlite::column_list<CatalogZonePromotionRow>();
    return cols;
}

// Undated snapshots sort after every dated one; the row id breaks ties so the
// order is total.
constexpr std::string_view kSnapshotOrder = " ORDER BY cs.committed_at_ms IS NULL, cs.committed_at_ms DESC, cs.id DESC";

// Gives "cs.id, cs.asset_id, ..., cs.created_at". The dataset query needs the prefix, because
// published_assets also has asset_id and created_at and a bare name would be ambiguous there. The
// list must cover every column that CatalogSnapshotRow reads by name.
std::string prefixed_snapshot_columns() {
    std::string out;
    for (const auto& name : {"id", "asset_id", "snapshot_id", "committed_at_ms", "parent_snapshot_id",
                             "summary_json", "created_at"}) {
        if (!out.empty()) out += ", ";
        out += "cs.";
        out += name;
    }
    return out;
}

}  // namespace

Result<std::vector<CatalogSnapshotRow>> list_catalog_snapshots_for_asset(const KnowledgeBase& kb,
                                                                         std::string_view asset_id,
                                                                         std::int64_t limit) {
    static const std::string sql = "SELECT " + prefixed_snapshot_columns() +
                                   " FROM catalog_snapshots cs WHERE cs.asset_id = ?1" + std::string(kSnapshotOrder) +
                                   " LIMIT ?2";
    auto conn = KORVU_TRY(kb.connection());
    // SQLite takes a negative LIMIT as no limit at all, so the lower bound matters: -1 and 0
    // become 1, and 5000 becomes 1000.
    return conn->query<CatalogSnapshotRow>(sql, asset_id, std::clamp<std::int64_t>(limit, 1, 1000));
}

Result<std::optional<CatalogDatasetDetail>> get_catalog_dataset_detail(const KnowledgeBase& kb,
                                                                       std::string_view dataset_id) {
    // A snapshot row has no dataset id, so the join reaches the dataset through published_assets.
    // The LIMIT covers the snapshots of all assets together, not of each asset.
    static const std::string snapshots_sql =
        "SELECT " + prefixed_snapshot_columns() +
        " FROM catalog_snapshots cs INNER JOIN published_assets pa ON pa.asset_id = cs.asset_id "
        "WHERE pa.dataset_id = ?1" + std::string(kSnapshotOrder) + " LIMIT ?2";
    auto dataset = KORVU_TRY(get_catalog_dataset(kb, dataset_id));
    // An unknown dataset is a successful result with an empty optional, not an error, and the
    // remaining queries are skipped.
    if (!dataset) return std::optional<CatalogDatasetDetail>{};
    const std::optional<std::string> filter{std::string(dataset_id)};
    CatalogDatasetDetail detail;
    detail.dataset = std::move(*dataset);
    detail.assets = KORVU_TRY(list_published_assets(kb, filter, kDetailLimit));
    detail.promotions = KORVU_TRY(list_catalog_zone_promotions(kb, filter, kDetailLimit));
    auto conn = KORVU_TRY(kb.connection());
    detail.snapshots = KORVU_TRY(conn->query<CatalogSnapshotRow>(snapshots_sql, dataset_id, kDetailLimit));
    return std::optional<CatalogDatasetDetail>(std::move(detail));
}

Result<CatalogZonePromotionRow> upsert_catalog_zone_promotion(const KnowledgeBase& kb,
                                                              const CatalogZonePromotionUpsertInput& in) {
    KORVU_TRY_VOID(check_kb_payload_size("catalog_zone_promotions.promotion_id", in.promotion_id.size()));
    KORVU_TRY_VOID(check_kb_payload_size("catalog_zone_promotions.dataset_id", in.dataset_id.size()));
    KORVU_TRY_VOID(check_kb_payload_size("catalog_zone_promotions.from_zone", in.from_zone.size()));
    KORVU_TRY_VOID(check_kb_payload_size("catalog_zone_promotions.to_zone", in.to_zone.size()));
    if (in.note) KORVU_TRY_VOID(check_kb_payload_size("catalog_zone_promotions.note", in.note->size()));
    // Becomes ?8, which decides whether a conflict overwrites to_asset_id. With "a7" stored and
    // none given, the flag is 0 and "a7" stays. from_asset_id has no such flag, so leaving it out
    // replaces the stored value with null.
    const std::int64_t to_asset_given = in.to_asset_id ? 1 : 0;
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO catalog_zone_promotions (promotion_id, dataset_id, from_zone, to_zone, from_asset_id, "
        "to_asset_id, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(promotion_id) DO UPDATE SET "
        "dataset_id = excluded.dataset_id, from_zone = excluded.from_zone, to_zone = excluded.to_zone, "
        "from_asset_id = excluded.from_asset_id, "
        "to_asset_id = CASE WHEN ?8 THEN excluded.to_asset_id ELSE catalog_zone_promotions.to_asset_id END, "
        "note = excluded.note",
        in.promotion_id, in.dataset_id, in.from_zone, in.to_zone, in.from_asset_id, in.to_asset_id, in.note,
        to_asset_given));
    // Rereading is needed because the stored row can differ from the input: to_asset_id may have
    // been kept, and created_at is not set by the statement above.
    auto row = KORVU_TRY(catalog_detail::get_catalog_zone_promotion(*conn, in.promotion_id));
    if (!row) return fail(sqlite::row_not_found());
    return std::move(*row);
}

Result<bool> delete_catalog_zone_promotion(const KnowledgeBase& kb, std::string_view promotion_id) {
    auto conn = KORVU_TRY(kb.connection());
    // An identifier that matches nothing deletes 0 rows and gives false, not an error.
    return KORVU_TRY(conn->execute("DELETE FROM catalog_zone_promotions WHERE promotion_id = ?1", promotion_id)) != 0;
}

namespace catalog_detail {

Result<std::optional<CatalogZonePromotionRow>> get_catalog_zone_promotion(sqlite::Connection& conn,
                                                                          std::string_view promotion_id) {
    static const std::string sql =
        "SELECT " + promotion_columns() + " FROM catalog_zone_promotions WHERE promotion_id = ?1";
    return conn.query_optional<CatalogZonePromotionRow>(sql, promotion_id);
}

Result<void> set_promotion_to_asset(sqlite::Connection& conn, std::string_view promotion_id,
                                    std::string_view to_asset_id) {
    KORVU_TRY_VOID(check_kb_payload_size("catalog_zone_promotions.to_asset_id", to_asset_id.size()));
    // Touches this one column. The number of changed rows is dropped, so an unknown promotion_id
    // also ends in success.
    KORVU_TRY(conn.execute("UPDATE catalog_zone_promotions SET to_asset_id = ?1 WHERE promotion_id = ?2",
                           to_asset_id, promotion_id));
    return {};
}

}  // namespace catalog_detail

}  // namespace korvu
