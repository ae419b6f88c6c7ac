#pragma once
// Question runs of a workspace and the chart specifications attached to them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/record.hpp"

namespace korvu {

enum class QuestionRunStatus { Planning, Ready, Running, Complete, Failed, Blocked };

constexpr std::array<records::Variant<QuestionRunStatus>, 6> variants_of(QuestionRunStatus) {
    using S = QuestionRunStatus;
    return {{{S::Planning, "planning"},
             {S::Ready, "ready"},
             {S::Running, "running"},
             {S::Complete, "complete"},
             {S::Failed, "failed"},
             {S::Blocked, "blocked"}}};
}

//! "planning", "ready", "running", "complete", "failed", "blocked".
std::string_view question_run_status_text(QuestionRunStatus status);
//! Exact, case-sensitive; every text outside the list reads as Failed.
QuestionRunStatus parse_question_run_status(std::string_view text);

enum class InsightGeneratedBy { Agent, User, Recommender };

constexpr std::array<records::Variant<InsightGeneratedBy>, 3> variants_of(InsightGeneratedBy) {
    using G = InsightGeneratedBy;
    return {{{G::Agent, "agent"}, {G::User, "user"}, {G::Recommender, "recommender"}}};
}

//! "agent", "user", "recommender".
std::string_view insight_generated_by_text(InsightGeneratedBy by);
//! "agent" and "user" exactly; every other text reads as Recommender.
InsightGeneratedBy parse_insight_generated_by(std::string_view text);

//! A row of `question_runs`. Its JSON form: keys in column order, absent
//! values as null, the status as its text.
struct QuestionRunRow {
    std::string question_run_id;
    std::string workspace_id;
    std::optional<std::string> agent_run_id;
    std::string question;
    std::optional<std::string> sql_text;
    std::optional<std::string> evidence_pack_snapshot_id;
    std::optional<std::int64_t> estimated_bytes;
    std::optional<std::int64_t> bytes_scanned;
    QuestionRunStatus status = QuestionRunStatus::Planning;
    std::optional<std::string> error;
    std::int64_t started_at_ms = 0;
    std::optional<std::int64_t> finished_at_ms;

    bool operator==(const QuestionRunRow&) const = default;

    static constexpr auto record_decl() {
        using records::field;
        using R = QuestionRunRow;
        return records::record<R>(
            "QuestionRunRow", field("question_run_id", &R::question_run_id), field("workspace_id", &R::workspace_id),
            field("agent_run_id", &R::agent_run_id), field("question", &R::question), field("sql_text", &R::sql_text),
            field("evidence_pack_snapshot_id", &R::evidence_pack_snapshot_id),
            field("estimated_bytes", &R::estimated_bytes), field("bytes_scanned", &R::bytes_scanned),
            field("status", &R::status), field("error", &R::error), field("started_at_ms", &R::started_at_ms),
            field("finished_at_ms", &R::finished_at_ms));
    }
};

//! A row of `insight_specs`. Its JSON form: keys in column order, an absent
//! chart kind as null, the chart option as the JSON text it is stored as.
struct InsightSpecRow {
    std::string insight_spec_id;
    std::string question_run_id;
    std::string workspace_id;
    std::optional<std::string> chart_kind;
    std::string echarts_option_json;
    InsightGeneratedBy generated_by = InsightGeneratedBy::Recommender;
    std::int64_t created_at_ms = 0;

    bool operator==(const InsightSpecRow&) const = default;

    static constexpr auto record_decl() {
        using records::field;
        using R = InsightSpecRow;
        return records::record<R>("InsightSpecRow", field("insight_spec_id", &R::insight_spec_id),
                                  field("question_run_id", &R::question_run_id), field("workspace_id", &R::workspace_id),
                                  field("chart_kind", &R::chart_kind),
                                  field("echarts_option_json", &R::echarts_option_json),
                                  field("generated_by", &R::generated_by), field("created_at_ms", &R::created_at_ms));
    }
};

}  // namespace korvu
