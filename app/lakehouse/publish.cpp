/*
 * Turns a catalog kind and its JSON configuration text into a client, and can send one table
 * through it. A named configuration is stored apart from its secret, so its text must first be
 * completed from the credential store and then handed to the factory. Parse errors come back as
 * values that name the catalog kind.
 */
#include "app/lakehouse/publish.hpp"

#include <fmt/format.h>

#include "app/lakehouse/biglake.hpp"
#include "app/lakehouse/glue.hpp"
#include "app/lakehouse/unity.hpp"
#include "app/memory/catalog/lakehouse_configs.hpp"
#include "app/records/json_text.hpp"
#include "common/error_messages.hpp"
#include "common/json.hpp"

namespace korvu {

namespace {

// `Config` picks the record to decode and `make` the factory that takes it, so the three kinds
// share one decoding step and one error form.
template <class Config, class Make>
CatalogResult<std::unique_ptr<LakehouseCatalogClient>> build(std::string_view label, std::string_view text, Make make) {
    auto config = records::decode_text<Config>(text);
    if (!config)
        return catalog_error(LakehouseCatalogErrorKind::InvalidSpec, fmt::format("{} config JSON parse: {}", label, config.error()));
    return make(*config);
}

}  // namespace

CatalogResult<std::unique_ptr<LakehouseCatalogClient>> build_lakehouse_catalog_client(LakehouseCatalogKind kind,
                                                                                      std::string_view config_json) {
    switch (kind) {
        case LakehouseCatalogKind::Glue: return build<GlueCatalogConfig>("Glue", config_json, make_glue_client);
        case LakehouseCatalogKind::Unity: return build<UnityCatalogConfig>("Unity", config_json, make_unity_client);
        // Leaves the switch for the return below it, which gives the function a value on every
        // path.
        case LakehouseCatalogKind::BigLake: break;
    }
    return build<BigLakeCatalogConfig>("BigLake", config_json, make_biglake_client);
}

CatalogResult<PublishedTableHandle> publish_table_to_catalog(LakehouseCatalogKind kind, std::string_view config_json,
                                                             const LakehouseTableSpec& spec) {
    auto client = build_lakehouse_catalog_client(kind, config_json);
    if (!client) return std::unexpected(client.error());
    return (*client)->upsert_table(spec);
}

Result<std::string> named_catalog_config_text(const LakehouseCatalogConfigRow& row, CredentialStore* store) {
    auto parsed = parse_outside_json(row.config_json);
    if (!parsed) return std::unexpected(msg::stored_config_json(parsed.error().message()));
    Json doc = std::move(*parsed);
    if (row.secret_ref) {
        // The store is needed only when the row refers to a secret; a row without one works with a
        // null store.
        if (!store) return fail("the credential store is not available");
        const std::string secret = KORVU_TRY(read_lakehouse_catalog_secret(*store, *row.secret_ref));
        if (doc.is_object()) {
            // Kinds whose secret is a single value name the field it belongs in. Glue is handled
            // apart because its entry is itself a JSON object with up to two values.
            if (auto field = lakehouse_catalog_secret_field(row.kind)) {
                doc[*field] = secret;
            } else if (parse_lakehouse_catalog_kind(row.kind) == LakehouseCatalogKind::Glue) {
                auto entry = parse_outside_json(secret);
                // A bad Glue entry is an error here, while an entry that merely lacks one of the
                // keys leaves that member as it was stored.
                if (!entry || !entry->is_object()) return fail("the stored Glue secret is not a JSON object");
                for (const char* key : {"secret_access_key", "session_token"})
                    if (auto v = entry->find(key); v != entry->end() && v->is_string()) doc[key] = *v;
            }
        }
    }
    return to_json_text(doc);
}

}  // namespace korvu
