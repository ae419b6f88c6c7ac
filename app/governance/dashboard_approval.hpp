#pragma once
// Approving a dashboard proposal: the revision's proposed document is checked
// and normalised here, then the store writes the approval, the dashboard and
// its layout snapshot together (app/memory/analytics/layout_snapshots.hpp).
#include <optional>
#include <string>

#include "app/memory/analytics/layout_snapshots.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/operator/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! Checks and normalises the revision's proposed dashboard document, then in one
//! transaction marks the proposal approved (only from "pending"; otherwise
//! "proposal_not_pending_or_missing" and nothing is written), inserts the
//! `dashboards` row and the `layout_snapshots` row. Nothing is written when
//! the check, a size guard or parsing fails.
Result<LayoutSnapshotApproval> approve_layout_snapshot(const KnowledgeBase& kb, std::int64_t proposal_id,
                                                       const UnifiedProposalRevisionRow& revision,
                                                       const std::optional<std::string>& decided_by);

}  // namespace korvu
