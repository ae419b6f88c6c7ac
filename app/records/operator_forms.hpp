#pragma once
// Inputs of the operator plane: deciding and revising unified proposals,
// listing them, the governance-policy commands, and the sync and alert
// commands. The records take every string as sent; status words, policy
// syntax and the like are checked by the commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"

namespace korvu {

//! Argument `filter` of `list_unified_proposals`; every condition optional.
struct UnifiedProposalListFilter {
    std::optional<std::string> status;
    std::optional<std::string> kind;
    std::optional<std::string> risk_tier;
    std::optional<std::string> owner;
    std::optional<std::int64_t> limit;  //!< none: the command's 200

    static constexpr auto record_decl() {
        using records::field;
        using R = UnifiedProposalListFilter;
        return records::record<R>("UnifiedProposalListFilter", field("status", &R::status), field("kind", &R::kind),
                                  field("riskTier", &R::risk_tier), field("owner", &R::owner),
                                  field("limit", &R::limit));
    }
    friend bool operator==(const UnifiedProposalListFilter&, const UnifiedProposalListFilter&) = default;
};

//! Argument `input` of `decide_unified_proposal`.
struct UnifiedProposalDecisionInput {
    std::int64_t proposal_id = 0;
    std::string status;
    std::optional<std::string> decided_by;
    std::optional<std::string> rejection_category;
    std::optional<std::string> rejection_reason_text;
    //! The revision the person saw and decides; a pending proposal revised
    //! since (or a decision naming none) is not decided.
    std::optional<std::int64_t> revision_index;

    static constexpr auto record_decl() {
        using records::field;
        using R = UnifiedProposalDecisionInput;
        return records::record<R>("UnifiedProposalDecisionInput", field("proposalId", &R::proposal_id),
                                  field("status", &R::status), field("decidedBy", &R::decided_by),
                                  field("rejectionCategory", &R::rejection_category),
                                  field("rejectionReasonText", &R::rejection_reason_text),
                                  field("revisionIndex", &R::revision_index));
    }
    friend bool operator==(const UnifiedProposalDecisionInput&, const UnifiedProposalDecisionInput&) = default;
};

//! Argument `input` of `revise_unified_proposal`.
struct UnifiedProposalReviseInput {
    std::int64_t proposal_id = 0;
    std::string before_json;
    std::string proposed_json;
    std::string after_preview_json;
    std::optional<std::string> critic_reasons_json;  //!< none: the command stores "[]"
    std::optional<std::string> cost_preview_json;    //!< none: the command stores "{}"

    static constexpr auto record_decl() {
        using records::field;
        using R = UnifiedProposalReviseInput;
        return records::record<R>("UnifiedProposalReviseInput", field("proposalId", &R::proposal_id),
                                  field("beforeJson", &R::before_json), field("proposedJson", &R::proposed_json),
                                  field("afterPreviewJson", &R::after_preview_json),
                                  field("criticReasonsJson", &R::critic_reasons_json),
                                  field("costPreviewJson", &R::cost_preview_json));
    }
    friend bool operator==(const UnifiedProposalReviseInput&, const UnifiedProposalReviseInput&) = default;
};

//! Argument `input` of `policy_define`.
struct PolicyDefineInput {
    std::string policy_id;
    std::string name;
    std::string policy_source_json;

    static constexpr auto record_decl() {
        using records::field;
        using R = PolicyDefineInput;
        return records::record<R>("PolicyDefineInput", field("policyId", &R::policy_id), field("name", &R::name),
                                  field("policySourceJson", &R::policy_source_json));
    }
    friend bool operator==(const PolicyDefineInput&, const PolicyDefineInput&) = default;
};

//! Argument `input` of `policy_compile`.
struct PolicyCompileInput {
    std::string policy_source_json;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<PolicyCompileInput>(
            "PolicyCompileInput", field("policySourceJson", &PolicyCompileInput::policy_source_json));
    }
    friend bool operator==(const PolicyCompileInput&, const PolicyCompileInput&) = default;
};

//! Argument `input` of `policy_check`.
struct PolicyCheckInput {
    std::string policy_source_json;
    std::string kind;
    std::string risk_tier;
    std::optional<std::string> owner;

    static constexpr auto record_decl() {
        using records::field;
        using R = PolicyCheckInput;
        return records::record<R>("PolicyCheckInput", field("policySourceJson", &R::policy_source_json),
                                  field("kind", &R::kind), field("riskTier", &R::risk_tier),
                                  field("owner", &R::owner));
    }
    friend bool operator==(const PolicyCheckInput&, const PolicyCheckInput&) = default;
};

//! Argument `input` of `policy_simulate_impact`.
struct PolicySimulateInput {
    std::string policy_source_json;
    std::optional<std::int64_t> limit;  //!< none: the command's 200

    static constexpr auto record_decl() {
        using records::field;
        using R = PolicySimulateInput;
        return records::record<R>("PolicySimulateInput", field("policySourceJson", &R::policy_source_json),
                                  field("limit", &R::limit));
    }
    friend bool operator==(const PolicySimulateInput&, const PolicySimulateInput&) = default;
};

//! Argument `input` of `upsert_sync_remote_origin`.
struct SyncRemoteOriginInput {
    std::string origin_kind;
    std::string remote_url;
    std::optional<std::string> branch;    //!< none: the command's "main"
    std::optional<std::string> strategy;  //!< none: the command's "git-native"

    static constexpr auto record_decl() {
        using records::field;
        using R = SyncRemoteOriginInput;
        return records::record<R>("SyncRemoteOriginInput", field("originKind", &R::origin_kind),
                                  field("remoteUrl", &R::remote_url), field("branch", &R::branch),
                                  field("strategy", &R::strategy));
    }
    friend bool operator==(const SyncRemoteOriginInput&, const SyncRemoteOriginInput&) = default;
};

//! Argument `input` of `push_sync_snapshot` and `pull_sync_snapshot`.
struct SyncActorInput {
    std::optional<std::string> actor;  //!< none or blank: the command's "local_user"

    static constexpr auto record_decl() {
        using records::field;
        return records::record<SyncActorInput>("SyncActorInput", field("actor", &SyncActorInput::actor));
    }
    friend bool operator==(const SyncActorInput&, const SyncActorInput&) = default;
};

//! Argument `input` of `resolve_sync_conflict`.
struct SyncConflictResolutionInput {
    std::string conflict_id;
    std::string resolution;  //!< as sent; the command trims it and ignores case

    static constexpr auto record_decl() {
        using records::field;
        using R = SyncConflictResolutionInput;
        return records::record<R>("SyncConflictResolutionInput", field("conflictId", &R::conflict_id),
                                  field("resolution", &R::resolution));
    }
    friend bool operator==(const SyncConflictResolutionInput&, const SyncConflictResolutionInput&) = default;
};

//! Argument `input` of `dispatch_dataops_alert_webhooks`. Webhook addresses
//! carry their own tokens, so the record hides misplaced strings.
struct DataopsWebhookDispatchInput {
    std::vector<std::string> urls;
    std::string title;
    std::string body;

    static constexpr auto record_decl() {
        using records::field;
        using R = DataopsWebhookDispatchInput;
        return records::record<R>("DataopsWebhookDispatchInput", field("urls", &R::urls), field("title", &R::title),
                                  field("body", &R::body))
            .hides_secrets();
    }
    friend bool operator==(const DataopsWebhookDispatchInput&, const DataopsWebhookDispatchInput&) = default;
};

}  // namespace korvu
