#pragma once
// The records that travel around LLM work: the settings, chat messages, the
// planner's decomposition plans, planned tool calls, semantic-model proposals
// and the budget status. One declaration each gives the reader (object and
// positional forms) and the writer; keys are snake_case and every key is
// written, absent values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/json_writer.hpp"
#include "app/records/record.hpp"

namespace korvu {

//! One turn of a conversation sent to a model.
struct ChatMessage {
    std::string role;  //!< free text; "assistant" and "ai" are the model's turns
    std::string content;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<ChatMessage>("ChatMessage", field("role", &ChatMessage::role),
                                            field("content", &ChatMessage::content));
    }
    bool operator==(const ChatMessage&) const = default;
};

//! Argument `case` of `upsert_eval_case`: all six texts required, though
//! `created_at` is not stored (the table keeps its first creation time).
struct EvalCaseInput {
    std::string case_id;
    std::string question;
    std::string schema_signature;
    std::string expected_sql;
    std::string category;
    std::string created_at;

    static constexpr auto record_decl() {
        using records::field;
        using R = EvalCaseInput;
        return records::record<R>("NlSqlEvalCase", field("case_id", &R::case_id), field("question", &R::question),
                                  field("schema_signature", &R::schema_signature),
                                  field("expected_sql", &R::expected_sql), field("category", &R::category),
                                  field("created_at", &R::created_at));
    }
};

//! The SQL critic's judgement of one answer.
struct CriticVerdict {
    std::string verdict;  //!< free text; the critic is asked for "pass" or "revise"
    std::vector<std::string> reasons;
    std::optional<std::string> repair_hint;

    static constexpr auto record_decl() {
        using records::field;
        using R = CriticVerdict;
        return records::record<R>("CriticVerdict", field("verdict", &R::verdict),
                                  field("reasons", &R::reasons).defaulted(),
                                  field("repair_hint", &R::repair_hint).defaulted());
    }
    //! The lowered verdict is exactly "ok", "approve" or "pass".
    bool is_pass() const;
    bool operator==(const CriticVerdict&) const = default;
};

//! The verdict from a critic answer: a bare JSON object, or the content of the
//! first ``` fence (an opening "json" word dropped). Nothing else may follow it;
//! an answer that does not read gives no verdict, since the critic's own words
//! are never shown.
std::optional<CriticVerdict> extract_json_object(std::string_view answer);

//! Where a question goes: a lane ("conversational", "sql_bi", "forecast",
//! "ml_experimental", "timeseries_stats") and why; the answer of
//! `plan_analysis_execution`. The last three fields are the Director plan's;
//! the classifier leaves them empty.
struct AnalysisRoute {
    std::string lane;
    std::string primary_reason;
    std::vector<std::string> reasons;
    std::uint64_t recommended_horizon = 12;  //!< 1 to 52
    bool should_decompose = false;
    std::vector<Json> planned_tools;  //!< in the PlannedToolCall form the Director's reader gave them
    std::vector<std::string> subagent_goals;
    std::string director_reasoning;

    static constexpr auto record_decl() {
        using records::field;
        using R = AnalysisRoute;
        return records::record<R>("AnalysisExecutionPlan", field("lane", &R::lane),
                                  field("primary_reason", &R::primary_reason), field("reasons", &R::reasons),
                                  field("recommended_horizon", &R::recommended_horizon),
                                  field("should_decompose", &R::should_decompose),
                                  field("planned_tools", &R::planned_tools),
                                  field("subagent_goals", &R::subagent_goals),
                                  field("director_reasoning", &R::director_reasoning));
    }
    Json to_json() const { return records::encode(*this); }
};

//! The LLM settings: provider, model, key, and the budget, cache and
//! context-reuse settings every call runs under. The initial values are the
//! built-in configuration used when no valid settings file exists.
struct LlmConfig {
    std::string provider = "ollama";
    std::string base_url = "http://127.0.0.1:11434";
    std::string model = "llama3";
    std::string api_key;  //!< a secret: kept in the credential store, never in the file
    std::optional<std::string> planner_model;
    double daily_budget_usd = 10.0;
    double budget_alert_threshold = 0.8;
    std::uint32_t per_query_max_tokens = 16000;
    std::uint32_t per_session_max_calls = 100;
    bool enforce_budget_hard_limit = false;
    bool enable_prompt_cache = true;
    std::uint32_t prompt_cache_ttl_seconds = 300;
    bool enable_context_reuse = true;
    std::uint32_t context_reuse_ttl_seconds = 1800;
    std::uint32_t context_reuse_max_messages = 12;
    //! Off: every call goes to `model`. On: the router picks a tier's model
    //! per call and falls back to the others.
    bool enable_model_routing = false;

