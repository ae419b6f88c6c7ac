// Question runs and insight specs: their vocabularies and row readers.
#include "app/memory/catalog/insights.hpp"

namespace korvu {

std::string_view question_run_status_text(QuestionRunStatus status) { return records::variant_name(status); }

QuestionRunStatus parse_question_run_status(std::string_view text) {
    for (const auto& v : variants_of(QuestionRunStatus{}))
        if (text == v.name) return v.value;
    return QuestionRunStatus::Failed;
}

std::string_view insight_generated_by_text(InsightGeneratedBy by) { return records::variant_name(by); }

InsightGeneratedBy parse_insight_generated_by(std::string_view text) {
    if (text == "agent") return InsightGeneratedBy::Agent;
    if (text == "user") return InsightGeneratedBy::User;
    return InsightGeneratedBy::Recommender;
}

Result<QuestionRunRow> map_question_run_row(const sqlite::Row& row) {
    QuestionRunRow out;
    std::string status;
    KORVU_TRY_VOID(row.read_at(0, out.question_run_id));
    KORVU_TRY_VOID(row.read_at(1, out.workspace_id));
    KORVU_TRY_VOID(row.read_at(2, out.agent_run_id));
    KORVU_TRY_VOID(row.read_at(3, out.question));
    KORVU_TRY_VOID(row.read_at(4, out.sql_text));
    KORVU_TRY_VOID(row.read_at(5, out.evidence_pack_snapshot_id));
    KORVU_TRY_VOID(row.read_at(6, out.estimated_bytes));
    KORVU_TRY_VOID(row.read_at(7, out.bytes_scanned));
    KORVU_TRY_VOID(row.read_at(8, status));
    KORVU_TRY_VOID(row.read_at(9, out.error));
    KORVU_TRY_VOID(row.read_at(10, out.started_at_ms));
    KORVU_TRY_VOID(row.read_at(11, out.finished_at_ms));
    out.status = parse_question_run_status(status);
    return out;
}

Result<InsightSpecRow> map_insight_spec_row(const sqlite::Row& row) {
    InsightSpecRow out;
    std::string generated_by;
    KORVU_TRY_VOID(row.read_at(0, out.insight_spec_id));
    KORVU_TRY_VOID(row.read_at(1, out.question_run_id));
    KORVU_TRY_VOID(row.read_at(2, out.workspace_id));
    KORVU_TRY_VOID(row.read_at(3, out.chart_kind));
    KORVU_TRY_VOID(row.read_at(4, out.echarts_option_json));
    KORVU_TRY_VOID(row.read_at(5, generated_by));
    KORVU_TRY_VOID(row.read_at(6, out.created_at_ms));
    out.generated_by = parse_insight_generated_by(generated_by);
    return out;
}

}  // namespace korvu
