#pragma once
// The core schema of knowledge.db and the steps that bring an existing file to
// it. Every step is safe to repeat: the whole sequence runs at every start.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "app/memory/sqlite/pool.hpp"
#include "common/result.hpp"

namespace korvu::schema {

//! Identifier, kind and display name of the seeded local-files run target.
inline constexpr std::string_view kLocalEngineTargetId = "rt_local_datafusion";
inline constexpr std::string_view kLocalEngineTargetKind = "local_datafusion";
inline constexpr std::string_view kLocalEngineTargetName = "Local DataFusion (files)";

//! What the opening found: a file without a single table, or one that holds a
//! schema of any version.
enum class FileState { empty, existing };

//! Creates the core tables and indexes, runs the upgrades, the one-time
//! workspace retrofit and the seeds, in their fixed order, one statement at a
//! time on `conn`. In autocommit mode each statement commits by itself and the
//! retrofit has its own transaction; inside a transaction of the caller the
//! retrofit becomes a savepoint. Module schemas and the legacy contract
//! migration are not part of it. An empty file ends in the same tables, texts
//! and rows by a shorter way that skips the upgrades of older files; it must
//! run inside a transaction of the caller, as the retrofit then has none.
Result<void> ensure_core_schema(sqlite::Connection& conn, FileState state = FileState::existing);

namespace detail {
//! The definition SQLite keeps for `create` ("CREATE TABLE IF NOT EXISTS ...")
//! after each of `additions` ("ALTER TABLE ... ADD COLUMN ...") ran on it.
Result<std::string> widened_form(std::string_view create,
                                 std::initializer_list<std::span<const std::string_view>> additions);
//! The definition SQLite keeps for `create_new` ("CREATE TABLE <name>_new ...")
//! once the table is renamed to `name`.
Result<std::string> renamed_form(std::string_view create_new, std::string_view name);
}  // namespace detail

}  // namespace korvu::schema