    static constexpr auto record_decl() {
        using records::field;
        using C = LlmConfig;
        return records::record<C>(
            "LlmConfig", field("provider", &C::provider), field("base_url", &C::base_url), field("model", &C::model),
            field("api_key", &C::api_key), field("planner_model", &C::planner_model).defaulted(),
            field("daily_budget_usd", &C::daily_budget_usd).defaulted(),
            field("budget_alert_threshold", &C::budget_alert_threshold).defaulted(),
            field("per_query_max_tokens", &C::per_query_max_tokens).defaulted(),
            field("per_session_max_calls", &C::per_session_max_calls).defaulted(),
            field("enforce_budget_hard_limit", &C::enforce_budget_hard_limit).defaulted(),
            field("enable_prompt_cache", &C::enable_prompt_cache).defaulted(),
            field("prompt_cache_ttl_seconds", &C::prompt_cache_ttl_seconds).defaulted(),
            field("enable_context_reuse", &C::enable_context_reuse).defaulted(),
            field("context_reuse_ttl_seconds", &C::context_reuse_ttl_seconds).defaulted(),
            field("context_reuse_max_messages", &C::context_reuse_max_messages).defaulted(),
            field("enable_model_routing", &C::enable_model_routing).defaulted())
            .hides_secrets();
    }
    bool operator==(const LlmConfig&) const = default;
};

//! One tool step proposed by a model.
struct PlannedToolCall {
    std::string tool;
    std::string rationale;
    Json input_overrides;  //!< any JSON value; null when the model gave none

    static constexpr auto record_decl() {
        using records::field;
        using R = PlannedToolCall;
        return records::record<R>("PlannedToolCall", field("tool", &R::tool), field("rationale", &R::rationale),
                                  field("input_overrides", &R::input_overrides).defaulted());
    }
};

//! The orchestrator's answer after a step: whether to re-plan, why, and the
//! tools to insert. Null is no way to give no steps: leave the key out.
struct ReplanDecision {
    bool replan = false;
    std::string reasoning;
    std::vector<PlannedToolCall> inject_steps;

    static constexpr auto record_decl() {
        using records::field;
        using R = ReplanDecision;
        return records::record<R>("ReplanDecision", field("replan", &R::replan), field("reasoning", &R::reasoning),
                                  field("inject_steps", &R::inject_steps).defaulted());
    }
};

struct DecompositionStep {
    std::uint32_t id = 0;
    std::string title;
    std::string intent;
    std::string query_hint;

    static constexpr auto record_decl() {
        using records::field;
        using R = DecompositionStep;
        return records::record<R>("DecompositionStep", field("id", &R::id), field("title", &R::title),
                                  field("intent", &R::intent), field("query_hint", &R::query_hint));
    }
    bool operator==(const DecompositionStep&) const = default;
};

//! The analytical planner's plan: each step is answered by one query.
struct DecompositionPlan {
    std::vector<std::string> assumptions;
    std::vector<DecompositionStep> steps;
    std::string merge_strategy;

    static constexpr auto record_decl() {
        using records::field;
        using R = DecompositionPlan;
        return records::record<R>("DecompositionPlan", field("assumptions", &R::assumptions).defaulted(),
                                  field("steps", &R::steps).defaulted(),
                                  field("merge_strategy", &R::merge_strategy).defaulted());
    }
    bool operator==(const DecompositionPlan&) const = default;
};

struct DecompositionStepResult {
    std::uint32_t id = 0;
    std::string title;
    std::string status;
    std::uint32_t retries = 0;
    std::string query_hint;
    std::optional<std::string> query;
    std::optional<std::uint64_t> row_count;
    std::optional<std::string> error;

    static constexpr auto record_decl() {
        using records::field;
        using R = DecompositionStepResult;
        return records::record<R>("DecompositionStepResult", field("id", &R::id), field("title", &R::title),
                                  field("status", &R::status), field("retries", &R::retries),
                                  field("query_hint", &R::query_hint), field("query", &R::query),
                                  field("row_count", &R::row_count), field("error", &R::error));
    }
};

struct DecomposedAnalysisResult {
    DecompositionPlan plan;
    std::string plan_json;  //!< the same plan in the pretty form
    std::vector<DecompositionStepResult> steps;

