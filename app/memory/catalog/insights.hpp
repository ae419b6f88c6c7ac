#pragma once
// Readers of question runs and insight specs shared by the commands that
// record, finalize and list them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/catalog/rows.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/sqlite/row.hpp"
#include "common/result.hpp"

namespace korvu {

//! The twelve columns by position: question_run_id, workspace_id,
//! agent_run_id, question, sql_text, evidence_pack_snapshot_id,
//! estimated_bytes, bytes_scanned, status, error, started_at_ms,
//! finished_at_ms. A value of the wrong type fails; no partial record.
Result<QuestionRunRow> map_question_run_row(const sqlite::Row& row);

//! The seven columns by position: insight_spec_id, question_run_id,
//! workspace_id, chart_kind, echarts_option_json, generated_by, created_at_ms.
Result<InsightSpecRow> map_insight_spec_row(const sqlite::Row& row);

}  // namespace korvu

namespace korvu {

//! Inserts a run as given (identifier, start time and status chosen by the
//! caller); the unset bytes scanned, error and finish time go in as NULL.
Result<void> record_question_run(const KnowledgeBase& kb, const QuestionRunRow& run);
//! Sets the status and finish time of the run; absent bytes or error keep the
//! stored ones. An unknown identifier changes nothing and is no error.
Result<void> finalize_question_run(const KnowledgeBase& kb, std::string_view question_run_id, QuestionRunStatus status,
                                   std::optional<std::int64_t> bytes_scanned, const std::optional<std::string>& error,
                                   std::int64_t finished_at_ms);
//! The workspace's runs, newest start first, at most `limit`.
Result<std::vector<QuestionRunRow>> list_question_runs(const KnowledgeBase& kb, std::string_view workspace_id,
                                                       std::int64_t limit);
Result<std::optional<QuestionRunRow>> get_question_run(const KnowledgeBase& kb, std::string_view question_run_id);

//! Inserts the spec as given; its chart option is stored as the text received.
Result<void> attach_insight_spec(const KnowledgeBase& kb, const InsightSpecRow& spec);
Result<std::optional<InsightSpecRow>> get_insight_spec(const KnowledgeBase& kb, std::string_view insight_spec_id);
//! Every spec of the run, newest first.
Result<std::vector<InsightSpecRow>> list_insight_specs_for_question_run(const KnowledgeBase& kb,
                                                                        std::string_view question_run_id);

}  // namespace korvu
