#pragma once
// A person's decision on a unified proposal, and what an approval applies by
// the proposal's kind. Decisions are taken only from "pending": of several
// approvals of one proposal exactly one applies its change, once.
#include <memory>

#include "app/memory/agents/proposals.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/operator/rows.hpp"
#include "app/records/operator_forms.hpp"
#include "common/result.hpp"
#include "query_engine/engine.hpp"

namespace korvu {

//! Approves (after the local role's check, applying the kind's change) or
//! sets another status. `engine` is the copy of the active engine taken when
//! the decision began, none when no engine is configured. Answers the row as
//! stored afterwards.
//! A decision on a pending proposal must name its latest revision
//! (`revision_index`): one revised since the person looked is refused with a
//! message asking to review the new revision.
Result<UnifiedProposalRow> decide_unified_proposal(const KnowledgeBase& kb, const std::shared_ptr<QueryEngine>& engine,
                                                   const UnifiedProposalDecisionInput& input);

//! Stores a new revision of a proposal (which returns it to "pending") unless
//! the local role of the active workspace is a viewer's.
Result<UnifiedProposalRow> revise_unified_proposal_as_local_role(const KnowledgeBase& kb, std::int64_t proposal_id,
                                                                 const UnifiedProposalRevision& revision);

}  // namespace korvu
