#pragma once
// The AWS Glue catalog client: a table registered as a Hive external table,
// created or updated, then read back. Keys come from the configuration only.
#include <memory>

#include "app/lakehouse/catalog_client.hpp"

namespace korvu {

CatalogResult<std::unique_ptr<LakehouseCatalogClient>> make_glue_client(const GlueCatalogConfig& config);

}  // namespace korvu
