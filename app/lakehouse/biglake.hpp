#pragma once
// The BigLake metastore client: external tables through the BigLake REST API
// v1, with a ready bearer token from the configuration. Without
// `base_url_override` the API is KORVUDB_BIGLAKE_ENDPOINT, else Google's.
#include <memory>

#include "app/lakehouse/catalog_client.hpp"
#include "common/json.hpp"

namespace korvu {

CatalogResult<std::unique_ptr<LakehouseCatalogClient>> make_biglake_client(const BigLakeCatalogConfig& config);

//! The handle of a table as the metastore returned it; the names come from `id`.
PublishedTableHandle parse_biglake_table(const LakehouseTableId& id, const Json& table);

}  // namespace korvu
