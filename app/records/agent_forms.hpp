#pragma once
// Answers of the agent-run, release-gate, pipeline-spec validation and
// drafting commands, and the parts the agent run engine writes into them.
// Keys are snake_case; an absent value is written as null, never left out.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/memory/agents/rows.hpp"
#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"
#include "app/records/analytics_row_forms.hpp"
#include "app/records/llm_row_forms.hpp"

namespace korvu {

//! One step index of a run comparison; a side without a step at this index
//! has null tool and status.
struct AgentStepDiff {
    std::int64_t step_index = 0;
    std::optional<std::string> left_tool;
    std::optional<std::string> right_tool;
    std::optional<std::string> left_status;
    std::optional<std::string> right_status;
    std::vector<std::string> deltas;  //!< never empty: "No material deltas" when nothing differs

    static constexpr auto record_decl() {
        using records::field;
        using R = AgentStepDiff;
        return records::record<R>("AgentStepDiff", field("step_index", &R::step_index),
                                  field("left_tool", &R::left_tool), field("right_tool", &R::right_tool),
                                  field("left_status", &R::left_status), field("right_status", &R::right_status),
                                  field("deltas", &R::deltas));
    }
};

//! Answer of `compare_agent_runs`.
struct AgentRunComparison {
    std::string left_run_id;
    std::string right_run_id;
    std::string left_status;
    std::string right_status;
    std::vector<AgentStepDiff> step_diffs;  //!< ascending step index

    static constexpr auto record_decl() {
        using records::field;
        using R = AgentRunComparison;
        return records::record<R>("AgentRunComparison", field("left_run_id", &R::left_run_id),
                                  field("right_run_id", &R::right_run_id), field("left_status", &R::left_status),
                                  field("right_status", &R::right_status), field("step_diffs", &R::step_diffs));
    }
};

//! The outcome of one release gate.
struct GateCheck {
    std::string gate;      //!< the baseline field the gate reads
    std::string target;    //!< the threshold as shown, such as "<= 0.02"
    std::string observed;  //!< the baseline value, formatted per gate
    bool passed = false;

    static constexpr auto record_decl() {
        using records::field;
        using R = GateCheck;
        return records::record<R>("GateCheck", field("gate", &R::gate), field("target", &R::target),
                                  field("observed", &R::observed), field("passed", &R::passed));
    }
};

//! Answer of `evaluate_release_gates`.
struct AgentEvalReport {
    bool passed = false;
    std::vector<GateCheck> evaluations;
    Phase0KpiBaseline baseline;

    static constexpr auto record_decl() {
        using records::field;
        using R = AgentEvalReport;
        return records::record<R>("AgentEvalReport", field("passed", &R::passed),
                                  field("evaluations", &R::evaluations), field("baseline", &R::baseline));
    }
};

//! One change of one LLM setting made for a failed gate; values as text.
struct GateChange {
    std::string gate;
    std::string field;
    std::string previous_value;
    std::string next_value;
    std::string reason;
    bool applied = false;  //!< false in a dry run

    static constexpr auto record_decl() {
        using R = GateChange;
        return records::record<R>("GateChange", records::field("gate", &R::gate), records::field("field", &R::field),
                                  records::field("previous_value", &R::previous_value),
                                  records::field("next_value", &R::next_value), records::field("reason", &R::reason),
                                  records::field("applied", &R::applied));
    }
};

//! Answer of `enforce_release_gates`.
struct ReleaseGateEnforcement {
    bool dry_run = false;
    bool passed_before_enforcement = false;
    std::vector<GateChange> actions;
    AgentEvalReport gate_report;
    std::int64_t applied_at_ms = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = ReleaseGateEnforcement;
        return records::record<R>("ReleaseGateEnforcement", field("dry_run", &R::dry_run),
                                  field("passed_before_enforcement", &R::passed_before_enforcement),
                                  field("actions", &R::actions), field("gate_report", &R::gate_report),
                                  field("applied_at_ms", &R::applied_at_ms));
    }
};

enum class IssueSeverity { Error, Warning, Info };
constexpr std::array<records::Variant<IssueSeverity>, 3> variants_of(IssueSeverity) {
    return {{{IssueSeverity::Error, "error"}, {IssueSeverity::Warning, "warning"}, {IssueSeverity::Info, "info"}}};
}

//! One finding of checking a pipeline spec.
struct ValidationIssue {
    IssueSeverity severity = IssueSeverity::Error;
    std::string code;  //!< dotted machine code, such as "source_dataset_id.invalid"
    std::string message;
    std::optional<std::string> path;  //!< where in the document, such as "source_dataset_ids[2]"

    static constexpr auto record_decl() {
        using records::field;
        using R = ValidationIssue;
        return records::record<R>("ValidationIssue", field("severity", &R::severity), field("code", &R::code),
                                  field("message", &R::message), field("path", &R::path));
    }
};

