#pragma once
// The LLM side of the knowledge base: per-workspace LLM settings, agent
// policies, the usage log with its summary, and the decomposition-plan cache.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/rows/agent_rows.hpp"
#include "app/memory/rows/llm_rows.hpp"
#include "app/records/row_forms.hpp"
#include "app/util/result.hpp"

namespace korvu {

//! Usage totals over a trailing window.
struct TokenUsageStats {
    std::string period{};  //!< "today", "week" or "month"
    std::int64_t total_calls{};
    std::int64_t successful_calls{};
    std::int64_t failed_calls{};
    std::int64_t prompt_tokens{};
    std::int64_t completion_tokens{};
    double estimated_cost_usd{};
    double avg_latency_ms{};
    std::int64_t decomposition_cache_hits_total{};  //!< over the whole cache, no window
    std::vector<LlmUsageByModelRow> by_model{};     //!< costliest first, then most calls
};

//! The workspace's settings; a workspace without a row is the missing-row error.
Result<WorkspaceLlmSettingsRow> get_workspace_llm_settings(const KnowledgeBase& kb, std::string_view workspace_id);
Result<WorkspaceLlmSettingsRow> upsert_workspace_llm_settings(const KnowledgeBase& kb, std::string_view workspace_id,
                                                              std::string_view adapter_id,
                                                              std::string_view accuracy_mode, bool offline);
//! Creates or replaces a named policy document (stored unparsed), keeping its
//! creation time; answers the stored row.
Result<AgentPolicyRow> upsert_agent_policy(const KnowledgeBase& kb, std::string_view policy_id, std::string_view name,
                                           std::string_view policy_json);

Result<void> record_llm_usage(const KnowledgeBase& kb, std::string_view provider, std::string_view model,
                              std::string_view operation, std::int64_t prompt_tokens, std::int64_t completion_tokens,
                              double total_cost_usd, bool success, std::int64_t latency_ms);
//! Totals over the trailing 24 hours ("today"), 30 days ("month") or, for any
//! other text, 7 days ("week").
Result<TokenUsageStats> llm_usage_summary(const KnowledgeBase& kb, std::string_view period);

//! The cached plan of (goal hash, signature); a hit is counted.
Result<std::optional<std::string>> get_cached_decomposition_plan(const KnowledgeBase& kb, std::string_view goal_hash,
                                                                 std::string_view schema_signature);
//! Stores or replaces the plan, keeping the pair's hit count. The plan is a
//! model's output, so it is held to the payload limit like any long text.
Result<void> put_cached_decomposition_plan(const KnowledgeBase& kb, std::string_view goal_hash,
                                           std::string_view schema_signature, std::string_view plan_json);

//! The fresh cached answer of one (provider, model, operation, prompt hash),
//! its hit counted. A row whose count cannot be updated is no hit: the error
//! comes back and the caller treats it as a miss.
Result<std::optional<std::string>> prompt_cache_hit(const KnowledgeBase& kb, std::string_view provider,
                                                    std::string_view model, std::string_view operation,
                                                    std::string_view prompt_hash);
//! Stores an answer, or renews the row of the same key: new text and time to
//! live, fresh from now, hit count kept.
Result<void> prompt_cache_store(const KnowledgeBase& kb, std::string_view provider, std::string_view model,
                                std::string_view operation, std::string_view prompt_hash,
                                std::string_view response_text, std::int64_t ttl_seconds);

//! Key figures of the LLM calls of the last 14 days and of the benchmarks of
//! the last 30 days; zeros where there is nothing to measure.
Result<Phase0KpiBaseline> phase0_kpi_baseline(const KnowledgeBase& kb);

}  // namespace korvu
