#pragma once
// The agent tool registry document and the governance policy document: both
// read from JSON text, the registry once from the program's own copy, a
// policy from each policy source text.
#include <string>
#include <vector>

#include "app/records/record.hpp"

namespace korvu {

//! One tool of the registry document; every key required.
struct ToolEntry {
    std::string name;
    std::string contract_version;
    std::string description;
    std::string risk_tier;  //!< any text; the registry's tiers are not checked here
    bool cancel_support = false;
    bool approval_default = false;
    Json input_schema;   //!< any value, null included
    Json output_schema;  //!< any value, null included

    static constexpr auto record_decl() {
        using records::field;
        using R = ToolEntry;
        return records::record<R>("ToolEntry", field("name", &R::name), field("contract_version", &R::contract_version),
                                  field("description", &R::description), field("risk_tier", &R::risk_tier),
                                  field("cancel_support", &R::cancel_support),
                                  field("approval_default", &R::approval_default),
                                  field("input_schema", &R::input_schema), field("output_schema", &R::output_schema));
    }
};

//! The whole registry document.
struct RegistryFile {
    std::string version;
    std::vector<ToolEntry> tools;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<RegistryFile>("RegistryFile", field("version", &RegistryFile::version),
                                             field("tools", &RegistryFile::tools));
    }
};

//! A governance policy: each list left out is empty, so `{}` and `[]` deny nothing.
struct PolicyDocument {
    std::vector<std::string> deny_kinds;
    std::vector<std::string> require_approval_risk_tiers;
    std::vector<std::string> owner_allowlist;

    static constexpr auto record_decl() {
        using records::field;
        using R = PolicyDocument;
        return records::record<R>("PolicyDocument", field("denyKinds", &R::deny_kinds).defaulted(),
                                  field("requireApprovalRiskTiers", &R::require_approval_risk_tiers).defaulted(),
                                  field("ownerAllowlist", &R::owner_allowlist).defaulted());
    }
    friend bool operator==(const PolicyDocument&, const PolicyDocument&) = default;
};

}  // namespace korvu
