#pragma once
// Question runs of a workspace and the chart specifications attached to them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/util/json.hpp"

namespace korvu {

enum class QuestionRunStatus { Planning, Ready, Running, Complete, Failed, Blocked };

//! "planning", "ready", "running", "complete", "failed", "blocked".
std::string_view question_run_status_text(QuestionRunStatus status);
//! Exact, case-sensitive; every text outside the list reads as Failed.
QuestionRunStatus parse_question_run_status(std::string_view text);

enum class InsightGeneratedBy { Agent, User, Recommender };

//! "agent", "user", "recommender".
std::string_view insight_generated_by_text(InsightGeneratedBy by);
//! "agent" and "user" exactly; every other text reads as Recommender.
InsightGeneratedBy parse_insight_generated_by(std::string_view text);

//! A row of `question_runs`.
struct QuestionRun {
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

    //! Keys in column order, absent values as null, the status as its text.
    Json to_json() const;
    bool operator==(const QuestionRun&) const = default;
};

//! A row of `insight_specs`.
struct InsightSpec {
    std::string insight_spec_id;
    std::string question_run_id;
    std::string workspace_id;
    std::optional<std::string> chart_kind;
    std::string echarts_option_json;
    InsightGeneratedBy generated_by = InsightGeneratedBy::Recommender;
    std::int64_t created_at_ms = 0;

    //! Keys in column order, an absent chart kind as null.
    Json to_json() const;
    bool operator==(const InsightSpec&) const = default;
};

}  // namespace korvu
