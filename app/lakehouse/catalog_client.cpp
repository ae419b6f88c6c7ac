/*
 * Turns catalog kinds, errors and table ids into text and parses the kind names that callers
 * supply. Errors have two spellings, one for display and one for commands, which differ in prefix
 * and in how the kind is written.
 */
#include "app/lakehouse/catalog_client.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {

// Matches whole names only, so surrounding spaces or an unknown name give none.
std::optional<LakehouseCatalogKind> parse_lakehouse_catalog_kind(std::string_view text) {
    const std::string t = ascii_lower(text);
    if (t == "glue" || t == "aws_glue") return LakehouseCatalogKind::Glue;
    if (t == "unity" || t == "unity_catalog" || t == "databricks_unity") return LakehouseCatalogKind::Unity;
    if (t == "biglake" || t == "gcp_biglake") return LakehouseCatalogKind::BigLake;
    return std::nullopt;
}

namespace {
// Spelling used by display(); command_text() takes the lower-case one below.
std::string_view variant_name(LakehouseCatalogErrorKind kind) {
    switch (kind) {
        case LakehouseCatalogErrorKind::Network: return "Network";
        case LakehouseCatalogErrorKind::Auth: return "Auth";
        case LakehouseCatalogErrorKind::NotFound: return "NotFound";
        case LakehouseCatalogErrorKind::Conflict: return "Conflict";
        case LakehouseCatalogErrorKind::InvalidSpec: return "InvalidSpec";
        // Backend shares the return after the switch, which also covers values outside the enum.
        // Leaving out a default label lets compilers warn when a new kind is not handled.
        case LakehouseCatalogErrorKind::Backend: break;
    }
    return "Backend";
}
}  // namespace

// These names become part of the command error text, so renaming one changes what its readers see.
std::string_view lakehouse_error_kind_name(LakehouseCatalogErrorKind kind) {
    switch (kind) {
        case LakehouseCatalogErrorKind::Network: return "network";
        case LakehouseCatalogErrorKind::Auth: return "auth";
        case LakehouseCatalogErrorKind::NotFound: return "not_found";
        case LakehouseCatalogErrorKind::Conflict: return "conflict";
        case LakehouseCatalogErrorKind::InvalidSpec: return "invalid_spec";
        case LakehouseCatalogErrorKind::Backend: break;
    }
    return "backend";
}

std::string LakehouseCatalogError::display() const {
    return fmt::format("lakehouse_catalog ({}): {}", variant_name(kind), message);
}

std::string LakehouseCatalogError::command_text() const {
    return fmt::format("lakehouse_catalog/{}: {}", lakehouse_error_kind_name(kind), message);
}

std::string lakehouse_table_display(const LakehouseTableId& id) {
    // Avoids a leading dot: an empty catalog gives sales.orders, not .sales.orders.
    if (id.catalog.empty()) return fmt::format("{}.{}", id.database, id.table);
    return fmt::format("{}.{}.{}", id.catalog, id.database, id.table);
}

}  // namespace korvu
