#pragma once
// Which models a call tries, what a text is in tokens, what a call costs, and
// the budget settings as the guard applies them.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/llm_forms.hpp"

namespace korvu::llm {

//! a + b, held at 2^32 - 1.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b);

//! Characters (Unicode scalar values) / 4, rounded up, at most 2^32 - 1.
std::uint32_t estimate_tokens(std::string_view text);
//! The system text plus every message's content, saturating.
std::uint32_t estimate_prompt_tokens(std::string_view system, std::span<const ChatMessage> messages);

//! "openai", "anthropic" or "gemini", compared after lower-casing.
bool is_hosted_provider(std::string_view provider);

//! US dollars by the built-in price table per 1,000 tokens; 0 for providers
//! and models without a price.
double estimate_llm_cost_usd(std::string_view provider, std::string_view model, std::uint32_t prompt_tokens,
                             std::uint32_t completion_tokens);

//! Appends the trimmed name unless it is empty or already listed.
void push_unique_model(std::vector<std::string>& list, std::set<std::string>& seen, std::string_view name);

//! The models to try, in order: for hosted providers the tier's first model,
//! the configured model, then the tier's other two; otherwise the configured
//! model alone. The tier grows with heavy operations, retries and long prompts.
std::vector<std::string> route_model_candidates(const LlmConfig& config, std::string_view operation,
                                                std::uint32_t prompt_tokens, std::uint32_t attempt);

//! The budget settings as every call and the budget status apply them; the
//! stored configuration keeps what the user wrote.
struct EffectiveLimits {
    double daily_budget_usd;
    double budget_alert_threshold;
    std::uint32_t per_query_max_tokens;
    std::uint32_t per_session_max_calls;
    bool enforce_budget_hard_limit;
};
EffectiveLimits effective_limits(const LlmConfig& config);

//! The clamps `update_llm_config` applies before storing.
LlmConfig clamp_llm_config(LlmConfig config);

}  // namespace korvu::llm
