#pragma once
// How the columns of a source dataset feed the columns of a contract's target
// dataset: the target columns read out of an ODCS document, one suggested
// mapping entry per target column, and the check of a written mapping.
// Pure helpers; the commands load the contract text and answer the results.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace korvu {

struct ContractColumn {
    std::string name;
    std::optional<std::string> logical_type;
    bool required = false;
};

struct MappingEntry {
    std::string src;  //!< empty when no source column fits
    std::string tgt;
    std::optional<std::string> expr;
    std::optional<std::string> cast;
    bool nullable = true;
    double confidence = 0.0;
    std::string rationale;
};

//! The three members of the `mapping_validate` answer; the command copies them
//! into its answer record.
struct MappingValidation {
    bool ok = true;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

//! The properties of every object of the document's `schema` array, in order,
//! duplicates included. A text it cannot use gives no columns.
std::vector<ContractColumn> contract_schema_columns(std::string_view contract_json);

//! Exactly one entry per target, in target order: exact name, then canonical
//! name (ASCII letters and digits, lowered), then no source.
std::vector<MappingEntry> suggest_column_mappings(const std::vector<std::string>& source_columns,
                                                  const std::vector<ContractColumn>& targets);

MappingValidation validate_mapping_entries(const std::vector<MappingEntry>& entries,
                                           const std::vector<ContractColumn>& targets);

//! {src, tgt, expr, cast, nullable, confidence, rationale}; absent values as null.
Json mapping_entry_json(const MappingEntry& entry);
//! The JSON array the suggestion command answers.
Json mapping_entries_json(const std::vector<MappingEntry>& entries);

}  // namespace korvu
