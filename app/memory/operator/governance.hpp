#pragma once
// The governance records the page keeps: policy tags and their assignments to
// datasets, masking transforms and access grants, and the reads of the
// governance catalog export. They are records only: nothing here checks a
// reference between them or applies one to data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/catalog/rows.hpp"
#include "app/memory/documents/sketches.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/operator/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The write and its read-back in one write transaction; an update keeps
//! `created_at`, and an absent description clears the stored one.
Result<PolicyTagRow> upsert_policy_tag(const KnowledgeBase& kb, std::string_view tag_id, std::string_view name,
                                       const std::optional<std::string>& description);
//! Newest first; `limit` as given (negative lists every tag).
Result<std::vector<PolicyTagRow>> list_policy_tags(const KnowledgeBase& kb, std::int64_t limit);
//! Adds the assignment unless an equal one is stored; a missing column
//! matches a missing column, which the table's UNIQUE does not see.
Result<void> assign_dataset_policy_tag(const KnowledgeBase& kb, std::string_view dataset_id, std::string_view tag_id,
                                       const std::optional<std::string>& column_name);
//! The dataset's assignments, newest first, without a limit.
Result<std::vector<PolicyTagAssignmentRow>> list_dataset_policy_tags(const KnowledgeBase& kb,
                                                                     std::string_view dataset_id);

//! What a masking transform upsert writes; an absent pipeline clears the binding.
struct MaskingTransformWrite {
    std::string transform_id;
    std::string name;
    std::string technique;
    std::string config_json;
    std::optional<std::string> pipeline_id;
};
Result<MaskingTransformRow> upsert_masking_transform(const KnowledgeBase& kb, const MaskingTransformWrite& write);
//! Newest first; `limit` as given (negative lists every transform).
Result<std::vector<MaskingTransformRow>> list_masking_transforms(const KnowledgeBase& kb, std::int64_t limit);

//! The grant as stored after the write; an update keeps `created_at`.
Result<AclGrantRow> upsert_acl_grant(const KnowledgeBase& kb, const AclGrantRow& grant);
//! Newest first: every grant without `scope`, that scope's with it, and one
//! object's with `scope_id` too (`scope_id` alone filters nothing).
Result<std::vector<AclGrantRow>> list_acl_grants(const KnowledgeBase& kb, const std::optional<std::string>& scope,
                                                 const std::optional<std::string>& scope_id);

//! Everything the governance catalog export holds, as of one commit.
struct GovernanceExportRows {
    std::vector<LineageCoverageEntry> coverage;
    std::vector<CatalogDatasetRow> datasets;
    std::vector<PolicyTagAssignmentRow> assignments;
    std::vector<MaskingTransformRow> masking_transforms;
    std::vector<AclGrantRow> acl_grants;
};
//! The coverage first; `gate` sees it and may stop the export with its error
//! before the other tables are read. Every read in one read transaction.
Result<GovernanceExportRows> read_governance_export(
    const KnowledgeBase& kb, Result<void> (*gate)(const std::vector<LineageCoverageEntry>& coverage));

}  // namespace korvu
