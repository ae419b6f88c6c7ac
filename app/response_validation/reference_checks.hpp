#pragma once
// The two checks that hold a parsed query against the schema the model was
// given: every table it reads is a schema table or one of its own CTEs, and
// every column it names belongs to the table it refers to. Both take one
// statement's tree as DuckDB's serializer writes it; neither fails.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/response_validation/schema_facts.hpp"

namespace korvu {

//! "Unknown table reference(s): {}. Known schema tables include: {}" (unknown
//! names in order of first appearance; the first 8 known names in byte order),
//! or nothing.
std::optional<std::string> check_table_references(const nlohmann::json& statement,
                                                  const std::set<std::string, std::less<>>& known_tables);

//! "Unknown column reference(s): {}. Ensure columns exist in the selected
//! schema tables." (the first 8 in byte order), or nothing. Names resolve as
//! SQL resolves them: a subquery also sees the levels around it, and an alias
//! of a derived table or CTE hides a schema table of the same name.
std::optional<std::string> check_column_references(const nlohmann::json& statement, const ColumnMap& columns);

}  // namespace korvu
