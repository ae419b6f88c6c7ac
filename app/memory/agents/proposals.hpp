#pragma once
// Unified proposals: changes waiting for a person's decision, each with its
// numbered revisions (before, proposed, preview of after). A proposal is queued
// once per (request_id, kind) and decided once, from "pending".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/operator/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! What a caller queues: the proposal and the content of its first revision.
//! The caller supplies every value, defaults included; JSON texts are stored
//! as given.
struct UnifiedProposalEnqueue {
    std::string request_id{};
    std::string kind{};
    std::string title{};
    std::string risk_tier{};
    std::int64_t priority{};
    std::optional<std::string> owner{};
    std::optional<std::string> source_tool{};
    std::optional<std::string> source_run_id{};
    std::string before_json{};
    std::string proposed_json{};
    std::string after_preview_json{};
    std::string critic_reasons_json{};
    std::string cost_preview_json{};
};

Result<std::optional<UnifiedProposalRow>> get_unified_proposal(const KnowledgeBase& kb, std::int64_t proposal_id);

//! Proposals matching every present filter exactly (the empty text included),
//! highest priority first, then newest; `limit` clamped to 1..1000.
Result<std::vector<UnifiedProposalRow>> list_unified_proposals(const KnowledgeBase& kb,
                                                               const std::optional<std::string>& status,
                                                               const std::optional<std::string>& kind,
                                                               const std::optional<std::string>& risk_tier,
                                                               const std::optional<std::string>& owner,
                                                               std::int64_t limit);

//! Queues a "pending" proposal with revision 1 in one transaction, or returns
//! the proposal already queued for (request_id, kind) unchanged, whatever its
//! status; the values passed are then ignored.
Result<UnifiedProposalRow> enqueue_unified_proposal(const KnowledgeBase& kb, const UnifiedProposalEnqueue& input);

//! Records a decision: status "pending", "approved" or "rejected" (exactly),
//! who decided and, for a rejection, why. Only a proposal that is still
//! "pending" is changed; deciding one that was already decided fails and
//! leaves it as it was. Answers the row as stored afterwards.
Result<UnifiedProposalRow> set_unified_proposal_status(const KnowledgeBase& kb, std::int64_t proposal_id,
                                                       std::string_view status,
                                                       const std::optional<std::string>& decided_by,
                                                       const std::optional<std::string>& rejection_category,
                                                       const std::optional<std::string>& rejection_reason_text);

//! Within the caller's transaction: the pending proposal becomes "approved" by
//! `decided_by`, its rejection fields cleared. A missing or decided proposal
//! fails with set_unified_proposal_status's texts and changes nothing, so the
//! caller's transaction, rolled back, leaves no effect of the approval.
Result<void> claim_unified_proposal_approval(sqlite::Connection& conn, std::int64_t proposal_id,
                                             const std::optional<std::string>& decided_by);
//! Hands a claimed approval back ("approved" to "pending", decided-by cleared)
//! when the change it approved could not be applied.
Result<void> release_unified_proposal_claim(const KnowledgeBase& kb, std::int64_t proposal_id);

//! Every revision of the proposal, oldest first; none for an unknown id.
Result<std::vector<UnifiedProposalRevisionRow>> list_unified_proposal_revisions(const KnowledgeBase& kb,
                                                                               std::int64_t proposal_id);

//! The texts of a revision; stored as given.
struct UnifiedProposalRevision {
    std::string before_json{};
    std::string proposed_json{};
    std::string after_preview_json{};
    std::string critic_reasons_json{};
    std::string cost_preview_json{};
};

//! Appends the next revision and puts the proposal back to "pending" with its
//! decision cleared and the critic reasons and cost preview replaced, in one
//! transaction. The three revision texts are guarded first; an unknown
//! proposal is refused by the revision's foreign key. Answers the proposal.
Result<UnifiedProposalRow> revise_unified_proposal(const KnowledgeBase& kb, std::int64_t proposal_id,
                                                   const UnifiedProposalRevision& revision);

//! The revision with the highest index, absent when the proposal has none.
Result<std::optional<UnifiedProposalRevisionRow>> get_latest_unified_proposal_revision(const KnowledgeBase& kb,
                                                                                       std::int64_t proposal_id);

}  // namespace korvu
