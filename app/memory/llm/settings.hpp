#pragma once
// The LLM side of the knowledge base: per-workspace LLM settings, agent
// policies, the usage log with its summary, and the decomposition-plan cache.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/agents/rows.hpp"
#include "app/memory/llm/rows.hpp"
#include "app/records/agents_row_forms.hpp"
#include "app/records/llm_row_forms.hpp"
#include "common/result.hpp"
#include "app/records/row_forms.hpp"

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

//! The largest page of agent policies.
inline constexpr std::int64_t kMaxAgentPolicyPage = 200;

//! The workspace's settings; a workspace without a row is the missing-row error.
Result<WorkspaceLlmSettingsRow> get_workspace_llm_settings(const KnowledgeBase& kb, std::string_view workspace_id);
//! The payload guard of the upsert below, for callers that refuse before
//! resolving the workspace.
Result<void> check_workspace_llm_settings_sizes(std::string_view adapter_id, std::string_view accuracy_mode);
Result<WorkspaceLlmSettingsRow> upsert_workspace_llm_settings(const KnowledgeBase& kb, std::string_view workspace_id,
                                                              std::string_view adapter_id,
                                                              std::string_view accuracy_mode, bool offline);
//! Creates or replaces a named policy document (stored unparsed), keeping its
//! creation time; answers the stored row.
Result<AgentPolicyRow> upsert_agent_policy(const KnowledgeBase& kb, std::string_view policy_id, std::string_view name,
                                           std::string_view policy_json);

//! Deletes the policy; answers whether a row went.
Result<bool> delete_agent_policy(const KnowledgeBase& kb, std::string_view policy_id);
//! The policies most recently updated first (the later insert first within
//! one second); `limit` clamped to 1..200.
Result<std::vector<AgentPolicyRow>> list_agent_policies(const KnowledgeBase& kb, std::int64_t limit);

Result<void> record_llm_usage(const KnowledgeBase& kb, std::string_view provider, std::string_view model,
                              std::string_view operation, std::int64_t prompt_tokens, std::int64_t completion_tokens,
                              double total_cost_usd, bool success, std::int64_t latency_ms);
//! Totals over the trailing 24 hours ("today"), 30 days ("month") or, for any
//! other text, 7 days ("week").
Result<TokenUsageStats> llm_usage_summary(const KnowledgeBase& kb, std::string_view period);

//! The calls logged after the row `after_id`, oldest first, at most `limit`.
Result<std::vector<LlmCallRow>> llm_calls_after(const KnowledgeBase& kb, std::int64_t after_id, std::int64_t limit);
//! The id of the newest logged call; 0 when there is none.
Result<std::int64_t> llm_last_call_id(const KnowledgeBase& kb);

//! The cached plan of (goal hash, signature); a hit is counted.
Result<std::optional<std::string>> get_cached_decomposition_plan(const KnowledgeBase& kb, std::string_view goal_hash,
                                                                 std::string_view schema_signature);
//! Stores or replaces the plan, keeping the pair's hit count. The plan is a
//! model's output, so it is held to the payload limit like any long text.
Result<void> put_cached_decomposition_plan(const KnowledgeBase& kb, std::string_view goal_hash,
                                           std::string_view schema_signature, std::string_view plan_json);

//! One row of `llm_usage_logs`.
struct LlmUsageEntry {
    std::string provider;
    std::string model;
    std::string operation;
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    double total_cost_usd = 0.0;
    bool success = true;
    std::int64_t latency_ms = 0;
};

//! The key of one prompt-cache row.
struct PromptCacheKey {
    std::string provider;
    std::string model;
    std::string operation;
    std::string prompt_hash;
};

//! Estimated spend of the last 24 hours (the budget guard's one read).
Result<double> llm_cost_last_day(const KnowledgeBase& kb);

//! The fresh cached answer of one key, its hit counted. A row whose count
//! cannot be updated is no hit: the error comes back and the caller treats it
//! as a miss. When `usage` is given, the usage row it makes from the answer is
//! written in the same transaction (a failure to write it is ignored), so a
//! hit costs one commit.
Result<std::optional<std::string>> prompt_cache_hit(
    const KnowledgeBase& kb, const PromptCacheKey& key,
    const std::function<LlmUsageEntry(const std::string& answer)>& usage = nullptr);
//! Stores an answer, or renews the row of the same key: new text and time to
//! live, fresh from now, hit count kept.
Result<void> prompt_cache_store(const KnowledgeBase& kb, const PromptCacheKey& key, std::string_view response_text,
                                std::int64_t ttl_seconds);
//! The usage row of a call and, when given, the answer to cache, in one
//! transaction. A cache store that fails leaves the usage row standing.
Result<void> record_llm_call(const KnowledgeBase& kb, const LlmUsageEntry& usage, const PromptCacheKey* cache_key,
                             std::string_view response_text, std::int64_t ttl_seconds);

//! Key figures of the LLM calls of the last 14 days and of the benchmarks of
//! the last 30 days; zeros where there is nothing to measure.
Result<Phase0KpiBaseline> phase0_kpi_baseline(const KnowledgeBase& kb);

}  // namespace korvu
