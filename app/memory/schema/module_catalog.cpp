// Named lakehouse catalog configurations per workspace. The secret of a
// configuration lives in the credential store; the row keeps only its account
// name in secret_ref.
#include "app/memory/schema/modules.hpp"

namespace korvu::schema {

namespace {
constexpr const char* kStatements[] = {
    "CREATE TABLE IF NOT EXISTS lakehouse_catalog_configs ("
    "config_id TEXT PRIMARY KEY, "
    "workspace_id TEXT NOT NULL, "
    "name TEXT NOT NULL, "
    "kind TEXT NOT NULL, "
    "config_json TEXT NOT NULL, "
    "secret_ref TEXT, "
    "created_at_ms INTEGER NOT NULL, "
    "updated_at_ms INTEGER NOT NULL)",

    "CREATE UNIQUE INDEX IF NOT EXISTS idx_lakehouse_catalog_configs_ws_name "
    "ON lakehouse_catalog_configs(workspace_id, name)",
};
}  // namespace

Result<void> ensure_lakehouse_catalog_configs_schema(sqlite3* db) { return detail::run_statements(db, kStatements); }

}  // namespace korvu::schema
