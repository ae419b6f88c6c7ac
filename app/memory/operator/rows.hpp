/*
 * Defines the plain records that the operator and governance stores fill from SQLite rows. Each
 * record lists its columns once, in `fields()`; that list serves both the SELECT text, through
 * `column_list`, and the reading of a row, through `from_row`. A query result passes from the
 * statement to `from_row`, which returns either a filled record or an error. The records hold no
 * logic and check no values: JSON stays text, timestamps stay text, and columns that may be NULL
 * are optionals. A new column therefore needs a member and an entry in `fields()`, and the table
 * must have it.
 */
#pragma once
// Operator plane, unified proposals, access grants and governance tags.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"

namespace korvu {

//! A row of `operator_plane_sessions`.
struct OperatorPlaneSessionRow {
    // "ops_" and 32 hex digits, made by `create_operator_plane_session`; callers do not choose it.
    std::string session_id{};
    std::string intent_text{};
    // Kept as the text the caller gave; only its size is checked on the way in.
    std::string constraints_json{};
    std::string schema_signature{};
    // 1 or 0 as the session store writes it. It is an integer because SQLite has no separate
    // boolean type.
    std::int64_t require_approval{};
    std::string created_at{};
    std::string updated_at{};

    // Static and constexpr, so the column list can be had without a record or a row. C++ cannot
    // list the members of a struct by itself, so a member left out here is neither selected nor
    // filled and keeps its default value.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(OperatorPlaneSessionRow, session_id),
            KORVU_FIELD(OperatorPlaneSessionRow, intent_text),
            KORVU_FIELD(OperatorPlaneSessionRow, constraints_json),
            KORVU_FIELD(OperatorPlaneSessionRow, schema_signature),
            KORVU_FIELD(OperatorPlaneSessionRow, require_approval),
            KORVU_FIELD(OperatorPlaneSessionRow, created_at),
            KORVU_FIELD(OperatorPlaneSessionRow, updated_at)
        };
    }
    // Failure is returned as a value, so a row that cannot be read ends the query with an error
    // instead of a half-filled record.
    static Result<OperatorPlaneSessionRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<OperatorPlaneSessionRow>(row); }
};

//! A row of `operator_plane_proposals`.
struct OperatorPlaneProposalRow {
    // Given by the store: the insert does not name it. Listings sort by it to show the oldest
    // proposal first.
    std::int64_t id{};
    std::string session_id{};
    // "profile" or one of the stub kinds when the refresh made the proposal; the insert itself
    // accepts any word.
    std::string kind{};
    std::string title{};
    // The refresh writes a JSON object here, with keys that depend on `kind`, so a reader has to
    // look at the kind first.
    std::string payload_json{};
    // The refresh writes a JSON array here, "[]" when there is nothing to cite.
    std::string evidence_json{};
    // Starts as "pending". The refresh compares this exact word when it deletes, so a differently
    // spelled status counts as decided.
    std::string approval_status{};
    std::string created_at{};
    // A status change sets it with CURRENT_TIMESTAMP, which SQLite gives in UTC as "YYYY-MM-DD
    // HH:MM:SS". In that form, sorting the text also sorts by time.
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(OperatorPlaneProposalRow, id),
            KORVU_FIELD(OperatorPlaneProposalRow, session_id),
            KORVU_FIELD(OperatorPlaneProposalRow, kind),
            KORVU_FIELD(OperatorPlaneProposalRow, title),
            KORVU_FIELD(OperatorPlaneProposalRow, payload_json),
            KORVU_FIELD(OperatorPlaneProposalRow, evidence_json),
            KORVU_FIELD(OperatorPlaneProposalRow, approval_status),
            KORVU_FIELD(OperatorPlaneProposalRow, created_at),
            KORVU_FIELD(OperatorPlaneProposalRow, updated_at)
        };
    }
    static Result<OperatorPlaneProposalRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<OperatorPlaneProposalRow>(row); }
};

