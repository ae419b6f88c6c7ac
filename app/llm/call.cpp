/*
 * Takes a prompt through cache lookup, budget guard, joining of identical calls and the provider,
 * in that order. A cache hit returns before the guard and is not counted against the session; a
 * call that joins another has already been counted. One call leads for its key, tries the
 * candidate models in turn, records usage and the cached answer, and only then publishes to those
 * waiting. The session counter and the in-flight table in LlmState are shared between calls, while
 * the config is the call's own snapshot.
 */
#include "app/llm/call.hpp"

#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app/llm/cache_keys.hpp"
#include "app/llm/inflight.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/model_routing.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/state/llm_state.hpp"
#include "common/stop_signal.hpp"

namespace korvu::llm {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The fields are filled by position, so their order must follow LlmUsageEntry. The time runs from
// the start of call_llm and so includes the leader's pause, waiting and failed models.
LlmUsageEntry usage_entry(const LlmCall& call, std::string operation, std::string model, std::uint32_t prompt_tokens,
                          std::uint32_t completion_tokens, double cost, bool success, Clock::time_point start) {
    return LlmUsageEntry{call.config.provider, std::move(model), std::move(operation), prompt_tokens,
                         completion_tokens, cost, success, elapsed_ms(start)};
}

void budget_line(const std::string& line) { std::fprintf(stderr, "[korvudb][llm-budget] %s\n", line.c_str()); }

}  // namespace

// The comparison is exact. A label left out here neither reads nor writes the prompt cache and
// does not join a call in flight.
bool is_cacheable_operation(std::string_view op) {
    return op == "generate_sql" || op == "decompose_analysis" || op == "agent_director_plan" ||
           op == "build_semantic_model" || op == "execute_decomposition_plan" || op == "execute_decomposition_step";
}

