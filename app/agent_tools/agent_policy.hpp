#pragma once
// The agent policy: which action kinds are denied, which risk tiers need a
// person, which owners may act at all; and the gate the proposing tools pass.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/registry_forms.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/agents/rows.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct PolicyDecision {
    std::string decision;  //!< "deny", "require_approval" or "allow"
    std::vector<std::string> reasons;
    Json to_json() const;
};

struct CompiledPolicy {
    std::vector<std::string> diagnostics;
    Json normalized_policy = Json::object();
    bool ok = false;
    Json to_json() const;
};

//! The document, or "policy_parse: invalid json policy source: {why}". A key
//! given twice, a value that is not a list or an entry that is not text makes
//! the text unreadable.
Result<PolicyDocument> policy_parse(std::string_view source);
//! The canonical form: the three lists in a fixed order, entries as written.
Json policy_document_json(const PolicyDocument& policy);
CompiledPolicy compile_policy(std::string_view source);
//! Denied kind, then the owner allowlist, then approval tiers (ASCII case
//! ignored), else allow. Exactly one reason.
PolicyDecision evaluate_policy(const PolicyDocument& policy, std::string_view kind, std::string_view risk_tier,
                               const std::optional<std::string>& owner);

//! Stored agent policies, most recently updated first, a page of the largest
//! size.
Result<std::vector<AgentPolicyRow>> list_agent_policies(const KnowledgeBase& kb);

//! The newest stored policy's decision ("allow" with "no active policy found;
//! default allow" when none is stored); "policy_deny: {reasons}" on a denial.
Result<PolicyDecision> check_agent_policy(const KnowledgeBase& kb, std::string_view kind, std::string_view risk_tier,
                                          const std::optional<std::string>& owner);

}  // namespace korvu
