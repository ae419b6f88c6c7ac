/*
 * Compares six key figures with fixed limits and, for the gates that failed, moves LLM settings
 * towards stricter or faster values. The check produces a report whose gate names are the link to
 * the second step: the tightening rules pick their branch by comparing those strings, so a renamed
 * gate must be changed in both places. Rules run in report order on one shared configuration, and
 * a later rule sees what an earlier one wrote.
 */
#include "app/llm/release_gates.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace korvu::llm {

namespace {

// A comparison with NaN is false, so a value that is not a number fails.
bool at_most(double v, double limit) { return v <= limit; }
// Rewriting this as `!(v < limit)` would let a NaN success rate pass.
bool at_least(double v, double limit) { return v >= limit; }

// Booleans need their own overload, since std::to_string would print them as 1 and 0.
std::string text_of(bool v) { return v ? "true" : "false"; }
std::string text_of(std::uint32_t v) { return std::to_string(v); }

// T is deduced from both `member` and `next`, so the two must have exactly the same type; this is
// why the limits below carry a `u` suffix. The old text is taken before the member is overwritten,
// and equal texts leave no entry.
template <class T>
void change(std::vector<GateChange>& out, const std::string& gate, const char* field, T& member, T next,
            const char* reason, bool applied) {
    std::string before = text_of(member), after = text_of(next);
    member = next;
    if (before == after) return;
    out.push_back(GateChange{gate, field, std::move(before), std::move(after), reason, applied});
}

}  // namespace

AgentEvalReport check_release_gates(const Phase0KpiBaseline& b) {
    AgentEvalReport r;
    r.baseline = b;
    auto add = [&](const char* gate, const char* target, std::string observed, bool passed) {
        r.evaluations.push_back(GateCheck{gate, target, std::move(observed), passed});
    };
    // The raw figure is judged, not its printed form: a cost of 0.0200004 is shown as 0.020000 and
    // still fails.
    add("llm_cost_per_call_usd", "<= 0.02", fmt::format("{:.6f}", b.llm_cost_per_call_usd),
        at_most(b.llm_cost_per_call_usd, 0.02));
    add("llm_success_rate", ">= 0.95", fmt::format("{:.4f}", b.llm_success_rate), at_least(b.llm_success_rate, 0.95));
    add("llm_sql_validity_rate", ">= 0.92", fmt::format("{:.4f}", b.llm_sql_validity_rate),
        at_least(b.llm_sql_validity_rate, 0.92));
    add("llm_p95_latency_ms", "<= 6000", std::to_string(b.llm_p95_latency_ms), b.llm_p95_latency_ms <= 6000);
    add("benchmark_dashboard_refresh_ms", "<= 3000", fmt::format("{:.2f}", b.benchmark_dashboard_refresh_ms),
        at_most(b.benchmark_dashboard_refresh_ms, 3000.0));
    add("benchmark_end_to_end_ms", "<= 9000", fmt::format("{:.2f}", b.benchmark_end_to_end_ms),
        at_most(b.benchmark_end_to_end_ms, 9000.0));
    r.passed = std::all_of(r.evaluations.begin(), r.evaluations.end(), [](const GateCheck& g) { return g.passed; });
    return r;
}

// The configuration is modified whatever `applied` says; the flag is only copied into the entries.
// A caller that wants a mere proposal has to pass a copy.
std::vector<GateChange> tighten_for_failed_gates(const AgentEvalReport& report, LlmConfig& c, bool applied) {
    std::vector<GateChange> out;
    for (const auto& check : report.evaluations) {
        if (check.passed) continue;
        const std::string& g = check.gate;
        if (g == "llm_cost_per_call_usd") {
            // The minimum can only lower the budget. If cost and latency both fail at 16000, this
            // rule records 16000 to 12000 and the latency rule then records 12000 to 10000.
            change(out, g, "per_query_max_tokens", c.per_query_max_tokens, std::min(c.per_query_max_tokens, 12000u),
                   "Cost gate failed; tighten token budget.", applied);
            change(out, g, "per_session_max_calls", c.per_session_max_calls, std::min(c.per_session_max_calls, 80u),
                   "Cost gate failed; reduce maximum call volume per session.", applied);
        } else if (g == "llm_success_rate") {
            change(out, g, "enable_context_reuse", c.enable_context_reuse, false,
                   "Success-rate gate failed; disable context reuse to avoid stale/cross-turn contamination.", applied);
        } else if (g == "llm_sql_validity_rate") {
            change(out, g, "enable_prompt_cache", c.enable_prompt_cache, false,
                   "SQL validity gate failed; disable prompt cache to avoid replaying low-quality outputs.", applied);
        } else if (g == "llm_p95_latency_ms") {
            change(out, g, "per_query_max_tokens", c.per_query_max_tokens, std::min(c.per_query_max_tokens, 10000u),
                   "Latency gate failed; reduce completion budget for faster responses.", applied);
            change(out, g, "context_reuse_max_messages", c.context_reuse_max_messages,
                   std::min(c.context_reuse_max_messages, 8u), "Latency gate failed; shorten reusable context window.",
                   applied);
        } else if (g == "benchmark_dashboard_refresh_ms" || g == "benchmark_end_to_end_ms") {
            // Both benchmark gates share these rules. When both fail, the second pass finds the
            // values already set and adds no duplicate entries.
            change(out, g, "enable_prompt_cache", c.enable_prompt_cache, true,
                   "Benchmark performance gate failed; ensure prompt caching is enabled.", applied);
            // The maximum only lengthens the lifetime: 300 becomes 600, while 3600 stays and is
            // not listed.
            change(out, g, "prompt_cache_ttl_seconds", c.prompt_cache_ttl_seconds,
                   std::max(c.prompt_cache_ttl_seconds, 600u),
                   "Benchmark performance gate failed; increase cache TTL for hot prompts.", applied);
        }
    }
    return out;
}

}  // namespace korvu::llm