Result<std::string> call_llm(LlmState& state, const LlmCall& call, const KnowledgeBase* kb) {
    const auto start = Clock::now();
    const LlmConfig& config = call.config;
    const EffectiveLimits limits = effective_limits(config);
    const std::uint32_t prompt_tokens = estimate_prompt_tokens(call.system, call.messages);
    // The model the user chose, unless they let the router choose per call.
    const auto candidates = config.enable_model_routing
                                ? route_model_candidates(config, call.operation, prompt_tokens, call.attempt)
                                : std::vector<std::string>{config.model};

    // A retry (attempt above 0) is kept off both the cache and the in-flight table, as either
    // could hand back the answer the caller has just rejected.
    const bool uses_cache = config.enable_prompt_cache && is_hosted_provider(config.provider) &&
                            is_cacheable_operation(call.operation) && call.attempt == 0;
    auto exact_key = [&](const std::string& model) {
        return prompt_cache_key(config.provider, model, call.operation, call.system, call.messages, call.json_mode);
    };

    // The lookup comes before the guard: a fresh answer costs nothing.
    if (uses_cache && kb) {
        // Each candidate has a key of its own, because an answer is stored under the model that
        // gave it, which need not be the first one.
        for (const auto& model : candidates) {
            // The hit count and the usage row share one commit.
            auto hit = prompt_cache_hit(*kb, PromptCacheKey{config.provider, model, call.operation, exact_key(model)},
                                        [&](const std::string& answer) {
                                            return usage_entry(call, fmt::format("{}:prompt_cache_hit", call.operation),
                                                               model, 0, estimate_tokens(answer), 0.0, true, start);
                                        });
            // A failed read counts as a miss, so trouble with the knowledge base does not stop the
            // call.
            if (hit && *hit) {
                if (call.on_delta) call.on_delta(**hit);
                return std::move(**hit);
            }
        }
    }

    // This cap holds even when enforce_budget_hard_limit is off; that switch governs only the
    // session and daily limits below.
    if (prompt_tokens > limits.per_query_max_tokens)
        return fail(fmt::format("LLM budget limit exceeded: prompt estimated at {} tokens, above per-query cap of {}",
                                prompt_tokens, limits.per_query_max_tokens));

    const std::string& first_model = candidates.empty() ? config.model : candidates.front();
    // The length of the answer is not known yet, so the projection assumes 1024 completion tokens
    // at the first candidate's price.
    const double projected_call_cost = estimate_llm_cost_usd(config.provider, first_model, prompt_tokens, 1024);
    {
        // Admitted calls pass one at a time, each seeing its predecessors' counts.
        auto counter = state.session_calls->lock();
        // The count stops at the type's maximum instead of wrapping to 0. It is stored only at the
        // end of the block, so a refused call uses up nothing.
        const std::uint32_t next = *counter == std::numeric_limits<std::uint32_t>::max() ? *counter : *counter + 1;
        const auto cap = limits.per_session_max_calls;
        if (next > cap && limits.enforce_budget_hard_limit)
            return fail(fmt::format("LLM hard limit reached: session call cap {} exceeded", cap));
        // With a cap of 100 and a threshold of 0.8, the warning starts at call 80. It only prints
        // a line; the call goes on.
        if (static_cast<double>(next) / static_cast<double>(cap) >= limits.budget_alert_threshold)
            budget_line(fmt::format("session usage warning: {} / {} calls", next, cap));
        if (kb) {
            // If the spend cannot be read, the daily check is skipped and the call is admitted.
            if (auto spent = llm_cost_last_day(*kb)) {
                const double projected = *spent + projected_call_cost;
                if (projected > limits.daily_budget_usd && limits.enforce_budget_hard_limit)
                    return fail(fmt::format("LLM hard limit reached: projected daily spend ${:.4f} exceeds budget ${:.4f}",
                                            projected, limits.daily_budget_usd));
                if (projected / limits.daily_budget_usd >= limits.budget_alert_threshold)
                    budget_line(fmt::format("daily spend warning: ${:.4f} / ${:.4f}", projected, limits.daily_budget_usd));
            }
        }
        *counter = next;
    }

    auto stopped = [&] { return call.stop && call.stop->raised(); };
    std::optional<InFlightLead> lead;
    if (uses_cache) {
        // The in-flight key is the normalised one, so calls differing only in case or spacing
        // share a running answer, while the stored cache asks for the exact text.
        const std::string key = normalized_prompt_cache_key(config.provider, first_model, call.operation, call.system,
                                                            call.messages, call.json_mode);
        auto joined = join_or_lead(state, key);
        // A leader that was stopped goes without publishing: its joiners ask
        // again, and one of them leads.
        while (joined.joined) {
            std::optional<Result<std::string>> waited =
                call.stop ? joined.joined->wait_unless(*call.stop) : std::optional(joined.joined->wait());
            // An empty result means this call's own stop was raised while it waited, not that the
            // leader failed.
            if (!waited) return fail(std::string(kLlmCallStopped));
            // The next join_or_lead may make this call the leader; joined.joined is then empty and
            // the loop ends.
            if (!*waited && waited->error().message() == kAbandoned && !stopped()) {
                joined = join_or_lead(state, key);
                continue;
            }
            auto outcome = std::move(*waited);
            // The row has no prompt tokens and no cost, since the leader's own row carries them;
            // counting them again would inflate the daily spend.
            if (kb)
                (void)record_llm_call(*kb,
                                      usage_entry(call, fmt::format("{}:inflight_coalesced", call.operation), first_model,
                                                  0, outcome ? estimate_tokens(*outcome) : 0, 0.0, outcome.has_value(),
                                                  start),
                                      nullptr, {}, 0);
            if (outcome && call.on_delta) call.on_delta(*outcome);
            return outcome;
        }
        // The lead is moved out of this block because it must last until the answer is published
        // at the end.
        lead = std::move(joined.lead);
        // Someone watches a streamed answer being written: it starts at once,
        // and calls that come while it runs still join it.
        if (!call.on_delta) {
            // A stop raised during the pause is caught by the check at the top of the model loop,
            // before any request is sent.
            const auto pause = std::chrono::milliseconds(kLeaderPauseMs);
            if (call.stop) (void)call.stop->wait_for(pause);
            else std::this_thread::sleep_for(pause);
        }
    }

    std::optional<Result<std::string>> outcome;
    // This stays the configured model when the loop ends before trying one.
    std::string accounted_model = config.model;
    std::string last_error;
    std::uint32_t prompt_total = 0;
    double cost = 0.0;
    LlmConfig attempt_config = config;
    bool streamed_any = false;
    std::function<void(std::string_view)> forward;
    if (call.on_delta)
        forward = [&](std::string_view delta) {
            streamed_any = true;
            call.on_delta(delta);
        };
    for (const auto& model : candidates) {
        if (stopped()) {
            last_error = std::string(kLlmCallStopped);
            break;
        }
        // Failed models are charged for their prompt as well: with 1000 prompt tokens and the
        // second model answering, prompt_total is 2000 and the cost holds both models' prompt
        // prices. Completion tokens are added later, for the model that answered.
        prompt_total = saturating_add(prompt_total, prompt_tokens);
        cost += estimate_llm_cost_usd(config.provider, model, prompt_tokens, 0);
        accounted_model = model;
        attempt_config.model = model;
        auto answer = llm_provider_call(state, attempt_config, call.system, call.messages, call.operation,
                                        call.max_tokens, call.json_mode, forward, call.stop);
        if (answer) {
            outcome = std::move(answer);
            break;
        }
        last_error = answer.error().message();
        // The page already shows this model's words: another model's answer
        // would be written after them as if one text.
        if (streamed_any || stopped()) break;
    }
    // An answer that came in as the stop was raised is no answer either: the
    // caller has given up on it.
    if (stopped()) outcome = fail(std::string(kLlmCallStopped));
    // The fixed text covers an empty candidate list and a provider error without a message.
    if (!outcome) outcome = fail(last_error.empty() ? std::string("No model attempts were executed") : last_error);

    const bool success = outcome->has_value();
    const std::uint32_t completion = success ? estimate_tokens(**outcome) : 0;
    if (success) cost += estimate_llm_cost_usd(config.provider, accounted_model, 0, completion);
    if (kb) {
        // Enrichment writes never fail a call; the usage row and the cached
        // answer share one commit.
        std::optional<PromptCacheKey> cache_key;
        // The key names the model that answered, so the lookup loop finds it under that candidate.
        // A failed or stopped call passes no key and stores no answer. The lifetime is held
        // between 30 and 86400 seconds: a setting of 5 becomes 30.
        if (uses_cache && success)
            cache_key = PromptCacheKey{config.provider, accounted_model, call.operation, exact_key(accounted_model)};
        (void)record_llm_call(*kb, usage_entry(call, call.operation, accounted_model, prompt_total, completion, cost,
                                               success, start),
                              cache_key ? &*cache_key : nullptr, success ? std::string_view(**outcome) : std::string_view(),
                              std::clamp<std::uint32_t>(config.prompt_cache_ttl_seconds, 30, 86400));
    }
    // Publishing must come before the return, which moves the outcome away.
    if (lead && !stopped()) lead->publish(*outcome);
    return std::move(*outcome);
}

}  // namespace korvu::llm
