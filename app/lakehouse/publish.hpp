#pragma once
// The catalog client factory, the one-call publish of a table, and the text
// of a named catalog configuration with its secret put back in.
#include <memory>
#include <string_view>

#include "app/lakehouse/catalog_client.hpp"
#include "app/memory/catalog/rows.hpp"
#include "common/result.hpp"

namespace korvu {

class CredentialStore;

//! Reads the kind's configuration record from `config_json` ("Glue config
//! JSON parse: {}" and the like as `InvalidSpec`) and builds its client.
//! Nothing is sent.
CatalogResult<std::unique_ptr<LakehouseCatalogClient>> build_lakehouse_catalog_client(LakehouseCatalogKind kind,
                                                                                      std::string_view config_json);

//! A fresh client's `upsert_table`: the table as the catalog reports it.
CatalogResult<PublishedTableHandle> publish_table_to_catalog(LakehouseCatalogKind kind, std::string_view config_json,
                                                             const LakehouseTableSpec& spec);

//! The stored configuration text with its secret: "pat" (unity) or
//! "access_token" (biglake) set to the entry, or a Glue entry's JSON object
//! (`secret_access_key`, `session_token`) merged in; compact, members in
//! stored order. The text holds a secret: keep it in memory only.
Result<std::string> named_catalog_config_text(const LakehouseCatalogConfigRow& row, CredentialStore* store);

}  // namespace korvu
