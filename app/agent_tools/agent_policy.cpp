/*
 * Turns policy text into deny, require_approval or allow decisions. policy_parse decodes the text
 * for the rest of the code: compile_policy builds diagnostics and a normalized form on top of it,
 * and check_agent_policy runs it on the first stored row. evaluate_policy then matches the rules
 * on the decoded document alone, without touching the store. Parse failures travel as failed
 * results, except in compile_policy, which turns them into diagnostics.
 */
#include "app/agent_tools/agent_policy.hpp"
#include "app/memory/llm/settings.hpp"

#include <set>

#include <fmt/format.h>

#include "app/records/json_text.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

constexpr std::string_view kParsePrefix = "policy_parse: invalid json policy source: ";

// Folds only A to Z, so "High" equals "HIGH" while bytes outside ASCII must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

Json PolicyDecision::to_json() const {
    Json out = Json::object();
    out["decision"] = decision;
    out["reasons"] = reasons;
    return out;
}

Json CompiledPolicy::to_json() const {
    Json out = Json::object();
    out["ok"] = ok;
    out["diagnostics"] = diagnostics;
    out["normalizedPolicy"] = normalized_policy;
    return out;
}

Result<PolicyDocument> policy_parse(std::string_view source) {
    auto policy = records::decode_text<PolicyDocument>(source);
    if (!policy) return fail(fmt::format("{}{}", kParsePrefix, policy.error()));
    return std::move(*policy);
}

Json policy_document_json(const PolicyDocument& policy) { return records::encode(policy); }

CompiledPolicy compile_policy(std::string_view source) {
    CompiledPolicy compiled;
    auto parsed = policy_parse(source);
    // Returning here leaves ok false and normalized_policy an empty object, so the caller reads
    // the parse error from diagnostics instead of handling a failed result.
    if (!parsed) {
        compiled.diagnostics.push_back(parsed.error().message());
        return compiled;
    }
    auto blank = [](const std::vector<std::string>& list) {
        for (const auto& e : list)
            if (trim_unicode_ws(e).empty()) return true;
        return false;
    };
    if (blank(parsed->deny_kinds)) compiled.diagnostics.push_back("deny_kinds contains empty value");
    if (blank(parsed->require_approval_risk_tiers))
        compiled.diagnostics.push_back("require_approval_risk_tiers contains empty value");
    // Blank entries are reported but do not stop the normalized form from being filled in. ok
    // comes last because it depends on the diagnostics gathered above.
    compiled.normalized_policy = policy_document_json(*parsed);
    compiled.ok = compiled.diagnostics.empty();
    return compiled;
}

PolicyDecision evaluate_policy(const PolicyDocument& policy, std::string_view kind, std::string_view risk_tier,
                               const std::optional<std::string>& owner) {
    // The kind is compared byte for byte, unlike the tiers below. Because this check runs first, a
    // denied kind is refused even for a listed owner.
    for (const auto& denied : policy.deny_kinds)
        if (denied == kind) return {"deny", {fmt::format("kind '{}' denied by policy", kind)}};
    // An empty allowlist puts no limit on owners. Once it has an entry, a missing owner is refused
    // just like an unlisted one.
    if (!policy.owner_allowlist.empty()) {
        bool listed = false;
        if (owner)
            for (const auto& o : policy.owner_allowlist) listed = listed || o == *owner;
        if (!listed) return {"deny", {"owner not in allowlist"}};
    }
    // Reached only after both denials have been ruled out, so a tier match can ask for approval
    // but cannot rescue a denied request.
    for (const auto& tier : policy.require_approval_risk_tiers)
        if (ascii_iequal(tier, risk_tier))
            return {"require_approval", {fmt::format("risk tier '{}' requires explicit human approval", risk_tier)}};
    return {"allow", {"allowed by active policy"}};
}

Result<std::vector<AgentPolicyRow>> list_agent_policies(const KnowledgeBase& kb) {
    return list_agent_policies(kb, kMaxAgentPolicyPage);
}

Result<PolicyDecision> check_agent_policy(const KnowledgeBase& kb, std::string_view kind, std::string_view risk_tier,
                                          const std::optional<std::string>& owner) {
    auto policies = list_agent_policies(kb);
    if (!policies) return fail(policies.error().message());
    if (policies->empty()) return PolicyDecision{"allow", {"no active policy found; default allow"}};
    // Only the first row counts, so older policies have no effect. If its text cannot be parsed
    // the check fails rather than falling back to the default allow.
    auto policy = policy_parse(policies->front().policy_json);
    if (!policy) return fail(policy.error().message());
    auto decision = evaluate_policy(*policy, kind, risk_tier, owner);
    // A denial becomes a failed result. A caller that does receive a decision must still tell
    // require_approval from allow.
    if (decision.decision == "deny") return fail(fmt::format("policy_deny: {}", fmt::join(decision.reasons, "; ")));
    return decision;
}

}  // namespace korvu
