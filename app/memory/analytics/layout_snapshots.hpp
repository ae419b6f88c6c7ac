#pragma once
// Approving a dashboard proposal: the proposal, the `dashboards` row and the
// unchangeable layout snapshot of the approved dashboard document land together
// or not at all. (Snapshots are read back by `lookup_layout_snapshot`,
// analytics/analytics.hpp.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/operator/rows.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct LayoutSnapshotApproval {
    UnifiedProposalRow proposal;  //!< as read back after the commit
    std::int64_t dashboard_id{};
    std::string snapshot_id;      //!< "snap_" + 32 lower-case hex digits
};

//! The number of widgets of a dashboard document: the length of "widgets"
//! when it is an array, else 0.
std::uint64_t dashboard_widget_count(const Json& document);
//! "meta"."name" trimmed of Unicode white space, or "Approved dashboard" when
//! it is missing, not a string or blank.
std::string dashboard_name_of(const Json& document);
//! "meta"."description" when it is a string (an empty one stays empty), else none.
std::optional<std::string> dashboard_description_of(const Json& document);

//! A fresh snapshot identifier: "snap_" and 128 random bits as 32 hex digits.
std::string new_layout_snapshot_id();

//! In one transaction marks the proposal approved (only from "pending";
//! otherwise "proposal_not_pending_or_missing" and nothing is written), inserts
//! the `dashboards` row and the `layout_snapshots` row. `spec` is the checked,
//! normalised dashboard document (see app/governance/dashboard_approval.hpp) and
//! `document` its value; nothing is written when a size guard fails.
Result<LayoutSnapshotApproval> record_layout_snapshot_approval(const KnowledgeBase& kb, std::int64_t proposal_id,
                                                               const UnifiedProposalRevisionRow& revision,
                                                               const std::optional<std::string>& decided_by,
                                                               std::string_view spec, const Json& document);

}  // namespace korvu
