// Lakehouse catalog configurations and their credential-store secrets.
#include <fmt/format.h>

#include "app/memory/catalog/lakehouse_configs.hpp"
#include "app/util/error_messages.hpp"

namespace korvu {

namespace {

const std::string& lakehouse_service() {
    static const std::string service = credential_service(kLakehouseCatalogCredentialArea);
    return service;
}

// Opening an entry needs an account name; the stores address nothing by an
// empty one.
Result<void> open_entry(const std::string& secret_ref) {
    if (secret_ref.empty()) return fail(msg::keychain_entry_for(secret_ref, "empty account name"));
    return {};
}

}  // namespace

Result<LakehouseCatalogConfigRow> map_lakehouse_catalog_config_row(const sqlite::Row& row) {
    LakehouseCatalogConfigRow out;
    KORVU_TRY_VOID(row.read_at(0, out.config_id));
    KORVU_TRY_VOID(row.read_at(1, out.workspace_id));
    KORVU_TRY_VOID(row.read_at(2, out.name));
    KORVU_TRY_VOID(row.read_at(3, out.kind));
    KORVU_TRY_VOID(row.read_at(4, out.config_json));
    KORVU_TRY_VOID(row.read_at(5, out.secret_ref));
    KORVU_TRY_VOID(row.read_at(6, out.created_at_ms));
    KORVU_TRY_VOID(row.read_at(7, out.updated_at_ms));
    return out;
}

namespace {
struct ConfigByPosition {
    LakehouseCatalogConfigRow row;
    static Result<ConfigByPosition> from_row(const sqlite::Row& r) {
        return ConfigByPosition{KORVU_TRY(map_lakehouse_catalog_config_row(r))};
    }
};
}  // namespace

Result<std::optional<LakehouseCatalogConfigRow>> get_lakehouse_catalog_config_by_name(const KnowledgeBase& kb,
                                                                                       std::string_view workspace_id,
                                                                                       std::string_view name) {
    auto conn = KORVU_TRY(kb.connection());
    auto found = KORVU_TRY(conn->query_optional<ConfigByPosition>(
        "SELECT config_id, workspace_id, name, kind, config_json, secret_ref, created_at_ms, updated_at_ms "
        "FROM lakehouse_catalog_configs WHERE workspace_id = ? AND name = ? LIMIT 1",
        workspace_id, name));
    if (!found) return std::optional<LakehouseCatalogConfigRow>{};
    return std::optional<LakehouseCatalogConfigRow>(std::move(found->row));
}

Result<std::string> read_lakehouse_catalog_secret(CredentialStore& store, const std::string& secret_ref) {
    KORVU_TRY_VOID(open_entry(secret_ref));
    auto got = store.get(lakehouse_service(), secret_ref);
    if (!got) return fail(msg::keychain_get(secret_ref, got.error().message()));
    if (!*got) return fail(msg::keychain_get(secret_ref, "no entry in the credential store"));
    return std::move(**got);
}

Result<void> store_lakehouse_catalog_secret(CredentialStore& store, const std::string& secret_ref,
                                            const std::string& secret) {
    KORVU_TRY_VOID(open_entry(secret_ref));
    auto set = store.set(lakehouse_service(), secret_ref, secret);
    if (!set) return fail(msg::keychain_set(secret_ref, set.error().message()));
    return {};
}

Result<void> delete_lakehouse_catalog_secret(CredentialStore& store, const std::string& secret_ref) {
    KORVU_TRY_VOID(open_entry(secret_ref));
    auto removed = store.remove(lakehouse_service(), secret_ref);
    if (!removed) return fail(fmt::format("keychain delete for `{}`: {}", secret_ref, removed.error().message()));
    return {};
}

std::optional<std::string> lakehouse_catalog_secret_field(std::string_view kind) {
    if (kind == "biglake") return "access_token";
    if (kind == "unity") return "pat";
    return std::nullopt;
}

}  // namespace korvu
