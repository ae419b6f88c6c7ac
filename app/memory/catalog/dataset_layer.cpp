/*
 * Reads a dataset's stored layer text and parses it into a zone; a missing row and unparsable text
 * both give an empty optional, while failed queries remain errors.
 */
#include "app/memory/catalog/dataset_layer.hpp"

#include "app/memory/sqlite/connection.hpp"

namespace korvu {

Result<std::optional<LakehouseZone>> lookup_dataset_layer(sqlite::Pool& pool, std::string_view dataset_id) {
    auto conn = KORVU_TRY(pool.acquire());
    auto layer =
        KORVU_TRY(conn->query_optional<std::string>("SELECT layer FROM catalog_datasets WHERE dataset_id = ?1", dataset_id));
    if (!layer) return std::optional<LakehouseZone>{};
    auto zone = parse_lakehouse_zone(*layer);
    return zone ? std::optional<LakehouseZone>(*zone) : std::nullopt;
}

}  // namespace korvu