//! Answer of `validate_pipeline_spec`.
struct SpecValidationReport {
    std::vector<ValidationIssue> issues;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<SpecValidationReport>("SpecValidationReport",
                                                     field("issues", &SpecValidationReport::issues));
    }
};

//! Answer of the natural-language drafting commands: the drafted document's
//! JSON text (as text) and the messages of the drafting step, written as a
//! two-element array.
using NlDraft = std::pair<std::string, std::vector<std::string>>;

//! One step artifact inside a run's detail.
struct AgentStepArtifactView {
    std::int64_t attempt_index = 0;
    std::string phase;
    std::string payload_json;
    std::string created_at;

    static constexpr auto record_decl() {
        using records::field;
        using R = AgentStepArtifactView;
        return records::record<R>("AgentStepArtifactView", field("attempt_index", &R::attempt_index),
                                  field("phase", &R::phase), field("payload_json", &R::payload_json),
                                  field("created_at", &R::created_at));
    }
};

//! One step inside a run's detail, with its artifacts.
struct AgentStepView {
    std::int64_t step_index = 0;
    std::string title;
    std::string tool_name;
    std::string input_json;
    std::optional<std::string> output_json;
    std::string status;
    bool approval_required = false;
    bool approved = false;
    std::int64_t retry_count = 0;
    std::optional<std::string> error_message;
    std::vector<AgentStepArtifactView> artifacts;
    std::string created_at;
    std::string updated_at;

    static constexpr auto record_decl() {
        using records::field;
        using R = AgentStepView;
        return records::record<R>(
            "AgentStepView", field("step_index", &R::step_index), field("title", &R::title),
            field("tool_name", &R::tool_name), field("input_json", &R::input_json),
            field("output_json", &R::output_json), field("status", &R::status),
            field("approval_required", &R::approval_required), field("approved", &R::approved),
            field("retry_count", &R::retry_count), field("error_message", &R::error_message),
            field("artifacts", &R::artifacts), field("created_at", &R::created_at), field("updated_at", &R::updated_at));
    }
};

struct AgentEventView {
    std::optional<std::int64_t> step_index;
    std::string event_type;
    std::string payload_json;
    std::string created_at;

    static constexpr auto record_decl() {
        using records::field;
        using R = AgentEventView;
        return records::record<R>("AgentEventView", field("step_index", &R::step_index),
                                  field("event_type", &R::event_type), field("payload_json", &R::payload_json),
                                  field("created_at", &R::created_at));
    }
};

//! A run with its steps (each holding its artifacts) and events: the answer
//! of the agent-run commands.
struct AgentRunView {
    std::string run_id;
    std::string goal;
    std::string schema_signature;
    std::string lane;
    std::string status;
    bool require_human_approval = false;
    std::optional<std::string> last_error;
    std::optional<std::string> context_bundle_hash;
    std::string created_at;
    std::string updated_at;
    std::vector<AgentStepView> steps;
    std::vector<AgentEventView> events;

    static constexpr auto record_decl() {
        using records::field;
        using R = AgentRunView;
        return records::record<R>(
            "AgentRunView", field("run_id", &R::run_id), field("goal", &R::goal),
            field("schema_signature", &R::schema_signature), field("lane", &R::lane), field("status", &R::status),
            field("require_human_approval", &R::require_human_approval), field("last_error", &R::last_error),
            field("context_bundle_hash", &R::context_bundle_hash), field("created_at", &R::created_at),
            field("updated_at", &R::updated_at), field("steps", &R::steps), field("events", &R::events));
    }
};

//! The run view from the stored rows: steps in the order given, each with the
//! artifacts of its step index in the order given; flags stored as integers
//! become booleans (exactly 1 is true; any other stored value is false).
AgentRunView agent_run_view(const AgentRunRow& run, const std::vector<AgentStepRow>& steps,
                            const std::vector<AgentEventRow>& events,
                            const std::vector<AgentStepArtifactRow>& artifacts);

}  // namespace korvu

namespace korvu::records {

//! A checkpoint as the page sees it: the stored row without its snapshot.
template <>
struct RowForm<::korvu::AgentCheckpointRow> {
    static constexpr std::string_view name = "AgentCheckpoint";
    static constexpr KeyCase keys = KeyCase::Snake;
    static constexpr std::array<KeyOverride, 1> overrides{{{"snapshot_json", ""}}};
};

inline std::string serialize_agent_checkpoint(const AgentCheckpointRow& row) { return to_text(row); }
inline std::string serialize_agent_run_row(const AgentRunView& view) { return to_text(view); }
inline std::string serialize_agent_run_diff(const AgentStepDiff& diff) { return to_text(diff); }
inline std::string serialize_agent_eval_report(const AgentEvalReport& report) { return to_text(report); }
inline std::string serialize_gate_change(const GateChange& change) { return to_text(change); }
inline std::string serialize_gate_check(const GateCheck& check) { return to_text(check); }
inline std::string serialize_validation_issue(const ValidationIssue& issue) { return to_text(issue); }

}  // namespace korvu::records
