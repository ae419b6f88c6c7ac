#pragma once
// The Unity Catalog client: external tables through the REST API 2.1 of one
// workspace, authenticated by a personal access token.
#include <memory>
#include <string>
#include <string_view>

#include "app/lakehouse/catalog_client.hpp"

namespace korvu {

CatalogResult<std::unique_ptr<LakehouseCatalogClient>> make_unity_client(const UnityCatalogConfig& config);

//! A column type's Unity type name: "LONG" for integer type words (int,
//! bigint, uint8…), then DECIMAL, FLOAT, DOUBLE, BOOLEAN, TIMESTAMP, DATE,
//! BINARY, else "STRING".
std::string unity_type_name(std::string_view data_type);

//! The handle of a table as Unity answered it; the names come from `id`.
PublishedTableHandle parse_unity_table(const LakehouseTableId& id, const Json& table);

}  // namespace korvu
