#pragma once
// The data catalog: datasets with their zone, the versions published to a
// sink, the sink profiles and the history of zone promotions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/catalog/rows.hpp"
#include "app/records/catalog_inputs.hpp"
#include "app/records/input_forms.hpp"
#include "app/records/record.hpp"
#include "common/result.hpp"

namespace korvu {

//! Newest update first, at most `limit` (clamped to 1..1000). A layer that is
//! blank after trimming Unicode white space lists every zone; otherwise the
//! zone matches ignoring ASCII case.
Result<std::vector<CatalogDatasetRow>> list_catalog_datasets(const KnowledgeBase& kb,
                                                             const std::optional<std::string>& layer,
                                                             std::int64_t limit);
//! The five texts of a catalog dataset that a listing for a model shows.
struct CatalogDatasetSummaryRow {
    std::string dataset_id{};
    std::string name{};
    std::string layer{};
    std::string sink_uri{};
    std::string tags_json{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(CatalogDatasetSummaryRow, dataset_id), KORVU_FIELD(CatalogDatasetSummaryRow, name),
            KORVU_FIELD(CatalogDatasetSummaryRow, layer),      KORVU_FIELD(CatalogDatasetSummaryRow, sink_uri),
            KORVU_FIELD(CatalogDatasetSummaryRow, tags_json),
        };
    }
    static Result<CatalogDatasetSummaryRow> from_row(const sqlite::Row& row) {
        return sqlite::read_fields<CatalogDatasetSummaryRow>(row);
    }
};
//! The same listing with only those five columns read.
Result<std::vector<CatalogDatasetSummaryRow>> list_catalog_dataset_summaries(const KnowledgeBase& kb,
                                                                             const std::optional<std::string>& layer,
                                                                             std::int64_t limit);
Result<std::optional<CatalogDatasetRow>> get_catalog_dataset(const KnowledgeBase& kb, std::string_view dataset_id);
//! Inserts or replaces the dataset (its `created_at` and engine binding stay)
//! and returns it as stored. Versions below 1 are refused before anything else.
Result<CatalogDatasetRow> upsert_catalog_dataset(const KnowledgeBase& kb, const CatalogDatasetInput& input);
//! Deletes the dataset named exactly by `dataset_id`; true when a row went.
//! Its published assets, zone promotions, ingest registrations and column
//! lineage events go with it (the schema's cascades).
Result<bool> delete_catalog_dataset(const KnowledgeBase& kb, std::string_view dataset_id);
//! Binds the dataset to an engine table (none clears the binding, "" is kept as
//! ""); "no catalog_datasets row with dataset_id = <id>" when no row matched.
Result<void> set_catalog_engine_binding(const KnowledgeBase& kb, std::string_view dataset_id,
                                        const std::optional<std::string>& engine_table);

//! Newest update first, at most `limit` (clamped to 1..1000); a present
//! dataset id, also the empty one, filters exactly.
Result<std::vector<PublishedAssetRow>> list_published_assets(const KnowledgeBase& kb,
                                                             const std::optional<std::string>& dataset_id,
                                                             std::int64_t limit);
Result<std::optional<PublishedAssetRow>> get_published_asset(const KnowledgeBase& kb, std::string_view asset_id);
//! Inserts or replaces the asset (the owning dataset may change) and returns it
//! as stored. The dataset must exist (the foreign key refuses it otherwise).
Result<PublishedAssetRow> upsert_published_asset(const KnowledgeBase& kb, const PublishedAssetInput& input);

//! Checks and normalises the registration (mode, storage class, format, then
//! the three identifiers, then the summary's size; the first failure alone is
//! answered), inserts or replaces it and returns it as stored. Mode, class and
//! format are stored trimmed and lower-cased; identifiers as sent.
Result<IngestRegistrationRow> upsert_ingest_registration(const KnowledgeBase& kb,
                                                         const IngestRegistrationInput& input);

//! Newest update first, at most `limit` (clamped to 1..1000); a present
//! dataset id, also the empty one, filters exactly.
Result<std::vector<IngestRegistrationRow>> list_ingest_registrations(const KnowledgeBase& kb,
                                                                     const std::optional<std::string>& dataset_id,
                                                                     std::int64_t limit);

//! The most recently updated profile whose `is_default` is not 0.
Result<std::optional<SinkProfileRow>> get_default_sink_profile(const KnowledgeBase& kb);
//! The profile with this id, or none.
Result<std::optional<SinkProfileRow>> get_sink_profile(const KnowledgeBase& kb, std::string_view profile_id);
//! Default profiles first, then the most recently updated; at most `limit`.
Result<std::vector<SinkProfileRow>> list_sink_profiles(const KnowledgeBase& kb, std::int64_t limit);
//! Inserts the profile or overwrites the one with its id, in one transaction
//! that first takes the default mark off every other profile when this one
//! is the default. Answers the row as stored.
Result<SinkProfileRow> upsert_sink_profile(const KnowledgeBase& kb, std::string_view profile_id, std::string_view name,
                                           bool is_default, std::string_view landing_prefix,
                                           std::string_view curated_prefix,
                                           const std::optional<std::string>& credentials_ref,
                                           std::string_view options_json);

//! Newest first by the time value of `created_at` (unreadable times last), at
//! most `limit` (clamped to 1..500); a present dataset id filters exactly.
Result<std::vector<CatalogZonePromotionRow>> list_catalog_zone_promotions(const KnowledgeBase& kb,
                                                                          const std::optional<std::string>& dataset_id,
                                                                          std::int64_t limit);

namespace catalog_detail {
// The same reads and upserts on a connection the caller holds, so that a
// caller's transaction (the sync pull) can include them.
Result<std::optional<CatalogDatasetRow>> get_catalog_dataset(sqlite::Connection& conn, std::string_view dataset_id);
Result<CatalogDatasetRow> upsert_catalog_dataset(sqlite::Connection& conn, const CatalogDatasetInput& input);
Result<std::optional<PublishedAssetRow>> get_published_asset(sqlite::Connection& conn, std::string_view asset_id);
Result<PublishedAssetRow> upsert_published_asset(sqlite::Connection& conn, const PublishedAssetInput& input);
Result<std::vector<CatalogDatasetRow>> list_catalog_datasets(sqlite::Connection& conn,
                                                             const std::optional<std::string>& layer,
                                                             std::int64_t limit);
Result<std::vector<PublishedAssetRow>> list_published_assets(sqlite::Connection& conn,
                                                             const std::optional<std::string>& dataset_id,
                                                             std::int64_t limit);
}  // namespace catalog_detail

}  // namespace korvu
