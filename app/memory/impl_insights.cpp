// Question runs and insight specs: their vocabularies, row readers and JSON
// forms.
#include "app/memory/store_insights.hpp"

namespace korvu {

namespace {
// The position of each text is the numeric value of its enumerator, because the conversions below
// cast between index and enum. A new status needs its text at the matching place, or rows would be
// written and read under the wrong status.
constexpr std::string_view kStatusTexts[] = {"planning", "ready", "running", "complete", "failed", "blocked"};
constexpr std::string_view kGeneratedByTexts[] = {"agent", "user", "recommender"};

// Only an absent value becomes null: a stored 0 or an empty string is still written as itself.
template <class T>
Json nullable(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}
}  // namespace

std::string_view question_run_status_text(QuestionRunStatus status) { return kStatusTexts[static_cast<int>(status)]; }

// Walks the same table backwards from text to index, so "running" at index 2 gives the enumerator
// with value 2. The match is exact and case-sensitive, and unknown text reads as Failed instead of
// raising an error.
QuestionRunStatus parse_question_run_status(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kStatusTexts); ++i)
        if (text == kStatusTexts[i]) return static_cast<QuestionRunStatus>(i);
    return QuestionRunStatus::Failed;
}

std::string_view insight_generated_by_text(InsightGeneratedBy by) { return kGeneratedByTexts[static_cast<int>(by)]; }

// Text other than "agent" and "user" falls through to Recommender, so an unknown value never makes
// a row unreadable.
InsightGeneratedBy parse_insight_generated_by(std::string_view text) {
    if (text == "agent") return InsightGeneratedBy::Agent;
    if (text == "user") return InsightGeneratedBy::User;
    return InsightGeneratedBy::Recommender;
}

// Each key is present whatever the run's state; a value not yet known, such as the finish time of
// a run still going, shows as null.
Json QuestionRun::to_json() const {
    Json out = Json::object();
    out["question_run_id"] = question_run_id;
    out["workspace_id"] = workspace_id;
    out["agent_run_id"] = nullable(agent_run_id);
    out["question"] = question;
    out["sql_text"] = nullable(sql_text);
    out["evidence_pack_snapshot_id"] = nullable(evidence_pack_snapshot_id);
    out["estimated_bytes"] = nullable(estimated_bytes);
    out["bytes_scanned"] = nullable(bytes_scanned);
    out["status"] = std::string(question_run_status_text(status));
    out["error"] = nullable(error);
    out["started_at_ms"] = started_at_ms;
    out["finished_at_ms"] = nullable(finished_at_ms);
    return out;
}

Json InsightSpec::to_json() const {
    Json out = Json::object();
    out["insight_spec_id"] = insight_spec_id;
    out["question_run_id"] = question_run_id;
    out["workspace_id"] = workspace_id;
    out["chart_kind"] = nullable(chart_kind);
    out["echarts_option_json"] = echarts_option_json;
    out["generated_by"] = std::string(insight_generated_by_text(generated_by));
    out["created_at_ms"] = created_at_ms;
    return out;
}

// Reads by position, not by name: a query that uses this mapper must select these twelve columns
// in exactly this order. The first column that cannot be read ends the mapping with its error.
Result<QuestionRun> map_question_run_row(const sqlite::Row& row) {
    QuestionRun out;
    std::string status;
    KORVU_TRY_VOID(row.read_at(0, out.question_run_id));
    KORVU_TRY_VOID(row.read_at(1, out.workspace_id));
    KORVU_TRY_VOID(row.read_at(2, out.agent_run_id));
    KORVU_TRY_VOID(row.read_at(3, out.question));
    KORVU_TRY_VOID(row.read_at(4, out.sql_text));
    KORVU_TRY_VOID(row.read_at(5, out.evidence_pack_snapshot_id));
    KORVU_TRY_VOID(row.read_at(6, out.estimated_bytes));
    KORVU_TRY_VOID(row.read_at(7, out.bytes_scanned));
    // The status goes through a local text, since the column holds a word and the field an enum.
    KORVU_TRY_VOID(row.read_at(8, status));
    KORVU_TRY_VOID(row.read_at(9, out.error));
    KORVU_TRY_VOID(row.read_at(10, out.started_at_ms));
    KORVU_TRY_VOID(row.read_at(11, out.finished_at_ms));
    out.status = parse_question_run_status(status);
    return out;
}

// Expects seven columns in this order, under the same positional rule as the question run mapper.
Result<InsightSpec> map_insight_spec_row(const sqlite::Row& row) {
    InsightSpec out;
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