    static constexpr auto record_decl() {
        using records::field;
        using R = DecomposedAnalysisResult;
        return records::record<R>("DecomposedAnalysisResult", field("plan", &R::plan),
                                  field("plan_json", &R::plan_json), field("steps", &R::steps));
    }
};

struct SemanticModelEntity {
    std::string name;
    std::string table;
    std::string grain;
    std::vector<std::string> candidate_measures;
    std::vector<std::string> candidate_dimensions;

    static constexpr auto record_decl() {
        using records::field;
        using R = SemanticModelEntity;
        return records::record<R>("SemanticModelEntity", field("name", &R::name), field("table", &R::table),
                                  field("grain", &R::grain),
                                  field("candidate_measures", &R::candidate_measures).defaulted(),
                                  field("candidate_dimensions", &R::candidate_dimensions).defaulted());
    }
};

struct SemanticRelationship {
    std::string from_entity;
    std::string to_entity;
    std::vector<std::string> join_keys;
    double confidence = 0.0;

    static constexpr auto record_decl() {
        using records::field;
        using R = SemanticRelationship;
        return records::record<R>("SemanticRelationship", field("from_entity", &R::from_entity),
                                  field("to_entity", &R::to_entity), field("join_keys", &R::join_keys).defaulted(),
                                  field("confidence", &R::confidence));
    }
};

struct SemanticModelPayload {
    std::vector<SemanticModelEntity> entities;
    std::vector<SemanticRelationship> relationships;
    std::string notes;

    static constexpr auto record_decl() {
        using records::field;
        using R = SemanticModelPayload;
        return records::record<R>("SemanticModelPayload", field("entities", &R::entities).defaulted(),
                                  field("relationships", &R::relationships).defaulted(),
                                  field("notes", &R::notes).defaulted());
    }
};

struct ProposedTransform {
    Json node;  //!< a pipeline node
    std::string rationale;
    std::string confidence;  //!< a word such as "high", unlike a relationship's number

    static constexpr auto record_decl() {
        using records::field;
        using R = ProposedTransform;
        return records::record<R>("ProposedTransform", field("node", &R::node), field("rationale", &R::rationale),
                                  field("confidence", &R::confidence));
    }
};

//! Answer of `get_llm_budget_status`: the settings as the guard applies them,
//! today's spend and the session's calls.
struct LlmBudgetStatus {
    double daily_budget_usd = 0.0;
    double budget_alert_threshold = 0.0;
    std::uint32_t per_query_max_tokens = 0;
    std::uint32_t per_session_max_calls = 0;
    bool enforce_budget_hard_limit = false;
    double today_estimated_cost_usd = 0.0;
    std::int64_t today_calls = 0;
    std::uint32_t session_calls = 0;
    bool daily_alert_triggered = false;
    bool session_alert_triggered = false;
    bool hard_limit_reached = false;

    static constexpr auto record_decl() {
        using records::field;
        using R = LlmBudgetStatus;
        return records::record<R>(
            "LlmBudgetStatus", field("daily_budget_usd", &R::daily_budget_usd),
            field("budget_alert_threshold", &R::budget_alert_threshold),
            field("per_query_max_tokens", &R::per_query_max_tokens),
            field("per_session_max_calls", &R::per_session_max_calls),
            field("enforce_budget_hard_limit", &R::enforce_budget_hard_limit),
            field("today_estimated_cost_usd", &R::today_estimated_cost_usd), field("today_calls", &R::today_calls),
            field("session_calls", &R::session_calls), field("daily_alert_triggered", &R::daily_alert_triggered),
            field("session_alert_triggered", &R::session_alert_triggered),
            field("hard_limit_reached", &R::hard_limit_reached));
    }
};

//! A director plan's planned tool call read leniently: any element that is
//! not a call in either form gives nothing, without a message.
std::optional<PlannedToolCall> planned_tool_call_from_value(const Json& value);

//! The settings-file form: pretty, the key written as the empty text.
std::string serialize_llm_config_file(const LlmConfig& config);
//! The form answered to the page: compact, a set key shown as "********".
Json llm_config_for_page(const LlmConfig& config);

inline std::string serialize_decomposition_plan_pretty(const DecompositionPlan& plan) {
    return records::to_json_text_pretty(records::encode(plan));
}
inline std::string serialize_semantic_model_payload_pretty(const SemanticModelPayload& payload) {
    return records::to_json_text_pretty(records::encode(payload));
}

}  // namespace korvu
