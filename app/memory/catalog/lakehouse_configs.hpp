#pragma once
// Lakehouse catalog configurations: the row lookup and the secrets, which live
// only in the credential store under service
// "com.korvudb.desktop.lakehouse_catalogs" and the row's `secret_ref` account.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/catalog/rows.hpp"
#include "app/memory/sqlite/row.hpp"
#include "app/platform/credential_store.hpp"
#include "app/records/input_forms.hpp"
#include "common/result.hpp"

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

//! A workspace's configurations by name, in byte order.
Result<std::vector<LakehouseCatalogConfigRow>> list_lakehouse_catalog_configs(const KnowledgeBase& kb,
                                                                              std::string_view workspace_id);

//! Creates or replaces the configuration of (workspace, name) and settles its
//! secret; answers its `config_id`. The kind's secret members of a
//! `config_json` object ("secret_access_key" and "session_token" for glue,
//! "pat" for unity, "access_token" for biglake) leave the stored text and
//! become the secret unless `secret_payload` is given (glue's as a JSON object
//! of those members). The row is committed only once the credential store has
//! taken the change; an entry made for a commit that then failed is removed.
Result<std::string> upsert_lakehouse_catalog_config(const KnowledgeBase& kb, CredentialStore& store,
                                                    const UpsertLakehouseCatalogConfigArgs& args);

//! Removes the configuration and its secret; false when there was none. A
//! secret that cannot be removed keeps the row.
Result<bool> delete_lakehouse_catalog_config(const KnowledgeBase& kb, CredentialStore& store,
                                             std::string_view workspace_id, std::string_view name);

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
