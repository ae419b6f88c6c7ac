#include "app/governance/dashboard_approval.hpp"

#include "app/outcome/json_input.hpp"
#include "app/outcome/outcome_apply.hpp"

namespace korvu {

Result<LayoutSnapshotApproval> approve_layout_snapshot(const KnowledgeBase& kb, std::int64_t proposal_id,
                                                       const UnifiedProposalRevisionRow& revision,
                                                       const std::optional<std::string>& decided_by) {
    // Everything that can refuse the dashboard document runs before the
    // store's transaction, so a refused one leaves the proposal untouched.
    const std::string spec = KORVU_TRY(outcome::check_dashboard_spec(revision.proposed_json));
    const Json document = KORVU_TRY(outcome::read_json_value(spec));
    return record_layout_snapshot_approval(kb, proposal_id, revision, decided_by, spec, document);
}

}  // namespace korvu
