// LLM settings commands: the configuration and its key, model listings, the
// connection test, budget and usage figures, the release gates, the
// embedder provider preference, and each workspace's adapter, accuracy mode
// and offline flag.
//
// The key lives in the credential store, one entry per provider; answers show
// it as "********", and a configuration sent back with that mask keeps the
// stored key of the provider it names. A save writes the key entry, then the
// settings file, and only then replaces the configuration in memory: a failed
// save changes nothing and says why.
#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/llm/models.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/release_gates.hpp"
#include "app/llm/model_routing.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/records/llm_row_forms.hpp"
#include "app/records/store_forms.hpp"
#include "app/records/workspace_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "app/util/redaction.hpp"
#include "app/util/time.hpp"

namespace korvu {

namespace {

// Reads and changes how the program talks to model providers, and reports what that use costs.
// Readers take a snapshot of the shared configuration, while the two commands that replace it,
// saving settings and enforcing the gates, hold its lock from reading to assignment so that
// neither overwrites the other's change. The provider preference, usage figures and workspace
// settings come from the knowledge base instead; reading the preference and the budget still works
// when none is open. The constant below is the metadata key that the preference's setter and
// getter share.
constexpr const char* kPreferenceKey = "embed.provider_preference";

// The lock lasts only for this statement. The result may be null, which the caller has to test.
std::shared_ptr<KnowledgeBase> kb_copy(Context& ctx) { return *ctx.app->kb->lock(); }

Result<Json> test_llm_connection(Context& ctx, const Args&) {
    // A snapshot: the probe runs without the lock, so saving settings never
    // waits on an unreachable provider.
    const LlmConfig config = ctx.llm->config->snapshot();
    const std::string& p = config.provider;
    // For these two providers no request is sent: a key that is present is reported as configured,
    // whether or not the provider would accept it.
    if (p == "gemini" || p == "anthropic") {
        const char* label = p == "gemini" ? "Gemini" : "Anthropic";
        if (config.api_key.empty()) return fail(fmt::format("API key is required for {}", label));
        return Json(fmt::format("{} configured", label));
    }
    if (p == "local_embedded")
        return fail("Embedded local inference is not available: Korvudb has no local model runtime");
    if (p != "ollama" && p != "openai") return fail("Unknown provider");
    const std::string key = p == "openai" ? config.api_key : std::string();
    auto reply = llm::get_model_listing(config, *ctx.llm);
    // Two separate failures: no answer at all, described by the failure text, and an answer with a
    // status outside 200 to 299, described by its body. A 401 therefore counts as reached but
    // still fails the test.
    if (!reply.reached) return fail(llm::provider_error_text(reply.failure, key));
    if (reply.status < 200 || reply.status > 299)
        return fail(llm::provider_error_text(
            fmt::format("{} error status: {}", p == "openai" ? "OpenAI" : "Ollama", reply.body), config.api_key));
    return Json(p == "openai" ? "Successfully connected to OpenAI!" : "Successfully connected to Ollama!");
}

Result<Json> fetch_available_models(Context& ctx, const Args& args) {
    // Uses the configuration sent with the call, not the one in memory, so models can be listed
    // for settings that are not saved yet.
    auto config = KORVU_TRY(args.required<LlmConfig>("config"));
    Json out = Json::array();
    for (auto& name : llm::list_provider_models(std::move(config), *ctx.llm, ctx.credentials.get()))
        out.push_back(std::move(name));
    return out;
}

// Decodes the name only so that a malformed call gets an argument error; a well-formed one is
// always refused.
Result<Json> download_local_model(Context&, const Args& args) {
    (void)KORVU_TRY(args.required<std::string>("model"));
    return fail("Local model download is not available: Korvudb has no model source or local model runtime");
}

Result<Json> get_llm_config(Context& ctx, const Args&) { return llm_config_for_page(ctx.llm->config->snapshot()); }

Result<Json> update_llm_config(Context& ctx, const Args& args) {
    auto next = KORVU_TRY(args.required<LlmConfig>("newConfig"));
    // Held until the new configuration is in place, so the mask is resolved against the same
    // configuration that is replaced, and a gate enforcement cannot slip in between.
    auto current = ctx.llm->config->lock();
    if (next.api_key == llm::kKeyMask) {
        // The mask stands for the key stored for the provider it is sent with.
        if (next.provider == current->provider) {
            // The key in memory already belongs to this provider, so the credential store is not
            // read.
            next.api_key = current->api_key;
        } else {
            // The provider changed while the mask was kept. Copying the current key here would
            // store one provider's key under another: a switch from openai to anthropic must load
            // the anthropic entry.
            auto stored = stored_llm_key(ctx.credentials.get(), next.provider);
            if (!stored) return fail(redact_error_message(stored.error()));
            next.api_key = std::move(*stored);
        }
    }
    // Clamped before the save, so the file and the memory hold the same adjusted values.
    next = llm::clamp_llm_config(std::move(next));
    // The new key is passed to the redaction because the error text may quote it.
    if (auto saved = save_llm_config(ctx.credentials.get(), next); !saved)
        return fail(redact_error_message(saved.error(), std::vector<std::string>{next.api_key}));
    *current = std::move(next);
    return Json(nullptr);
}

Result<Json> set_provider_preference(Context& ctx, const Args& args) {
    auto preference = KORVU_TRY(args.required<std::string>("preference"));
    // The match is exact and case-sensitive, and it comes before the lock, so a wrong value
    // reaches neither the store nor the log line below.
    if (preference != "local_only" && preference != "prefer_cloud")
        return fail(fmt::format("invalid provider preference '{}' — must be 'local_only' or 'prefer_cloud'", preference));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    KORVU_TRY(set_schema_meta(**kb, kPreferenceKey, preference));
    spdlog::info("embedder provider preference updated preference={}", preference);
    return Json(nullptr);
}

Result<Json> get_provider_preference(Context& ctx, const Args&) {
    auto kb = ctx.app->kb->lock();
    // Without a knowledge base the answer is the same default as for a preference that was never
    // set, so the page needs no special case.
    if (!*kb) return Json("local_only");
    auto value = KORVU_TRY(get_schema_meta(**kb, kPreferenceKey));
    return Json(value.value_or("local_only"));
}

Result<Json> get_llm_budget_status(Context& ctx, const Args&) {
    const auto limits = llm::effective_limits(ctx.llm->config->snapshot());
    // Read once, so the reported count and the two checks that use it below agree even if a call
    // is made meanwhile.
    const std::uint32_t session_calls = ctx.llm->session_calls->snapshot();
    LlmBudgetStatus s;
    s.daily_budget_usd = limits.daily_budget_usd;
    s.budget_alert_threshold = limits.budget_alert_threshold;
    s.per_query_max_tokens = limits.per_query_max_tokens;
    s.per_session_max_calls = limits.per_session_max_calls;
    s.enforce_budget_hard_limit = limits.enforce_budget_hard_limit;
    s.session_calls = session_calls;
    // The status is still answered without a knowledge base or when the summary fails; cost and
    // calls then keep their initial values.
    if (auto kb = kb_copy(ctx)) {
        if (auto today = llm_usage_summary(*kb, "today")) {
            s.today_estimated_cost_usd = today->estimated_cost_usd;
            s.today_calls = today->total_calls;
        }
    }
    // The alert fires at a share of the budget: with a budget of 5, a threshold of 0.8 and a cost
    // of 4.5 the share is 0.9 and it is on. The divisors here and below come from effective_limits
    // and must not be zero.
    s.daily_alert_triggered = s.today_estimated_cost_usd / s.daily_budget_usd >= s.budget_alert_threshold;
    // Both counts are converted first, since integer division would turn 45 of 50 calls into 0
    // instead of 0.9.
    s.session_alert_triggered =
        static_cast<double>(session_calls) / static_cast<double>(s.per_session_max_calls) >= s.budget_alert_threshold;
    // Reaching either limit is enough, but only while hard enforcement is on; the two alerts above
    // ignore that flag.
    s.hard_limit_reached = s.enforce_budget_hard_limit && (s.today_estimated_cost_usd >= s.daily_budget_usd ||
                                                           session_calls >= s.per_session_max_calls);
    return records::encode(s);
}

Result<Json> get_token_usage_stats(Context& ctx, const Args& args) {
    auto period = KORVU_TRY(args.optional<std::string>("period")).value_or("week");
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return records::encode(KORVU_TRY(llm_usage_summary(*kb, period)));
}

// The model calls of one Ask turn for the inspector: the page notes the
// newest id when the turn starts and asks for what came after when it ends.
Result<Json> list_llm_calls(Context& ctx, const Args& args) {
    constexpr std::int64_t kMaxCalls = 50;
    auto after = KORVU_TRY(args.optional<std::int64_t>("afterId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    Json out = Json::object();
    Json calls = Json::array();
    // When nothing newer exists, the caller's own id is answered again, so its position never
    // falls back to 0.
    std::int64_t last = after.value_or(0);
    if (after) {
        // At most kMaxCalls rows are asked for in one go. The last row's id becomes last_id, which
        // the page can send as the next afterId to continue.
        for (const auto& row : KORVU_TRY(llm_calls_after(*kb, *after, kMaxCalls))) {
            last = row.id;
            Json c = Json::object();
            c["id"] = row.id;
            c["provider"] = row.provider;
            c["model"] = row.model;
            c["operation"] = row.operation;
            c["prompt_tokens"] = row.prompt_tokens;
            c["completion_tokens"] = row.completion_tokens;
            c["total_cost_usd"] = row.total_cost_usd;
            // Stored as a number; any value but 0 is answered as true.
            c["success"] = row.success != 0;
            c["latency_ms"] = row.latency_ms;
            c["created_at"] = row.created_at;
            calls.push_back(std::move(c));
        }
    } else {
        // Without an afterId this only marks the start of a turn: the newest id and an empty call
        // list.
        last = KORVU_TRY(llm_last_call_id(*kb));
    }
    out["last_id"] = last;
    out["calls"] = std::move(calls);
    return out;
}

Result<Phase0KpiBaseline> baseline_of(Context& ctx) {
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return phase0_kpi_baseline(*kb);
}

Result<Json> evaluate_release_gates(Context& ctx, const Args&) {
    return records::encode(llm::check_release_gates(KORVU_TRY(baseline_of(ctx))));
}

Result<Json> enforce_release_gates(Context& ctx, const Args& args) {
    // A call that leaves the flag out is a real run and may change the saved settings.
    const bool dry_run = KORVU_TRY(args.optional<bool>("dryRun")).value_or(false);
    auto baseline = KORVU_TRY(baseline_of(ctx));
    ReleaseGateEnforcement result;
    result.dry_run = dry_run;
    result.gate_report = llm::check_release_gates(baseline);
    // Records the verdict from before any tightening. The gates are not evaluated again
    // afterwards, so the report in the answer describes the old state.
    result.passed_before_enforcement = result.gate_report.passed;
    {
        auto current = ctx.llm->config->lock();
        // The tightening works on a copy. The configuration in memory is replaced only after the
        // save succeeded, so a failed save leaves it as it was.
        LlmConfig working = *current;
        result.actions = llm::tighten_for_failed_gates(result.gate_report, working, !dry_run);
        // A dry run still lists its actions but saves nothing, and a run without actions skips the
        // write.
        if (!dry_run && !result.actions.empty()) {
            if (auto saved = save_llm_config(ctx.credentials.get(), working); !saved)
                return fail(redact_error_message(saved.error(), std::vector<std::string>{working.api_key}));
            *current = std::move(working);
        }
        // Set on dry runs too, so a time here does not prove a change. A clock before 1970 gives 0
        // instead of a negative value.
        result.applied_at_ms = std::max<std::int64_t>(unix_millis_now(), 0);
    }
    return records::encode(result);
}

Result<Json> get_workspace_llm_settings_command(Context& ctx, const Args& args) {
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    // Resolved and read under one lock, so the workspace cannot change between the two steps.
    const std::string workspace_id = KORVU_TRY(workspace_or_active(**kb, workspace));
    return records::encode(KORVU_TRY(get_workspace_llm_settings(**kb, workspace_id)));
}

Result<Json> upsert_workspace_llm_settings_command(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<WorkspaceLlmSettingsInput>("input"));
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    // Refused before the workspace is resolved, which may store the fallback.
    KORVU_TRY_VOID(check_workspace_llm_settings_sizes(input.adapter_id, input.accuracy_mode));
    const std::string workspace_id = KORVU_TRY(workspace_or_active(**kb, workspace));
    // A missing offline flag is handed over as false, so the store cannot tell it from an explicit
    // false; a caller who wants it on must send it each time.
    return records::encode(KORVU_TRY(upsert_workspace_llm_settings(**kb, workspace_id, input.adapter_id,
                                                                   input.accuracy_mode, input.offline.value_or(false))));
}

}  // namespace

void register_llm_settings_commands(CommandTable& table) {
    table.add_async("test_llm_connection", test_llm_connection);
    table.add_async("fetch_available_models", fetch_available_models);
    table.add_async("download_local_model", download_local_model);
    table.add_async("get_llm_config", get_llm_config);
    table.add_async("update_llm_config", update_llm_config);
    table.add_async("set_provider_preference", set_provider_preference);
    table.add_async("get_provider_preference", get_provider_preference);
    table.add_async("get_llm_budget_status", get_llm_budget_status);
    table.add_async("get_token_usage_stats", get_token_usage_stats);
    table.add_async("list_llm_calls", list_llm_calls);
    table.add_async("evaluate_release_gates", evaluate_release_gates);
    table.add_async("enforce_release_gates", enforce_release_gates);
    // For the two workspace commands the handler names differ from the command names, because the
    // plain names belong to the store functions they call.
    table.add_async("get_workspace_llm_settings", get_workspace_llm_settings_command);
    table.add_async("upsert_workspace_llm_settings", upsert_workspace_llm_settings_command);
}

}  // namespace korvu
