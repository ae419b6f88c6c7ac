/*
 * Loads the stored policy row, converts it and hands it to the validator with fixed limits.
 */
#include "app/pipelines/dry_run_workspace.hpp"

#include "app/memory/knowledge_base.hpp"

namespace korvu {

DryRunWorkspacePolicy dry_run_policy_from_row(const std::optional<DryRunWorkspacePolicyRow>& row) {
    if (!row) return DryRunWorkspacePolicy::default_policy();
    return DryRunWorkspacePolicy{row->cleanup_policy, row->temp_prefix_uri, row->retention_ttl_seconds,
                                 row->allow_temp_writes != 0};
}

Result<DryRunReport> dry_run_spec_with_workspace_policy(const KnowledgeBase& kb, std::string_view spec_json) {
    auto row = KORVU_TRY(kb.get_dry_run_workspace_policy());
    // The limits are spelled out, so changing the defaults of DryRunDescribeLimits does not affect
    // this path.
    return dry_run_validate_spec(spec_json, dry_run_policy_from_row(row), DryRunDescribeLimits{200, 256000});
}

}  // namespace korvu
