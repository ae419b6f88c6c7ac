/*
 * Ties the members of plain structs to JSON keys through a static record_decl, which the record
 * code walks in declared order. Nested records work the same way: a ContractVersionDiff writes its
 * ContractChangeEntry items through their own declaration, and their kind becomes text through
 * variants_of. No optional field here is marked omit_when_absent, so an absent one is written as
 * null. The structs compute nothing, so flags and lists have to be kept in step by the code that
 * fills them.
 */
#pragma once
// Records of contracts read from or written to JSON: a legacy contract's
// column expectation, one entry of a written column mapping, and the answer
// forms of a contract check and of a contract version diff.
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"
#include "common/json.hpp"

namespace korvu {

//! One element of a legacy contract's `column_expectations_json`.
struct ColumnExpectation {
    std::string column;
    std::optional<std::string> expected_type;
    // Three states: true, false and not stated. A plain bool would lose the last.
    std::optional<bool> nullable;
    std::optional<std::string> pattern;

    static constexpr auto record_decl() {
        using records::field;
        using R = ColumnExpectation;
        // The quoted keys are the JSON format, so changing one changes what is read and written;
        // renaming a member alone does not.
        return records::record<R>("ColumnExpectation", field("column", &R::column),
                                  field("expected_type", &R::expected_type), field("nullable", &R::nullable),
                                  field("pattern", &R::pattern));
    }
};

//! One entry of the `mapping` argument of `mapping_validate`.
struct ColumnMappingInput {
    std::string src;
    std::string tgt;
    std::optional<std::string> expr;
    std::optional<std::string> cast;
    std::optional<bool> nullable;

    static constexpr auto record_decl() {
        using records::field;
        using R = ColumnMappingInput;
        return records::record<R>("ColumnMappingInput", field("src", &R::src), field("tgt", &R::tgt),
                                  field("expr", &R::expr), field("cast", &R::cast), field("nullable", &R::nullable));
    }
};

struct ContractViolation {
    std::string kind;
    // May be absent, so code that reads violations cannot count on a column name.
    std::optional<std::string> column;
    std::string message;

    static constexpr auto record_decl() {
        using records::field;
        using R = ContractViolation;
        return records::record<R>("ContractViolation", field("kind", &R::kind), field("column", &R::column),
                                  field("message", &R::message));
    }
};

struct ContractCheckResult {
    std::string contract_id;
    // Starts as true and does not follow from violations; code that appends a violation has to
    // clear it as well.
    bool passed = true;
    std::vector<ContractViolation> violations;

    static constexpr auto record_decl() {
        using records::field;
        using R = ContractCheckResult;
        return records::record<R>("ContractCheckResult", field("contract_id", &R::contract_id),
                                  field("passed", &R::passed), field("violations", &R::violations));
    }
};

enum class ContractChangeKind {
    FieldAdded,
    FieldRemoved,
    TypeChanged,
    RequiredAdded,
    RequiredRemoved,
    StatusChanged,
    VersionChanged,
    ConsumptionThresholdChanged,
    DriftPolicyChanged,
};

// Only the parameter's type matters, to select this table by overload; its value is unused. A new
// enumerator needs a row here and a larger array size, because leaving it out still compiles but
// gives it no text.
constexpr std::array<records::Variant<ContractChangeKind>, 9> variants_of(ContractChangeKind) {
    using K = ContractChangeKind;
    return {{{K::FieldAdded, "field_added"},
             {K::FieldRemoved, "field_removed"},
             {K::TypeChanged, "type_changed"},
             {K::RequiredAdded, "required_added"},
             {K::RequiredRemoved, "required_removed"},
             {K::StatusChanged, "status_changed"},
             {K::VersionChanged, "version_changed"},
             {K::ConsumptionThresholdChanged, "consumption_threshold_changed"},
             {K::DriftPolicyChanged, "drift_policy_changed"}}};
}

struct ContractChangeEntry {
    std::string path;
    // The default is just a starting value: an entry whose kind is never set reads as
    // "field_added".
    ContractChangeKind kind = ContractChangeKind::FieldAdded;
    std::string severity;  //!< "compatible" or "breaking"
    std::optional<std::string> detail;

    static constexpr auto record_decl() {
        using records::field;
        using R = ContractChangeEntry;
        return records::record<R>("ContractChangeEntry", field("path", &R::path), field("kind", &R::kind),
                                  field("severity", &R::severity), field("detail", &R::detail));
    }
};

struct ContractVersionDiff {
    std::string a_version;
    std::string b_version;
    std::vector<ContractChangeEntry> entries;
    // Not derived from entries; whoever adds a "breaking" entry has to set it too.
    bool has_breaking = false;

    static constexpr auto record_decl() {
        using records::field;
        using R = ContractVersionDiff;
        return records::record<R>("ContractVersionDiff", field("a_version", &R::a_version),
                                  field("b_version", &R::b_version), field("entries", &R::entries),
                                  field("has_breaking", &R::has_breaking));
    }
};

}  // namespace korvu
