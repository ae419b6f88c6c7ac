#pragma once
// Reads of legacy data contracts and of semantic contracts (ODCS documents).
// The one-time move of the legacy rows into semantic contracts runs when the
// knowledge base opens (schema/module_contracts_migration.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/semantic/rows.hpp"
#include "app/util/result.hpp"

namespace korvu {

//! The legacy contract with that identifier, or none.
Result<std::optional<DataContractRow>> get_data_contract(const KnowledgeBase& kb, std::string_view contract_id);

//! The semantic contract with that identifier, or none.
Result<std::optional<SemanticContractRow>> get_semantic_contract(const KnowledgeBase& kb, std::string_view id);

//! Semantic contracts, newest first, of one dataset or of all; `limit` is
//! clamped to 1..1000.
Result<std::vector<SemanticContractRow>> list_semantic_contracts(const KnowledgeBase& kb,
                                                                 const std::optional<std::string>& dataset_id,
                                                                 std::int64_t limit);

}  // namespace korvu
