#pragma once
// The lake zone a catalog dataset is registered in.
#include <optional>
#include <string_view>

#include "app/memory/sqlite/pool.hpp"
#include "app/util/dataset_id.hpp"
#include "common/result.hpp"

namespace korvu {

//! The dataset's zone; none when no row has that id (matched exactly) or its
//! stored layer names no zone.
Result<std::optional<LakehouseZone>> lookup_dataset_layer(sqlite::Pool& pool, std::string_view dataset_id);

}  // namespace korvu
