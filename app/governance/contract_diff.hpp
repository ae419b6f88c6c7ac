#pragma once
// The changes between two versions of an ODCS contract, each classed as
// compatible or breaking for the data's consumers.
#include "app/records/contract_forms.hpp"
#include "app/governance/odcs_contract.hpp"

namespace korvu {

//! Never fails. Order: version, status, threshold, drift policy, then a's
//! fields in key order, then the fields only b has, in key order.
ContractVersionDiff diff_semantic_contracts(const ParsedOdcsContract& a, const ParsedOdcsContract& b);

}  // namespace korvu
