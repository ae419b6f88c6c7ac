#pragma once
// Catalog, publishing, sink and ingest rows: their JSON forms (see row_forms.hpp).
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/catalog/rows.hpp"
#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

KORVU_ROW_FORM(CatalogDatasetRow, Camel)
KORVU_ROW_FORM(PublishedAssetRow, Snake)
KORVU_ROW_FORM(CatalogSnapshotRow, Camel)
KORVU_ROW_FORM(CatalogZonePromotionRow, Camel)
KORVU_ROW_FORM(SinkProfileRow, Camel)
KORVU_ROW_FORM(IngestRegistrationRow, Snake)

}  // namespace korvu::records

namespace korvu {

//! A catalog dataset with everything published from it: the dataset in its
//! camelCase form, the assets in their snake_case form, as each reads alone.
struct CatalogDatasetDetail {
    CatalogDatasetRow dataset;
    std::vector<PublishedAssetRow> assets;
    std::vector<CatalogZonePromotionRow> promotions;
    std::vector<CatalogSnapshotRow> snapshots;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<CatalogDatasetDetail>(
            "CatalogDatasetDetail", field("dataset", &CatalogDatasetDetail::dataset),
            field("assets", &CatalogDatasetDetail::assets), field("promotions", &CatalogDatasetDetail::promotions),
            field("snapshots", &CatalogDatasetDetail::snapshots));
    }
};

}  // namespace korvu

namespace korvu::records {

//! The pretty form of a catalog dataset (the text of the `describe_dataset` tool).
inline std::string catalog_dataset_pretty(const CatalogDatasetRow& row) { return to_json_text_pretty(encode(row)); }

}  // namespace korvu::records
