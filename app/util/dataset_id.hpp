#pragma once
// Identifier texts of catalog datasets and connections, and the lake zones a
// dataset lives in.
#include <optional>
#include <string>
#include <string_view>

#include "app/util/result.hpp"

namespace korvu {

//! A valid text passes unchanged: not empty, at most 128 bytes, no control
//! character (below 32, and 127 to 159). `type_name` leads each error
//! ("DatasetId", "ConnectionId").
Result<std::string> validate_identifier_text(std::string_view type_name, std::string_view text);

inline Result<std::string> validate_dataset_id(std::string_view text) {
    return validate_identifier_text("DatasetId", text);
}

//! raw < bronze < silver < gold < reporting.
enum class LakehouseZone { Raw, Bronze, Silver, Gold, Reporting };

std::string_view lakehouse_zone_name(LakehouseZone zone);
//! Trims and lower-cases ASCII first; other text fails with
//! "unknown lake layer `{}` — expected raw|bronze|silver|gold|reporting".
Result<LakehouseZone> parse_lakehouse_zone(std::string_view text);

}  // namespace korvu
