/*
 * Reads the write request from a spec and tests it against the workspace policy, changing neither.
 */
#include "app/pipelines/dry_run_policy.hpp"

#include "common/text.hpp"

namespace korvu {

// The order decides which message is seen: with writes disallowed, a missing prefix is not
// mentioned. Without a request the policy is not examined at all.
std::optional<std::string> check_temp_write_policy(bool writes_requested, const DryRunWorkspacePolicy& policy) {
    if (!writes_requested) return std::nullopt;
    if (!policy.allow_temp_writes) return "dry_run.allow_writes is true but workspace policy disallows temp writes";
    if (!policy.temp_prefix_uri || trim_unicode_ws(*policy.temp_prefix_uri).empty())
        return "temp writes require dry_run_workspace_policy.temp_prefix_uri";
    if (policy.retention_ttl_seconds <= 0) return "temp writes require retention_ttl_seconds > 0";
    // Surrounding whitespace is forgiven but case is not: " expire_only " passes, "Expire_Only"
    // does not.
    const std::string_view cleanup = trim_unicode_ws(policy.cleanup_policy);
    if (cleanup != "delete_prefix" && cleanup != "expire_only")
        return "cleanup_policy must be delete_prefix or expire_only";
    return std::nullopt;
}

bool spec_allows_dry_run_writes(const Json& spec) {
    if (!spec.is_object()) return false;
    auto dry_run = spec.find("dry_run");
    if (dry_run == spec.end() || !dry_run->is_object()) return false;
    auto allow = dry_run->find("allow_writes");
    // The string "true" or the number 1 does not count as a request.
    return allow != dry_run->end() && allow->is_boolean() && allow->get<bool>();
}

}  // namespace korvu
