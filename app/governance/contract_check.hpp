#pragma once
// A legacy data contract's column expectations against an engine schema, and
// the JSON forms of the contract row and its violations.
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/semantic/rows.hpp"
#include "app/records/contract_forms.hpp"
#include "common/json.hpp"

namespace korvu {

//! Never fails: expectations that cannot be read, or none, pass without the
//! schema being looked at; a schema that is not JSON has no columns.
ContractCheckResult check_contract_against_schema(const DataContractRow& row, std::string_view schema_json);

//! The thirteen keys of the row, in column order.
Json serialize_data_contract_row(const DataContractRow& row);

//! The compact array stored in `last_violations_json` and answered.
std::string serialize_contract_violations(const std::vector<ContractViolation>& violations);

}  // namespace korvu
