#pragma once
// A proposed schema change of a Delta or Iceberg table, classified from its
// operations alone (no table metadata is read): compatible, or breaking with
// the reasons that block it.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace korvu {

struct SchemaEvolutionResult {
    bool breaking = false;
    Json diff_summary = Json::object();  //!< {"table_format", "ops": [{op, note}], "raw_op_count"}
    std::vector<std::string> blockers;
};

//! Never fails: a proposal without a usable "ops" array has no operations.
SchemaEvolutionResult check_schema_evolution(std::string_view table_format, const Json& proposal);
//! {"classification": "breaking"|"compatible", "diff_summary", "blockers"}.
Json to_value_schema_evolution_result(const SchemaEvolutionResult& result);

}  // namespace korvu
