#pragma once
// The core schema of knowledge.db and the steps that bring an existing file to
// it. Every step is safe to repeat: the whole sequence runs at every start.
#include <string_view>

#include "app/memory/sqlite/pool.hpp"
#include "app/util/result.hpp"

namespace korvu::schema {

//! Identifier, kind and display name of the seeded local-files run target.
inline constexpr std::string_view kLocalEngineTargetId = "rt_local_datafusion";
inline constexpr std::string_view kLocalEngineTargetKind = "local_datafusion";
inline constexpr std::string_view kLocalEngineTargetName = "Local DataFusion (files)";

//! Creates the core tables and indexes, runs the upgrades, the one-time
//! workspace retrofit and the seeds, in their fixed order. Each statement
//! borrows its own connection; the retrofit holds one for its transaction.
//! Module schemas and the legacy contract migration are not part of it.
Result<void> ensure_core_schema(sqlite::Pool& pool);

}  // namespace korvu::schema
