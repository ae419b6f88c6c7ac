#pragma once
// Lakehouse catalog configurations: the row lookup and the secrets, which live
// only in the credential store under service
// "com.korvudb.desktop.lakehouse_catalogs" and the row's `secret_ref` account.
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/catalog/rows.hpp"
#include "app/memory/sqlite/row.hpp"
#include "app/platform/credential_store.hpp"
#include "app/util/result.hpp"

namespace korvu {

inline constexpr const char* kLakehouseCatalogCredentialArea = "lakehouse_catalogs";

//! Reads a row of the configuration select by position: config_id,
//! workspace_id, name, kind, config_json, secret_ref, created_at_ms,
//! updated_at_ms. A value of another type fails the read; no partial row.
Result<LakehouseCatalogConfigRow> map_lakehouse_catalog_config_row(const sqlite::Row& row);

//! The configuration named exactly `name` in the workspace, if any.
Result<std::optional<LakehouseCatalogConfigRow>> get_lakehouse_catalog_config_by_name(const KnowledgeBase& kb,
                                                                                       std::string_view workspace_id,
                                                                                       std::string_view name);

//! The secret stored under `secret_ref`; a missing entry is an error. The
//! secret text never appears in an error message.
Result<std::string> read_lakehouse_catalog_secret(CredentialStore& store, const std::string& secret_ref);
//! Creates the entry or replaces its secret.
Result<void> store_lakehouse_catalog_secret(CredentialStore& store, const std::string& secret_ref,
                                            const std::string& secret);
//! Removes the entry; an entry that is not there counts as removed.
Result<void> delete_lakehouse_catalog_secret(CredentialStore& store, const std::string& secret_ref);

//! The configuration key that receives a kind's secret: "pat" for "unity",
//! "access_token" for "biglake" (exact, case-sensitive), none for the others.
std::optional<std::string> lakehouse_catalog_secret_field(std::string_view kind);

}  // namespace korvu