//! A row of `operator_plane_proposal_run_links`.
struct ProposalRunLinkRow {
    // The conflict key of the link upsert, so a proposal has one link at most.
    std::int64_t proposal_id{};
    // The run that the bridge created for the proposal; later bridge calls for the same proposal
    // answer this id.
    std::string run_id{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(ProposalRunLinkRow, proposal_id),
            KORVU_FIELD(ProposalRunLinkRow, run_id),
            KORVU_FIELD(ProposalRunLinkRow, created_at),
            KORVU_FIELD(ProposalRunLinkRow, updated_at)
        };
    }
    static Result<ProposalRunLinkRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<ProposalRunLinkRow>(row); }
};

//! A row of `unified_proposals`.
struct UnifiedProposalRow {
    std::int64_t proposal_id{};
    std::string request_id{};
    std::string kind{};
    std::string title{};
    std::string risk_tier{};
    std::int64_t priority{};
    // Empty when the column is NULL, which is not the same as an empty string. The same holds for
    // the other optional members of these records.
    std::optional<std::string> owner{};
    std::optional<std::string> source_tool{};
    std::optional<std::string> source_run_id{};
    std::string status{};
    // JSON text, like `cost_preview_json` below; whoever needs the content has to parse it.
    std::string critic_reasons_json{};
    std::string cost_preview_json{};
    // The record does not tie the rejection members to `status`: each of them can be absent on its
    // own, so test each before use.
    std::optional<std::string> rejection_category{};
    std::optional<std::string> rejection_reason_text{};
    std::optional<std::string> decided_by{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(UnifiedProposalRow, proposal_id),
            KORVU_FIELD(UnifiedProposalRow, request_id),
            KORVU_FIELD(UnifiedProposalRow, kind),
            KORVU_FIELD(UnifiedProposalRow, title),
            KORVU_FIELD(UnifiedProposalRow, risk_tier),
            KORVU_FIELD(UnifiedProposalRow, priority),
            KORVU_FIELD(UnifiedProposalRow, owner),
            KORVU_FIELD(UnifiedProposalRow, source_tool),
            KORVU_FIELD(UnifiedProposalRow, source_run_id),
            KORVU_FIELD(UnifiedProposalRow, status),
            KORVU_FIELD(UnifiedProposalRow, critic_reasons_json),
            KORVU_FIELD(UnifiedProposalRow, cost_preview_json),
            KORVU_FIELD(UnifiedProposalRow, rejection_category),
            KORVU_FIELD(UnifiedProposalRow, rejection_reason_text),
            KORVU_FIELD(UnifiedProposalRow, decided_by),
            KORVU_FIELD(UnifiedProposalRow, created_at),
            KORVU_FIELD(UnifiedProposalRow, updated_at)
        };
    }
    static Result<UnifiedProposalRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<UnifiedProposalRow>(row); }
};

//! A row of `unified_proposal_revisions`.
struct UnifiedProposalRevisionRow {
    std::int64_t proposal_id{};
    // Read together with `proposal_id`: the index alone does not say which proposal the revision
    // belongs to.
    std::int64_t revision_index{};
    // The three JSON members are separate texts that reading a row neither parses nor compares.
    std::string before_json{};
    std::string proposed_json{};
    std::string after_preview_json{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(UnifiedProposalRevisionRow, proposal_id),
            KORVU_FIELD(UnifiedProposalRevisionRow, revision_index),
            KORVU_FIELD(UnifiedProposalRevisionRow, before_json),
            KORVU_FIELD(UnifiedProposalRevisionRow, proposed_json),
            KORVU_FIELD(UnifiedProposalRevisionRow, after_preview_json),
            KORVU_FIELD(UnifiedProposalRevisionRow, created_at)
        };
    }
    static Result<UnifiedProposalRevisionRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<UnifiedProposalRevisionRow>(row); }
};

