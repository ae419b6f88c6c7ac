#pragma once
// Readers of question runs and insight specs shared by the commands that
// record, finalize and list them.
#include "app/memory/catalog/rows.hpp"
#include "app/memory/sqlite/row.hpp"
#include "app/util/result.hpp"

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
