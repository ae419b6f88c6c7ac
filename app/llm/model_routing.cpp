/*
 * Chooses which models to try for a call, estimates tokens and cost, and brings the configured
 * limits into range. Token estimates feed the routing: a larger prompt, a heavier operation or a
 * later attempt raises a score that selects a row of the model table. Provider names are
 * lowercased before they are compared with the tables. The functions keep no state, and the counts
 * saturate where they might otherwise wrap.
 */
#include "app/llm/model_routing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/text.hpp"

namespace korvu::llm {

namespace {

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

using Tier = std::array<const char*, 3>;
struct Tiers {
    const char* provider;
    std::array<Tier, 3> tiers;
};

// Rows run from the lightest score to the heaviest, and each row lists models in the order they
// are tried. Provider keys must be lowercase, since they are compared with a lowercased name.
constexpr std::array<Tiers, 3> kTiers{{
    {"openai",
     {{{"gpt-4o-mini", "gpt-3.5-turbo", "gpt-4o"}, {"gpt-4o", "gpt-4o-mini", "gpt-4.1"}, {"gpt-4.1", "gpt-4o", "gpt-4o-mini"}}}},
    {"anthropic",
     {{{"claude-3-5-haiku-20241022", "claude-3-7-sonnet-20250219", "claude-3-opus-20240229"},
       {"claude-3-7-sonnet-20250219", "claude-3-5-haiku-20241022", "claude-3-opus-20240229"},
       {"claude-3-opus-20240229", "claude-3-7-sonnet-20250219", "claude-3-5-haiku-20241022"}}}},
    {"gemini",
     {{{"gemini-2.0-flash", "gemini-1.5-flash", "gemini-2.5-pro"},
       {"gemini-2.0-flash", "gemini-2.5-pro", "gemini-1.5-flash"},
       {"gemini-2.5-pro", "gemini-2.0-flash", "gemini-1.5-flash"}}}},
}};

// US dollars per 1,000 tokens, as estimate_llm_cost_usd divides by that.
struct Price {
    double prompt;
    double completion;
};

// Matches by substring, so both arguments must already be lowercase. An unknown provider is priced
// at zero.
Price price_of(const std::string& provider, const std::string& model) {
    auto has = [&](const char* part) { return model.find(part) != std::string::npos; };
    if (provider == "openai") {
        // This test must precede the next one, because "gpt-4o" also contains "gpt-4" and would
        // otherwise get the higher rate.
        if (has("gpt-4o")) return {0.005, 0.015};
        if (has("gpt-4")) return {0.01, 0.03};
        if (has("gpt-3.5")) return {0.0005, 0.0015};
        return {0, 0};
    }
    if (provider == "anthropic") {
        if (has("haiku")) return {0.0008, 0.004};
        if (has("opus")) return {0.015, 0.075};
        return {0.003, 0.015};
    }
    if (provider == "gemini") {
        if (has("pro")) return {0.00125, 0.005};
        return {0.0001, 0.0004};
    }
    return {0, 0};
}

double clamp_finite(double v, double lo, double hi, double fallback) {
    // NaN fails every comparison and would pass straight through std::clamp. Infinities take the
    // fallback too, not the nearest bound.
    if (!std::isfinite(v)) return fallback;
    return std::clamp(v, lo, hi);
}

}  // namespace

// Testing against the room left avoids the wrap that computing a + b first would cause.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > kMaxU32 - b ? kMaxU32 : a + b; }

std::uint32_t estimate_tokens(std::string_view text) {
    std::uint64_t chars = char_count(text);
    // Four characters count as one token, rounded up: 0 gives 0, 1 to 4 give 1, and 5 gives 2. The
    // 64-bit type keeps the added 3 from wrapping.
    std::uint64_t tokens = (chars + 3) / 4;
    return tokens > kMaxU32 ? kMaxU32 : static_cast<std::uint32_t>(tokens);
}

std::uint32_t estimate_prompt_tokens(std::string_view system, std::span<const ChatMessage> messages) {
    std::uint32_t total = estimate_tokens(system);
    for (const auto& m : messages) total = saturating_add(total, estimate_tokens(m.content));
    return total;
}

bool is_hosted_provider(std::string_view provider) {
    auto p = unicode_lower(provider);
    return p == "openai" || p == "anthropic" || p == "gemini";
}

double estimate_llm_cost_usd(std::string_view provider, std::string_view model, std::uint32_t prompt_tokens,
                             std::uint32_t completion_tokens) {
    Price p = price_of(unicode_lower(provider), unicode_lower(model));
    // For example, 2,000 prompt and 1,000 completion tokens on gpt-4o cost 2 × 0.005 + 1 × 0.015 =
    // 0.025.
    return static_cast<double>(prompt_tokens) / 1000.0 * p.prompt +
           static_cast<double>(completion_tokens) / 1000.0 * p.completion;
}

void push_unique_model(std::vector<std::string>& list, std::set<std::string>& seen, std::string_view name) {
    // Names are compared after trimming but with their case kept. Blank names are skipped, so an
    // unset configured model adds nothing.
    std::string trimmed(trim_unicode_ws(name));
    if (trimmed.empty() || seen.contains(trimmed)) return;
    seen.insert(trimmed);
    list.push_back(std::move(trimmed));
}

std::vector<std::string> route_model_candidates(const LlmConfig& config, std::string_view operation,
                                                std::uint32_t prompt_tokens, std::uint32_t attempt) {
    const std::string provider = unicode_lower(config.provider);
    const Tiers* tiers = nullptr;
    for (const auto& t : kTiers)
        if (provider == t.provider) tiers = &t;
    // With no table for the provider, the configured model is the only candidate and is passed on
    // untouched.
    if (!tiers) return {config.model};

    const std::string op = unicode_lower(operation);
    auto has = [&](const char* part) { return op.find(part) != std::string::npos; };
    // The heavier words are tested first. "decomposition_step" needs its own test because it does
    // not contain "decompose".
    unsigned weight = has("semantic") || has("decomposition_plan") ? 2 : has("decompose") || has("decomposition_step") ? 1 : 0;
    // Both bounds are exclusive: 2,500 tokens score 0, 2,501 score 1, and 6,001 score 2.
    unsigned size = prompt_tokens > 6000 ? 2 : prompt_tokens > 2500 ? 1 : 0;
    unsigned score = weight + std::min<std::uint32_t>(attempt, 2) + size;
    // A decomposition step (1) on attempt 1 with 3,000 tokens (1) scores 3 and takes the last row;
    // on attempt 0 it scores 2 and takes the middle one.
    const Tier& tier = tiers->tiers[score == 0 ? 0 : score <= 2 ? 1 : 2];

    std::vector<std::string> list;
    std::set<std::string> seen;
    // The row's first model leads and the configured one comes second. With openai, score 0 and
    // gpt-4.1 configured, the order is gpt-4o-mini, gpt-4.1, gpt-3.5-turbo, gpt-4o.
    push_unique_model(list, seen, tier[0]);
    push_unique_model(list, seen, config.model);
    push_unique_model(list, seen, tier[1]);
    push_unique_model(list, seen, tier[2]);
    if (list.empty()) list.push_back(config.model);
    return list;
}

// Out-of-range values move to the nearest bound, so a budget of 0 becomes 1 and zero calls become
// one; zero therefore means neither "off" nor "unlimited". The hard-limit flag passes through
// unchanged.
EffectiveLimits effective_limits(const LlmConfig& c) {
    return EffectiveLimits{
        clamp_finite(c.daily_budget_usd, 1.0, 10000.0, 10.0),
        clamp_finite(c.budget_alert_threshold, 0.1, 1.0, 0.8),
        std::clamp<std::uint32_t>(c.per_query_max_tokens, 512, 128000),
        std::clamp<std::uint32_t>(c.per_session_max_calls, 1, 10000),
        c.enforce_budget_hard_limit,
    };
}

// Works on its own copy, and clamping twice gives the same result as once. The flag needs no
// copying back, since effective_limits does not alter it.
LlmConfig clamp_llm_config(LlmConfig config) {
    auto limits = effective_limits(config);
    config.daily_budget_usd = limits.daily_budget_usd;
    config.budget_alert_threshold = limits.budget_alert_threshold;
    config.per_query_max_tokens = limits.per_query_max_tokens;
    config.per_session_max_calls = limits.per_session_max_calls;
    return config;
}

}  // namespace korvu::llm
