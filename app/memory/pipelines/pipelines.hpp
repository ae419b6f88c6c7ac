#pragma once
// The definitions the pipeline layer works from: pipeline specs, data-quality
// rules, run targets, SCD templates, and the list of recent runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/catalog/rows.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "app/memory/semantic/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The gate a DQ rule passes before it is stored: the caller's payload in, the
//! normalized rule document out, or the refusal. The pipeline layer's
//! `validate_dq_rule_payload` is the one callers pass; it lives above the
//! knowledge base (it needs the SQL parser), hence the parameter.
using DqRuleValidator = Result<std::string> (*)(std::string_view payload);

//! Newest update first; at most `limit` clamped to 1..1000.
Result<std::vector<DqRuleRow>> list_dq_rules(const KnowledgeBase& kb, std::int64_t limit);
//! Validates `rule_json`, stores the normalized document (never the raw text)
//! and returns the rule as stored. A refused or oversized rule writes nothing.
Result<DqRuleRow> upsert_dq_rule(const KnowledgeBase& kb, std::string_view rule_id, std::string_view name,
                                 std::string_view rule_json, std::string_view severity, DqRuleValidator validate);
//! The same inside the caller's transaction.
Result<DqRuleRow> upsert_dq_rule(sqlite::Connection& conn, std::string_view rule_id, std::string_view name,
                                 std::string_view rule_json, std::string_view severity, DqRuleValidator validate);
Result<std::optional<RunTargetRow>> get_run_target(const KnowledgeBase& kb, std::string_view run_target_id);
Result<std::optional<PipelineSpecRow>> get_pipeline_spec(const KnowledgeBase& kb, std::string_view pipeline_id);
//! Newest update first; at most `limit` clamped to 1..1000.
Result<std::vector<PipelineSpecRow>> list_pipeline_specs(const KnowledgeBase& kb, std::int64_t limit);
//! Newest update first; at most `limit` clamped to 1..500.
Result<std::vector<ScdTemplateRow>> list_scd_templates(const KnowledgeBase& kb, std::int64_t limit);
//! Newest first by the time value of `created_at`; at most `limit` clamped to 1..500.
Result<std::vector<PipelineRunRow>> list_recent_pipeline_runs(const KnowledgeBase& kb, std::int64_t limit);

//! What a spec upsert writes: the normalised text and the connection taken
//! from it. `run_target_id` is not written, so an update keeps it.
struct PipelineSpecWrite {
    std::string pipeline_id;
    std::string name;
    std::string spec_json;
    std::optional<std::string> owner;
    std::optional<std::string> default_connection_id;
};
//! The write and its read-back in one write transaction.
Result<PipelineSpecRow> upsert_pipeline_spec(const KnowledgeBase& kb, const PipelineSpecWrite& spec);
//! True when a row was removed; nothing that names the pipeline goes with it.
Result<bool> delete_pipeline_spec(const KnowledgeBase& kb, std::string_view pipeline_id);
//! None clears; `updated_at` stays, so the spec keeps its place in the list.
Result<void> set_pipeline_run_target(const KnowledgeBase& kb, std::string_view pipeline_id,
                                     const std::optional<std::string>& run_target_id);

//! The write and its read-back in one write transaction; "run_targets row
//! missing after upsert" when the read-back finds none.
Result<RunTargetRow> upsert_run_target(const KnowledgeBase& kb, std::string_view run_target_id, std::string_view kind,
                                       std::string_view name, std::string_view config_json);
//! Newest update first; at most `limit` clamped to 1..500.
Result<std::vector<RunTargetRow>> list_run_targets(const KnowledgeBase& kb, std::int64_t limit);
//! True when a row was removed.
Result<bool> delete_run_target(const KnowledgeBase& kb, std::string_view run_target_id);

//! True when a row was removed; the rule's run reports stay.
Result<bool> delete_dq_rule(const KnowledgeBase& kb, std::string_view rule_id);

//! Stores the normalised template; the write and its read-back in one write
//! transaction.
Result<ScdTemplateRow> upsert_scd_template(const KnowledgeBase& kb, std::string_view template_id,
                                           std::string_view name, std::string_view template_json);
//! True when a row was removed.
Result<bool> delete_scd_template(const KnowledgeBase& kb, std::string_view template_id);

//! The pipeline's runs, newest `created_at` text first; `limit` as given.
Result<std::vector<PipelineRunRow>> list_pipeline_runs(const KnowledgeBase& kb, std::string_view pipeline_id,
                                                       std::int64_t limit);

//! The definitions a distribution manifest carries, read in one read
//! transaction so the five lists agree with each other.
struct DistributionManifestRows {
    std::vector<CatalogDatasetRow> datasets;          //!< 500 newest
    std::vector<PublishedAssetRow> published_assets;  //!< 500 newest
    std::vector<PipelineSpecRow> pipeline_specs;      //!< 500 newest
    std::vector<DqRuleRow> dq_rules;                  //!< 500 newest
    std::vector<ScdTemplateRow> scd_templates;        //!< 200 newest
};
Result<DistributionManifestRows> read_distribution_manifest_rows(const KnowledgeBase& kb);

//! Inserts the pipeline spec without an owner, or overwrites name, text and default
//! connection of the stored one: the stored owner stays.
Result<void> save_pipeline_spec_draft(const KnowledgeBase& kb, std::string_view pipeline_id, std::string_view name,
                                      std::string_view spec_json,
                                      const std::optional<std::string>& default_connection_id);

}  // namespace korvu
