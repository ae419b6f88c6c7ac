#pragma once
// What the Glue, Unity and BigLake catalog clients share: the catalog kinds,
// the one error of every catalog operation, and the client interface. A
// client's operations block the calling worker (commands run on the pool); a
// client is read-only once built, so several calls may use it at once.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/lakehouse_forms.hpp"

namespace korvu {

enum class LakehouseCatalogKind { Glue, Unity, BigLake };

//! ASCII letters lower-cased, nothing trimmed: "glue"/"aws_glue",
//! "unity"/"unity_catalog"/"databricks_unity", "biglake"/"gcp_biglake".
std::optional<LakehouseCatalogKind> parse_lakehouse_catalog_kind(std::string_view text);

enum class LakehouseCatalogErrorKind { Network, Auth, NotFound, Conflict, InvalidSpec, Backend };

struct LakehouseCatalogError {
    LakehouseCatalogErrorKind kind = LakehouseCatalogErrorKind::Backend;
    std::string message;

    //! "lakehouse_catalog (NotFound): main.sales.orders"
    std::string display() const;
    //! The publish commands' form: "lakehouse_catalog/not_found: main.sales.orders"
    std::string command_text() const;
};

//! "not_found" and the like.
std::string_view lakehouse_error_kind_name(LakehouseCatalogErrorKind kind);

template <class T>
using CatalogResult = std::expected<T, LakehouseCatalogError>;

inline std::unexpected<LakehouseCatalogError> catalog_error(LakehouseCatalogErrorKind kind, std::string message) {
    return std::unexpected(LakehouseCatalogError{kind, std::move(message)});
}

//! catalog.database.table, or database.table when the catalog is empty.
std::string lakehouse_table_display(const LakehouseTableId& id);

class LakehouseCatalogClient {
public:
    virtual ~LakehouseCatalogClient() = default;
    //! "glue", "unity" or "biglake".
    virtual std::string_view kind() const = 0;
    //! Creates or replaces the table; the table as the catalog reports it after the write.
    virtual CatalogResult<PublishedTableHandle> upsert_table(const LakehouseTableSpec& spec) const = 0;
    //! A table the catalog does not hold is `NotFound`.
    virtual CatalogResult<PublishedTableHandle> get_table(const LakehouseTableId& id) const = 0;
    virtual CatalogResult<void> drop_table(const LakehouseTableId& id) const = 0;
};

}  // namespace korvu
