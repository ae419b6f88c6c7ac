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

//! Creates or wholly replaces the caller's fields of a legacy contract; the
//! outcome of the last check and the migration mark stay. Answers the row as
//! read back, or "contract not found after upsert".
Result<DataContractRow> upsert_data_contract(const KnowledgeBase& kb, const DataContractRow& row);

//! Newest `updated_at` first: of one dataset (matched exactly, no cap), or of
//! all (the newest 500).
Result<std::vector<DataContractRow>> list_data_contracts(const KnowledgeBase& kb,
                                                         const std::optional<std::string>& dataset_id);

Result<void> delete_data_contract(const KnowledgeBase& kb, std::string_view contract_id);

//! Stores a check's outcome ("passed" or "failed") and its violations text,
//! stamped now; `updated_at` stays, so the list order does not move.
Result<void> record_data_contract_check(const KnowledgeBase& kb, std::string_view contract_id,
                                        std::string_view result, std::string_view violations_json);

}  // namespace korvu
