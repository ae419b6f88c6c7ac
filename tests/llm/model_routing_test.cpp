// Model routing: candidates by tier, token estimates, the cost table and the
// limits a model allows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/llm/model_routing.hpp"

namespace korvu::llm {
namespace {

using Models = std::vector<std::string>;

LlmConfig config_of(std::string provider, std::string model) {
    LlmConfig c;
    c.provider = std::move(provider);
    c.model = std::move(model);
    return c;
}

TEST(Routing, CandidatesByTier) {
    struct Case {
        const char* provider;
        const char* model;
        const char* operation;
        std::uint32_t tokens;
        std::uint32_t attempt;
        Models expected;
    };
    // The tier's own model comes first, then the configured one, trimmed, then the rest without
    // repeats: "x" on the middle tier gives gpt-4o, x, gpt-4o-mini, gpt-4.1. The provider is
    // matched without case. The empty anthropic model adds nothing, while ollama and
    // local_embedded return the configured model alone, even when it is empty.
    const Case cases[] = {
        {"OpenAI", "gpt-4o", "generate_sql", 1000, 0, {"gpt-4o-mini", "gpt-4o", "gpt-3.5-turbo"}},
        {"openai", "gpt-4o", "generate_sql", 7000, 0, {"gpt-4o", "gpt-4o-mini", "gpt-4.1"}},
        // size points change at 2,500 and 6,000 exactly
        {"openai", "gpt-4o-mini", "generate_sql", 2500, 0, {"gpt-4o-mini", "gpt-3.5-turbo", "gpt-4o"}},
        {"openai", "gpt-4o-mini", "generate_sql", 2501, 0, {"gpt-4o", "gpt-4o-mini", "gpt-4.1"}},
        {"openai", "x", "generate_sql", 6000, 1, {"gpt-4o", "x", "gpt-4o-mini", "gpt-4.1"}},
        {"openai", "x", "generate_sql", 6001, 1, {"gpt-4.1", "x", "gpt-4o", "gpt-4o-mini"}},
        // semantic (2) + attempt 1 + size 1 = 4: the top tier; attempt 5 counts as 2
        {"anthropic", "", "semantic_model_build", 3000, 1,
         {"claude-3-opus-20240229", "claude-3-7-sonnet-20250219", "claude-3-5-haiku-20241022"}},
        {"gemini", "  my-model  ", "decompose_analysis", 10, 5,
         {"gemini-2.5-pro", "my-model", "gemini-2.0-flash", "gemini-1.5-flash"}},
        {"ollama", "llama3", "decompose_analysis", 9000, 3, {"llama3"}},
        {"local_embedded", "", "generate_sql", 0, 0, {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_model_candidates(config_of(c.provider, c.model), c.operation, c.tokens, c.attempt), c.expected)
            << c.provider << " " << c.operation << " " << c.tokens << " " << c.attempt;
    }
}

TEST(Routing, TokenEstimateCountsCharacters) {
    // Characters divided by 4, rounded up: 4 give 1, 5 give 2.
    EXPECT_EQ(estimate_tokens(""), 0u);
    EXPECT_EQ(estimate_tokens("abc"), 1u);
    EXPECT_EQ(estimate_tokens("abcd"), 1u);
    EXPECT_EQ(estimate_tokens("abcde"), 2u);
    EXPECT_EQ(estimate_tokens("äöüß"), 1u);  // eight bytes, four characters
    std::vector<ChatMessage> messages{{"user", "abcde"}, {"assistant", "abcd"}};
    // Each part is rounded up by itself before adding: 1 for "abc", 2 for "abcde", 1 for "abcd".
    // All 12 characters taken together would give 3.
    EXPECT_EQ(estimate_prompt_tokens("abc", messages), 4u);
}

TEST(Routing, CostTable) {
    struct Case {
        const char* provider;
        const char* model;
        std::uint32_t prompt, completion;
        double usd;
    };
    // Model names are matched by parts and without case, the first matching rule winning. An
    // openai model that no rule knows, like o1, costs 0, the same as a local one. gpt-3.5-turbo
    // takes 0.0005 per 1000 prompt tokens, so 2000 give 0.001.
    const Case cases[] = {
        {"anthropic", "claude-3-opus-20240229", 1000, 1000, 0.09},
        {"anthropic", "claude-3-7-sonnet-20250219", 1000, 1000, 0.018},
        {"anthropic", "claude-3-5-haiku-20241022", 1000, 0, 0.0008},
        {"openai", "gpt-4o-mini", 1000, 1000, 0.02},  // the "gpt-4o" rule comes first
        {"openai", "GPT-4.1", 1000, 0, 0.01},
        {"openai", "gpt-3.5-turbo", 2000, 0, 0.001},
        {"openai", "o1", 1000, 1000, 0.0},
        {"Gemini", "gemini-2.5-pro", 1000, 1000, 0.00625},
        {"gemini", "gemini-2.0-flash", 1000, 1000, 0.0005},
        {"ollama", "llama3", 1000, 1000, 0.0},
    };
    // The tolerance absorbs rounding in the floating-point sums.
    for (const auto& c : cases)
        EXPECT_NEAR(estimate_llm_cost_usd(c.provider, c.model, c.prompt, c.completion), c.usd, 1e-12) << c.model;
    EXPECT_TRUE(is_hosted_provider("Gemini"));
    // Case is ignored here, but a trailing blank is not.
    EXPECT_FALSE(is_hosted_provider("gemini "));
    EXPECT_FALSE(is_hosted_provider("ollama"));
}

TEST(Routing, EffectiveLimitsClamp) {
    struct Case {
        double budget, threshold;
        std::uint32_t per_query, per_session;
        double want_budget, want_threshold;
        std::uint32_t want_query, want_session;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Finite values are pulled into 1 to 10,000 for the budget, 0.1 to 1 for the threshold, 512 to
    // 128,000 tokens per query and 1 to 10,000 calls per session. NaN and infinities are not
    // clamped but replaced by 10 and 0.8: an infinite budget gives 10, not 10,000. Values at or
    // just inside a bound, such as 512 and 513, stay as they are.
    const Case cases[] = {
        {0.5, 0.0, 0, 0, 1.0, 0.1, 512, 1},
        {20000, 1.5, 200000, 50000, 10000.0, 1.0, 128000, 10000},
        {nan, nan, 513, 100, 10.0, 0.8, 513, 100},
        {inf, -inf, 512, 10000, 10.0, 0.8, 512, 10000},
    };
    for (const auto& c : cases) {
        LlmConfig cfg;
        cfg.daily_budget_usd = c.budget;
        cfg.budget_alert_threshold = c.threshold;
        cfg.per_query_max_tokens = c.per_query;
        cfg.per_session_max_calls = c.per_session;
        auto l = effective_limits(cfg);
        // A NaN that slipped through would fail here, since NaN equals nothing, not even itself.
        EXPECT_EQ(l.daily_budget_usd, c.want_budget);
        EXPECT_EQ(l.budget_alert_threshold, c.want_threshold);
        EXPECT_EQ(l.per_query_max_tokens, c.want_query);
        EXPECT_EQ(l.per_session_max_calls, c.want_session);
    }
}

}  // namespace
}  // namespace korvu::llm
