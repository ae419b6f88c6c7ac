#pragma once
// Zone promotions and open-table snapshots of the catalog, and the detail of
// one dataset with everything published from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/catalog/rows.hpp"
#include "app/records/catalog_inputs.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "common/result.hpp"
#include "app/records/row_forms.hpp"

namespace korvu {

//! The asset's snapshots: dated ones newest commit first, then undated ones;
//! ties by row id, highest first. `limit` clamped to 1..1000.
Result<std::vector<CatalogSnapshotRow>> list_catalog_snapshots_for_asset(const KnowledgeBase& kb,
                                                                         std::string_view asset_id,
                                                                         std::int64_t limit);

//! The dataset (exact identifier) with its newest 500 assets, promotions and
//! snapshots of all its assets; none when the
//! dataset is not in the catalog.
Result<std::optional<CatalogDatasetDetail>> get_catalog_dataset_detail(const KnowledgeBase& kb,
                                                                       std::string_view dataset_id);

//! Guards the texts, then inserts or replaces the promotion and answers it as
//! stored. `created_at` keeps its first value; an absent `to_asset_id` keeps
//! the stored one, since a finalisation may have recorded it.
Result<CatalogZonePromotionRow> upsert_catalog_zone_promotion(const KnowledgeBase& kb,
                                                              const CatalogZonePromotionUpsertInput& input);
//! True when a promotion with that identifier went.
Result<bool> delete_catalog_zone_promotion(const KnowledgeBase& kb, std::string_view promotion_id);

namespace catalog_detail {
Result<std::optional<CatalogZonePromotionRow>> get_catalog_zone_promotion(sqlite::Connection& conn,
                                                                          std::string_view promotion_id);
//! Records the asset a finalisation produced (guarded as
//! "catalog_zone_promotions.to_asset_id").
Result<void> set_promotion_to_asset(sqlite::Connection& conn, std::string_view promotion_id,
                                    std::string_view to_asset_id);
}  // namespace catalog_detail

}  // namespace korvu
