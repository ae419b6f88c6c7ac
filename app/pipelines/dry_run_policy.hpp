#pragma once
// A dry run may write temporary artifacts only when the spec asks for it and
// the workspace's policy permits it and says where and for how long. This is
// the policy and its guard; the dry-run report keeps the guard's message as a
// warning, the temp-write command as its error.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace korvu {

struct DryRunWorkspacePolicy {
    std::string cleanup_policy = "delete_prefix";  //!< "delete_prefix" or "expire_only"
    std::optional<std::string> temp_prefix_uri;
    std::int64_t retention_ttl_seconds = 86400;
    bool allow_temp_writes = false;

    //! Temp writes stay off until a workspace stores a policy.
    static DryRunWorkspacePolicy default_policy() { return {}; }
};

//! No message when the request is acceptable, else the first violation.
std::optional<std::string> check_temp_write_policy(bool writes_requested, const DryRunWorkspacePolicy& policy);

//! Whether the spec's `dry_run.allow_writes` is the JSON boolean true.
bool spec_allows_dry_run_writes(const Json& spec);

}  // namespace korvu
