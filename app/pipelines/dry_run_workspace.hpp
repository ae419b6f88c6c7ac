#pragma once
// The dry run of a spec under the workspace's stored policy. The store sits
// below the spec machinery, so the operation lives here and only reads it.
#include <optional>
#include <string_view>

#include "app/memory/pipelines/rows.hpp"
#include "app/pipelines/dry_run_checks.hpp"
#include "common/result.hpp"

namespace korvu {

class KnowledgeBase;

//! The stored row as it is (nothing trimmed or checked), or the default
//! policy when none is stored.
DryRunWorkspacePolicy dry_run_policy_from_row(const std::optional<DryRunWorkspacePolicyRow>& row);

//! `dry_run_validate_spec` with the stored policy and the limits 200 nodes and
//! 256,000 SQL bytes; a store failure or the normaliser's message otherwise.
Result<DryRunReport> dry_run_spec_with_workspace_policy(const KnowledgeBase& kb, std::string_view spec_json);

}  // namespace korvu
