#pragma once
// Requests of the agent-run commands: creating and advancing runs, steering
// their steps, checkpoints and comparisons. Each command's request has its
// own record, so a message names the record of the command that was called.
#include <cstdint>
#include <optional>
#include <string>

#include "app/records/record.hpp"

namespace korvu {

//! Argument `request` of `create_agent_run`.
struct AgentCreateRequest {
    std::string goal;
    std::string schema_json;
    std::optional<bool> require_human_approval;
    static constexpr auto record_decl() {
        using records::field;
        using R = AgentCreateRequest;
        return records::record<R>("AgentCreateRequest", field("goal", &R::goal), field("schema_json", &R::schema_json),
                                  field("require_human_approval", &R::require_human_approval));
    }
};

//! Argument `request` of `execute_agent_next_step`.
struct AgentExecuteNextRequest {
    std::string run_id;
    std::string schema_json;
    static constexpr auto record_decl() {
        using records::field;
        using R = AgentExecuteNextRequest;
        return records::record<R>("AgentExecuteNextRequest", field("run_id", &R::run_id),
                                  field("schema_json", &R::schema_json));
    }
};

//! Argument `request` of `retry_agent_step`.
struct AgentRetryStepRequest {
    std::string run_id;
    std::int64_t step_index = 0;
    static constexpr auto record_decl() {
        using records::field;
        using R = AgentRetryStepRequest;
        return records::record<R>("AgentRetryStepRequest", field("run_id", &R::run_id),
                                  field("step_index", &R::step_index));
    }
};

//! Argument `request` of `replay_agent_from_step`: the same keys as a retry,
//! under its own name so that its messages name this command's record.
struct AgentReplayFromStepRequest {
    std::string run_id;
    std::int64_t step_index = 0;
    static constexpr auto record_decl() {
        using records::field;
        using R = AgentReplayFromStepRequest;
        return records::record<R>("AgentReplayFromStepRequest", field("run_id", &R::run_id),
                                  field("step_index", &R::step_index));
    }
};

//! Argument `request` of `approve_agent_step`.
struct AgentStepApprovalRequest {
    std::string run_id;
    std::int64_t step_index = 0;
    bool approved = false;
    static constexpr auto record_decl() {
        using records::field;
        using R = AgentStepApprovalRequest;
        return records::record<R>("AgentStepApprovalRequest", field("run_id", &R::run_id),
                                  field("step_index", &R::step_index), field("approved", &R::approved));
    }
};

//! Argument `request` of `rewind_agent_to_checkpoint`.
struct AgentRewindCheckpointRequest {
    std::string run_id;
    std::int64_t checkpoint_id = 0;
    static constexpr auto record_decl() {
        using records::field;
        using R = AgentRewindCheckpointRequest;
        return records::record<R>("AgentRewindCheckpointRequest", field("run_id", &R::run_id),
                                  field("checkpoint_id", &R::checkpoint_id));
    }
};

//! Argument `request` of `edit_agent_step_plan`.
struct AgentEditStepPlanRequest {
    std::string run_id;
    std::int64_t step_index = 0;
    std::optional<std::string> title;
    std::optional<std::string> input_json;
    std::optional<bool> reset_from_step;
    static constexpr auto record_decl() {
        using records::field;
        using R = AgentEditStepPlanRequest;
        return records::record<R>("AgentEditStepPlanRequest", field("run_id", &R::run_id),
                                  field("step_index", &R::step_index), field("title", &R::title),
                                  field("input_json", &R::input_json), field("reset_from_step", &R::reset_from_step));
    }
};

//! Argument `request` of `create_agent_checkpoint`.
struct AgentCreateCheckpointRequest {
    std::string run_id;
    std::string name;
    std::optional<std::int64_t> step_index;
    std::optional<std::string> note;
    static constexpr auto record_decl() {
        using records::field;
        using R = AgentCreateCheckpointRequest;
        return records::record<R>("AgentCreateCheckpointRequest", field("run_id", &R::run_id), field("name", &R::name),
                                  field("step_index", &R::step_index), field("note", &R::note));
    }
};

//! Argument `request` of `compare_agent_runs`.
struct AgentRunDiffRequest {
    std::string left_run_id;
    std::string right_run_id;
    static constexpr auto record_decl() {
        using records::field;
        using R = AgentRunDiffRequest;
        return records::record<R>("AgentRunDiffRequest", field("left_run_id", &R::left_run_id),
                                  field("right_run_id", &R::right_run_id));
    }
};

//! Argument `request` of `assemble_context_bundle_cmd`; only the schema is
//! required, also in the positional form.
struct AssembleContextBundleRequest {
    std::string schema_json;
    std::optional<std::string> goal;
    std::optional<std::string> rag_query;
    std::optional<std::uint64_t> rag_top_k;
    static constexpr auto record_decl() {
        using records::field;
        using R = AssembleContextBundleRequest;
        return records::record<R>("AssembleContextBundleRequest", field("schema_json", &R::schema_json),
                                  field("goal", &R::goal).defaulted(),
                                  field("rag_query", &R::rag_query).defaulted(),
                                  field("rag_top_k", &R::rag_top_k).defaulted());
    }
};

//! Argument `request` of `record_phase0_benchmark`: a run counts as a
//! success unless it says otherwise.
struct Phase0BenchmarkRequest {
    std::string suite;
    std::string scenario;
    std::string metric_name;
    double metric_value = 0;
    std::string metric_unit;
    bool success = true;
    static constexpr auto record_decl() {
        using records::field;
        using R = Phase0BenchmarkRequest;
        return records::record<R>("Phase0BenchmarkRequest", field("suite", &R::suite), field("scenario", &R::scenario),
                                  field("metric_name", &R::metric_name), field("metric_value", &R::metric_value),
                                  field("metric_unit", &R::metric_unit), field("success", &R::success).defaulted());
    }
};

}  // namespace korvu
