#pragma once
// The definitions the pipeline layer works from: pipeline specs, data-quality
// rules, run targets, SCD templates, and the list of recent runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "app/memory/semantic/rows.hpp"
#include "app/util/result.hpp"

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

}  // namespace korvu
