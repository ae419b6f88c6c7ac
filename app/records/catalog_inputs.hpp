#pragma once
// The catalog's inputs: a dataset entry and a published asset as the page
// sends them to their upserts (camelCase keys, other keys ignored). The rows
// read back from the knowledge base have their own forms beside the store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"

namespace korvu {

//! The values a dataset upsert writes, and the `dataset` argument of
//! `upsert_catalog_dataset` (camelCase keys, other keys ignored). A version or
//! tags left out (or null) are stored as 1 and "[]". `engine_table_binding` is
//! not among them: it has its own statement and an upsert keeps what is stored.
struct CatalogDatasetInput {
    std::string dataset_id;
    std::string name;
    std::string layer;
    std::string sink_uri;
    std::optional<std::string> schema_hash;
    std::optional<std::int64_t> version;
    std::optional<std::string> owner;
    std::optional<std::string> tags_json;
    std::optional<std::string> catalog_uri;
    std::optional<std::string> warehouse_uri;
    std::optional<std::string> last_snapshot_id;
    std::optional<std::string> open_table_format;

    static constexpr auto record_decl() {
        using records::field;
        using R = CatalogDatasetInput;
        return records::record<R>(
            "CatalogDatasetInput", field("datasetId", &R::dataset_id), field("name", &R::name),
            field("layer", &R::layer), field("sinkUri", &R::sink_uri), field("schemaHash", &R::schema_hash),
            field("version", &R::version), field("owner", &R::owner), field("tagsJson", &R::tags_json),
            field("catalogUri", &R::catalog_uri), field("warehouseUri", &R::warehouse_uri),
            field("lastSnapshotId", &R::last_snapshot_id), field("openTableFormat", &R::open_table_format));
    }
};

//! The values a published-asset upsert writes, and the `asset` argument of
//! `upsert_published_asset`; a version left out is stored as 1.
struct PublishedAssetInput {
    std::string asset_id;
    std::string dataset_id;
    std::string name;
    std::string sink_uri;
    std::optional<std::string> schema_hash;
    std::optional<std::int64_t> version;
    std::optional<std::string> table_format;
    std::optional<std::string> metadata_pointer;
    std::optional<std::string> partition_spec_json;

    static constexpr auto record_decl() {
        using records::field;
        using R = PublishedAssetInput;
        return records::record<R>(
            "PublishedAssetInput", field("assetId", &R::asset_id), field("datasetId", &R::dataset_id),
            field("name", &R::name), field("sinkUri", &R::sink_uri), field("schemaHash", &R::schema_hash),
            field("version", &R::version), field("tableFormat", &R::table_format),
            field("metadataPointer", &R::metadata_pointer), field("partitionSpecJson", &R::partition_spec_json));
    }
};

//! The `input` of `upsert_catalog_zone_promotion`. An absent `toAssetId`
//! keeps the asset that a finalisation recorded; a given one replaces it.
struct CatalogZonePromotionUpsertInput {
    std::string promotion_id;
    std::string dataset_id;
    std::string from_zone;
    std::string to_zone;
    std::optional<std::string> from_asset_id;
    std::optional<std::string> to_asset_id;
    std::optional<std::string> note;

    static constexpr auto record_decl() {
        using records::field;
        using R = CatalogZonePromotionUpsertInput;
        return records::record<R>("CatalogZonePromotionUpsertInput", field("promotionId", &R::promotion_id),
                                  field("datasetId", &R::dataset_id), field("fromZone", &R::from_zone),
                                  field("toZone", &R::to_zone), field("fromAssetId", &R::from_asset_id),
                                  field("toAssetId", &R::to_asset_id), field("note", &R::note));
    }
};

//! The `input` of `finalize_zone_promotion`.
struct FinalizeZonePromotionInput {
    std::string request_id;
    std::string promotion_id;
    std::optional<std::string> to_asset_id;

    static constexpr auto record_decl() {
        using records::field;
        using R = FinalizeZonePromotionInput;
        return records::record<R>("FinalizeZonePromotionInput", field("requestId", &R::request_id),
                                  field("promotionId", &R::promotion_id), field("toAssetId", &R::to_asset_id));
    }
};

//! The `input` of `lake_provision`; `zones` may be left out (no zones), not null.
struct LakeProvisionInput {
    std::string request_id;
    std::string base_uri;
    std::string dataset_prefix;
    std::vector<std::string> zones;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakeProvisionInput;
        return records::record<R>("LakeProvisionInput", field("requestId", &R::request_id),
                                  field("baseUri", &R::base_uri), field("datasetPrefix", &R::dataset_prefix),
                                  field("zones", &R::zones).defaulted());
    }
};

}  // namespace korvu
