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
#include "common/result.hpp"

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

//! What a semantic contract upsert stores; the document text is kept byte for
//! byte.
struct SemanticContractWrite {
    std::string id;
    std::string dataset_id;
    std::string version;
    std::string status;
    std::string name;
    std::string odcs_json;
    std::optional<std::string> created_by;
};

//! Stores a contract in one transaction with its checks, so that no other
//! write slips between them: an existing id keeps its version and dataset
//! (another of either fails), and a new document may not be older than the
//! greatest readable version of the dataset's other contracts. Answers the
//! row as re-read.
Result<SemanticContractRow> upsert_semantic_contract(const KnowledgeBase& kb, const SemanticContractWrite& w);

//! Removes the contract and its rule bindings together; true when the
//! contract row existed.
Result<bool> delete_semantic_contract(const KnowledgeBase& kb, std::string_view id);

//! Binds a rule to an existing contract and stamps the rule with the
//! contract's version, in one transaction: a missing contract writes nothing.
//! An existing pair keeps its first `bound_at`.
Result<SemanticContractBindingRow> bind_rule_to_semantic_contract(const KnowledgeBase& kb,
                                                                  std::string_view contract_id,
                                                                  std::string_view rule_id);

//! Removes one binding and clears the rule's stamp when it names that
//! contract; true when a binding row went.
Result<bool> unbind_rule_from_semantic_contract(const KnowledgeBase& kb, std::string_view contract_id,
                                                std::string_view rule_id);

//! Newest `bound_at` first, no limit.
Result<std::vector<SemanticContractBindingRow>> list_semantic_contract_bindings(const KnowledgeBase& kb,
                                                                               std::string_view contract_id);

//! The rule's newest binding, or none.
Result<std::optional<SemanticContractBindingRow>> get_semantic_contract_binding_for_rule(const KnowledgeBase& kb,
                                                                                       std::string_view rule_id);

}  // namespace korvu