//! A row of `acl_grants`.
struct AclGrantRow {
    std::string grant_id{};
    std::string scope{};
    // Has a meaning only together with `scope`; the grant listing ignores a `scope_id` that comes
    // without one.
    std::string scope_id{};
    std::string principal{};
    std::string level{};
    // Filled on reading. `upsert_acl_grant` takes this record as input but does not write this
    // member, so a caller may leave it empty.
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AclGrantRow, grant_id),
            KORVU_FIELD(AclGrantRow, scope),
            KORVU_FIELD(AclGrantRow, scope_id),
            KORVU_FIELD(AclGrantRow, principal),
            KORVU_FIELD(AclGrantRow, level),
            KORVU_FIELD(AclGrantRow, created_at)
        };
    }
    static Result<AclGrantRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AclGrantRow>(row); }
};

//! A row of `governance_policy_tags`.
struct PolicyTagRow {
    std::string tag_id{};
    std::string name{};
    // Absent and empty are stored differently: an upsert without a description writes NULL over
    // the old text.
    std::optional<std::string> description{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(PolicyTagRow, tag_id),
            KORVU_FIELD(PolicyTagRow, name),
            KORVU_FIELD(PolicyTagRow, description),
            KORVU_FIELD(PolicyTagRow, created_at)
        };
    }
    static Result<PolicyTagRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<PolicyTagRow>(row); }
};

//! A row of `dataset_policy_tag_assignments`.
struct PolicyTagAssignmentRow {
    // Tells assignments apart inside the store; the assigning call does not return it.
    std::int64_t id{};
    std::string dataset_id{};
    std::string tag_id{};
    // Absent when the tag was assigned without naming a column. For the duplicate check, two
    // absent columns count as equal, while an absent column and a named one are two different
    // assignments.
    std::optional<std::string> column_name{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(PolicyTagAssignmentRow, id),
            KORVU_FIELD(PolicyTagAssignmentRow, dataset_id),
            KORVU_FIELD(PolicyTagAssignmentRow, tag_id),
            KORVU_FIELD(PolicyTagAssignmentRow, column_name),
            KORVU_FIELD(PolicyTagAssignmentRow, created_at)
        };
    }
    static Result<PolicyTagAssignmentRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<PolicyTagAssignmentRow>(row); }
};

//! A row of `masking_transforms`.
struct MaskingTransformRow {
    std::string transform_id{};
    std::string name{};
    std::string technique{};
    // Text as the caller sent it; the upsert does not check that it parses or that it suits
    // `technique`.
    std::string config_json{};
    // Absent when the transform is bound to no pipeline.
    std::optional<std::string> pipeline_id{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(MaskingTransformRow, transform_id),
            KORVU_FIELD(MaskingTransformRow, name),
            KORVU_FIELD(MaskingTransformRow, technique),
            KORVU_FIELD(MaskingTransformRow, config_json),
            KORVU_FIELD(MaskingTransformRow, pipeline_id),
            KORVU_FIELD(MaskingTransformRow, created_at)
        };
    }
    static Result<MaskingTransformRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<MaskingTransformRow>(row); }
};

//! A row of `semantic_policy_binding`.
struct SemanticPolicyBindingRow {
    std::string binding_id{};
    std::string schema_signature{};
    // Table and column are both plain strings here, unlike the optional column of a tag
    // assignment, so a binding carries a column value in every row.
    std::string table_name{};
    std::string column_name{};
    std::string policy_tag{};
    std::string treatment{};
    std::optional<std::string> note{};
    std::string created_at{};
    std::string updated_at{};

    // The order here is also the order in the SELECT text. Values are read by name, so reordering
    // the entries changes the statement but not which member gets which value.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SemanticPolicyBindingRow, binding_id),
            KORVU_FIELD(SemanticPolicyBindingRow, schema_signature),
            KORVU_FIELD(SemanticPolicyBindingRow, table_name),
            KORVU_FIELD(SemanticPolicyBindingRow, column_name),
            KORVU_FIELD(SemanticPolicyBindingRow, policy_tag),
            KORVU_FIELD(SemanticPolicyBindingRow, treatment),
            KORVU_FIELD(SemanticPolicyBindingRow, note),
            KORVU_FIELD(SemanticPolicyBindingRow, created_at),
            KORVU_FIELD(SemanticPolicyBindingRow, updated_at)
        };
    }
    static Result<SemanticPolicyBindingRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SemanticPolicyBindingRow>(row); }
};

}  // namespace korvu
