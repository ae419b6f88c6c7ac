#pragma once
// What a dry run can tell without running anything: is the spec a DAG within
// the describe limits, does its request for temp writes agree with the
// workspace policy, and roughly what it will cost.
#include <cstdint>
#include <string_view>

#include "app/pipelines/dry_run_policy.hpp"
#include "app/records/bundle_forms.hpp"
#include "common/result.hpp"

namespace korvu {

struct DryRunDescribeLimits {
    std::uint64_t max_nodes = 200;
    std::uint64_t max_sql_bytes = 256000;  //!< of all nodes' SQL added together
};

//! Fails only with the normaliser's message; DAG faults and limits land in
//! `validation`, a policy refusal in `policy_warnings`.
Result<DryRunReport> dry_run_validate_spec(std::string_view spec_json, const DryRunWorkspacePolicy& policy,
                                           const DryRunDescribeLimits& limits);

}  // namespace korvu
