// Workspace LLM settings, agent policies, the LLM usage log and summary, and
// the decomposition-plan cache.
#include <algorithm>

#include <fmt/format.h>

#include "app/memory/payload_guard.hpp"
#include "app/memory/llm/settings.hpp"

namespace korvu {

namespace {

// Pairs the label reported back in TokenUsageStats::period with the SQL cut-off that selects the
// rows. Both pointers refer to string literals, so the struct can be copied and returned freely
// with nothing to own.
struct UsageWindow {
    const char* label;
    const char* since;  //!< a fixed SQL expression, never outside text
};

// Only the returned literals go on into the result and the SQL; the caller's text is merely
// compared. The match is exact, so "Today" or an empty period falls through to the week. "today"
// means the trailing 24 hours, not the calendar day: asked at 09:00, it reaches back to 09:00
// yesterday.
UsageWindow usage_window(std::string_view period) {
    if (period == "today") return {"today", "datetime('now', '-1 day')"};
    if (period == "month") return {"month", "datetime('now', '-30 day')"};
    return {"week", "datetime('now', '-7 day')"};
}

// Receives the single aggregate row of totals_sql in llm_usage_summary. The members have the names
// and order of the columns selected there, so a change to one needs the same change in the other.
struct UsageTotals {
    std::int64_t total_calls{};
    std::int64_t successful_calls{};
    std::int64_t failed_calls{};
    std::int64_t prompt_tokens{};
    std::int64_t completion_tokens{};
    double estimated_cost_usd{};
    double avg_latency_ms{};

    static constexpr auto fields() {
        return std::tuple{KORVU_FIELD(UsageTotals, total_calls),       KORVU_FIELD(UsageTotals, successful_calls),
                          KORVU_FIELD(UsageTotals, failed_calls),      KORVU_FIELD(UsageTotals, prompt_tokens),
                          KORVU_FIELD(UsageTotals, completion_tokens), KORVU_FIELD(UsageTotals, estimated_cost_usd),
                          KORVU_FIELD(UsageTotals, avg_latency_ms)};
    }
    static Result<UsageTotals> from_row(const sqlite::Row& row) { return sqlite::read_fields<UsageTotals>(row); }
};

// The id travels with the plan so that get_cached_decomposition_plan can count the hit on exactly
// the row it read.
struct CachedPlan {
    std::int64_t id{};
    std::string plan_json{};
    static constexpr auto fields() {
        return std::tuple{KORVU_FIELD(CachedPlan, id), KORVU_FIELD(CachedPlan, plan_json)};
    }
    static Result<CachedPlan> from_row(const sqlite::Row& row) { return sqlite::read_fields<CachedPlan>(row); }
};

// Shared by the totals and the per-model query of llm_usage_summary, so both compute their figures
// alike. SUM and AVG give NULL when no row has a value, and COALESCE turns that into zero for the
// non-optional members. The per-model query also sorts by the alias estimated_cost_usd, so
// renaming it here breaks that ORDER BY.
constexpr std::string_view kUsageSums =
    "COALESCE(SUM(prompt_tokens), 0) AS prompt_tokens, "
    "COALESCE(SUM(completion_tokens), 0) AS completion_tokens, "
    "COALESCE(SUM(total_cost_usd), 0.0) AS estimated_cost_usd, "
    "COALESCE(AVG(latency_ms), 0.0) AS avg_latency_ms";

}  // namespace

Result<WorkspaceLlmSettingsRow> get_workspace_llm_settings(const KnowledgeBase& kb, std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_one<WorkspaceLlmSettingsRow>(
        "SELECT workspace_id, adapter_id, accuracy_mode, offline, updated_at FROM workspace_llm_settings "
        "WHERE workspace_id = ?1",
        workspace_id);
}

Result<void> check_workspace_llm_settings_sizes(std::string_view adapter_id, std::string_view accuracy_mode) {
    KORVU_TRY_VOID(check_kb_payload_size("workspace_llm_settings.adapter_id", adapter_id.size()));
    return check_kb_payload_size("workspace_llm_settings.accuracy_mode", accuracy_mode.size());
}

// Both size checks run before a connection is taken, so an oversized value is refused with nothing
// written. The answer is read back rather than built from the arguments because updated_at is set
// by the database.
Result<WorkspaceLlmSettingsRow> upsert_workspace_llm_settings(const KnowledgeBase& kb, std::string_view workspace_id,
                                                              std::string_view adapter_id,
                                                              std::string_view accuracy_mode, bool offline) {
    KORVU_TRY_VOID(check_workspace_llm_settings_sizes(adapter_id, accuracy_mode));
    {
        // The inner scope ends this connection handle before get_workspace_llm_settings asks for
        // its own, so this call does not hold two at once.
        auto conn = KORVU_TRY(kb.connection());
        KORVU_TRY(conn->execute(
            "INSERT INTO workspace_llm_settings (workspace_id, adapter_id, accuracy_mode, offline) "
            "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(workspace_id) DO UPDATE SET adapter_id = excluded.adapter_id, "
            "accuracy_mode = excluded.accuracy_mode, offline = excluded.offline, updated_at = CURRENT_TIMESTAMP",
            workspace_id, adapter_id, accuracy_mode, offline));
    }
    return get_workspace_llm_settings(kb, workspace_id);
}

Result<AgentPolicyRow> upsert_agent_policy(const KnowledgeBase& kb, std::string_view policy_id, std::string_view name,
                                           std::string_view policy_json) {
    KORVU_TRY_VOID(check_kb_payload_size("agent_policies.policy_id", policy_id.size()));
    KORVU_TRY_VOID(check_kb_payload_size("agent_policies.name", name.size()));
    KORVU_TRY_VOID(check_kb_payload_size("agent_policies.policy_json", policy_json.size()));
    auto conn = KORVU_TRY(kb.connection());
    // An existing policy is updated in place: created_at is absent from the SET list and so
    // survives. An INSERT OR REPLACE would delete the old row and lose it.
    KORVU_TRY(conn->execute(
        "INSERT INTO agent_policies (policy_id, name, policy_json) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(policy_id) DO UPDATE SET name = excluded.name, policy_json = excluded.policy_json, "
        "updated_at = CURRENT_TIMESTAMP",
        policy_id, name, policy_json));
    return conn->query_one<AgentPolicyRow>(
        "SELECT policy_id, name, policy_json, created_at, updated_at FROM agent_policies WHERE policy_id = ?1",
        policy_id);
}

Result<bool> delete_agent_policy(const KnowledgeBase& kb, std::string_view policy_id) {
    auto conn = KORVU_TRY(kb.connection());
    // execute answers the number of rows changed, so an unknown policy_id gives false rather than
    // an error.
    return KORVU_TRY(conn->execute("DELETE FROM agent_policies WHERE policy_id = ?1", policy_id)) != 0;
}

// The clamp matters at both ends: 0 becomes 1, 1000 becomes 200, and a negative limit, which
// SQLite reads as no limit, becomes 1.
Result<std::vector<AgentPolicyRow>> list_agent_policies(const KnowledgeBase& kb, std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<AgentPolicyRow>(
        "SELECT policy_id, name, policy_json, created_at, updated_at FROM agent_policies "
        "ORDER BY datetime(updated_at) DESC, rowid DESC LIMIT ?1",
        std::clamp<std::int64_t>(limit, 1, kMaxAgentPolicyPage));
}

// The row's id and created_at are not bound here but left to the table. The summaries select on
// created_at and llm_calls_after pages on id.
Result<void> record_llm_usage(const KnowledgeBase& kb, std::string_view provider, std::string_view model,
                              std::string_view operation, std::int64_t prompt_tokens, std::int64_t completion_tokens,
                              double total_cost_usd, bool success, std::int64_t latency_ms) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO llm_usage_logs (provider, model, operation, prompt_tokens, completion_tokens, total_cost_usd, "
        "success, latency_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        provider, model, operation, prompt_tokens, completion_tokens, total_cost_usd, success, latency_ms));
    return {};
}

Result<TokenUsageStats> llm_usage_summary(const KnowledgeBase& kb, std::string_view period) {
    const UsageWindow window = usage_window(period);
    // COUNT gives 0 on an empty window, but the CASE sums need COALESCE. Three rows with success
    // 1, 1 and 0 give total_calls 3, successful_calls 2 and failed_calls 1. The {} places take
    // only fixed SQL from this file, because text spliced in this way is not escaped.
    const std::string totals_sql = fmt::format(
        "SELECT COALESCE(COUNT(*), 0) AS total_calls, "
        "COALESCE(SUM(CASE WHEN success = 1 THEN 1 ELSE 0 END), 0) AS successful_calls, "
        "COALESCE(SUM(CASE WHEN success = 0 THEN 1 ELSE 0 END), 0) AS failed_calls, {} "
        "FROM llm_usage_logs WHERE created_at >= {}",
        kUsageSums, window.since);
    // Uses the same window as the totals. A provider and model pair with no calls in it gets no
    // row, so by_model is empty when nothing was logged.
    const std::string by_model_sql = fmt::format(
        "SELECT provider, model, COUNT(*) AS calls, {} FROM llm_usage_logs WHERE created_at >= {} "
        "GROUP BY provider, model ORDER BY estimated_cost_usd DESC, calls DESC",
        kUsageSums, window.since);
    auto conn = KORVU_TRY(kb.connection());
    auto totals = KORVU_TRY(conn->query_one<UsageTotals>(totals_sql));
    auto by_model = KORVU_TRY(conn->query<LlmUsageByModelRow>(by_model_sql));
    auto hits = KORVU_TRY(conn->query_one<std::int64_t>(
        "SELECT COALESCE(SUM(hit_count), 0) AS decomposition_cache_hits_total FROM llm_decomposition_cache"));
    TokenUsageStats stats;
    stats.period = window.label;
    stats.total_calls = totals.total_calls;
    stats.successful_calls = totals.successful_calls;
    stats.failed_calls = totals.failed_calls;
    stats.prompt_tokens = totals.prompt_tokens;
    stats.completion_tokens = totals.completion_tokens;
    stats.estimated_cost_usd = totals.estimated_cost_usd;
    stats.avg_latency_ms = totals.avg_latency_ms;
    stats.decomposition_cache_hits_total = hits;
    stats.by_model = std::move(by_model);
    return stats;
}

// An empty optional is a successful miss, distinct from a database error. The hit is counted
// before the plan is handed out, so a failed update returns its error and no plan.
Result<std::optional<std::string>> get_cached_decomposition_plan(const KnowledgeBase& kb, std::string_view goal_hash,
                                                                 std::string_view schema_signature) {
    auto conn = KORVU_TRY(kb.connection());
    auto found = KORVU_TRY(conn->query_optional<CachedPlan>(
        "SELECT id, plan_json FROM llm_decomposition_cache WHERE goal_hash = ?1 AND schema_signature = ?2", goal_hash,
        schema_signature));
    if (!found) return std::optional<std::string>{};
    KORVU_TRY(conn->execute(
        "UPDATE llm_decomposition_cache SET hit_count = hit_count + 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
        found->id));
    return std::optional<std::string>(std::move(found->plan_json));
}

Result<void> put_cached_decomposition_plan(const KnowledgeBase& kb, std::string_view goal_hash,
                                           std::string_view schema_signature, std::string_view plan_json) {
    // Unlike the user-facing stores, the plan cache takes a plan of any size:
    // it only ever holds what the planner itself produced.
    auto conn = KORVU_TRY(kb.connection());
    // The conflict clause needs a unique index on exactly (goal_hash, schema_signature). Updating
    // in place keeps the row's id as well as its hit_count, so an id just read by
    // get_cached_decomposition_plan still names the same pair.
    KORVU_TRY(conn->execute(
        "INSERT INTO llm_decomposition_cache (goal_hash, schema_signature, plan_json) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(goal_hash, schema_signature) DO UPDATE SET plan_json = excluded.plan_json, "
        "updated_at = CURRENT_TIMESTAMP",
        goal_hash, schema_signature, plan_json));
    return {};
}

namespace {

// The eight placeholders are bound by position in insert_usage. Provider, model and operation are
// all text, so swapping two of them would store wrong rows without an error.
constexpr std::string_view kInsertUsage =
    "INSERT INTO llm_usage_logs (provider, model, operation, prompt_tokens, completion_tokens, total_cost_usd, "
    "success, latency_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// Renewal has to reset created_at, because prompt_cache_hit counts the time to live from it; with
// only the text replaced, an expired row would stay expired. An answer renewed at 10:05:00 with 60
// seconds to live expires at 10:06:00, whenever it was first stored. hit_count is left out of the
// SET list and so carries on.
constexpr std::string_view kStoreAnswer =
    "INSERT INTO llm_prompt_cache (provider, model, operation, prompt_hash, response_text, ttl_seconds) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(provider, model, operation, prompt_hash) DO UPDATE SET "
    "response_text = excluded.response_text, ttl_seconds = excluded.ttl_seconds, "
    "created_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP";

// Takes the caller's connection instead of the knowledge base so that the insert joins a
// transaction already open on it. The result is handed back because the callers differ:
// record_llm_call passes a failure on, while prompt_cache_hit drops it.
Result<std::uint64_t> insert_usage(sqlite::Connection& conn, const LlmUsageEntry& u) {
    return conn.execute(kInsertUsage, u.provider, u.model, u.operation, u.prompt_tokens, u.completion_tokens,
                        u.total_cost_usd, u.success, u.latency_ms);
}

}  // namespace

// Pages by id: pass the last id received as the next after_id. With rows 41, 42 and 43, after_id
// 40 and limit 2 give 41 and 42, then after_id 42 gives 43. The limit is not clamped here: 0 gives
// no rows, and a negative value means no limit to SQLite. A NULL created_at is read as empty text.
Result<std::vector<LlmCallRow>> llm_calls_after(const KnowledgeBase& kb, std::int64_t after_id, std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<LlmCallRow>(
        "SELECT id, provider, model, operation, prompt_tokens, completion_tokens, total_cost_usd, success, latency_ms, "
        "COALESCE(created_at, '') AS created_at FROM llm_usage_logs WHERE id > ?1 ORDER BY id LIMIT ?2",
        after_id, limit);
}

// MAX without GROUP BY yields one row even for an empty table, so query_one still finds a row and
// COALESCE makes its NULL a 0. Passing the result to llm_calls_after gives only calls logged
// later.
Result<std::int64_t> llm_last_call_id(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_one<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM llm_usage_logs");
}

// Covers the same trailing 24 hours as the "today" window. Failed calls count too, with whatever
// cost was logged for them.
Result<double> llm_cost_last_day(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_one<double>(
        "SELECT COALESCE(SUM(total_cost_usd), 0.0) FROM llm_usage_logs WHERE created_at >= datetime('now', '-1 day')");
}

Result<std::optional<std::string>> prompt_cache_hit(const KnowledgeBase& kb, const PromptCacheKey& key,
                                                    const std::function<LlmUsageEntry(const std::string&)>& usage) {
    auto conn = KORVU_TRY(kb.connection());
    // A row is fresh while created_at plus ttl_seconds lies strictly after now. Stored at 12:00:00
    // with 60 seconds to live, it is a hit until 12:00:59 and a miss from 12:01:00; a time to live
    // of 0 is never a hit. Expired rows are passed over, not deleted, and a later store under the
    // same key renews them.
    auto row = KORVU_TRY(conn->query_optional<PromptCacheHitRow>(
        "SELECT id, response_text, hit_count FROM llm_prompt_cache WHERE provider = ?1 AND model = ?2 "
        "AND operation = ?3 AND prompt_hash = ?4 "
        "AND datetime(created_at, '+' || ttl_seconds || ' seconds') > datetime('now')",
        key.provider, key.model, key.operation, key.prompt_hash));
    // A miss leaves before the transaction, so it writes nothing and never calls `usage`.
    if (!row) return std::optional<std::string>{};
    KORVU_TRY_VOID(conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        KORVU_TRY(c.execute(
            "UPDATE llm_prompt_cache SET hit_count = hit_count + 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
            row->id));
        // The test is needed because calling an empty std::function throws. The callback reads
        // response_text here, so the move out of the row has to wait until the transaction is
        // over.
        if (usage) (void)insert_usage(c, usage(row->response_text));
        return {};
    }));
    return std::optional<std::string>(std::move(row->response_text));
}

// Runs the same statement as record_llm_call, so an answer stored by either route is renewed under
// the same rules.
Result<void> prompt_cache_store(const KnowledgeBase& kb, const PromptCacheKey& key, std::string_view response_text,
                                std::int64_t ttl_seconds) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(kStoreAnswer, key.provider, key.model, key.operation, key.prompt_hash, response_text,
                            ttl_seconds));
    return {};
}

Result<void> record_llm_call(const KnowledgeBase& kb, const LlmUsageEntry& usage, const PromptCacheKey* cache_key,
                             std::string_view response_text, std::int64_t ttl_seconds) {
    auto conn = KORVU_TRY(kb.connection());
    // Without a key there is one statement and nothing to group, so no explicit transaction is
    // opened; response_text and ttl_seconds are then ignored.
    if (!cache_key) {
        KORVU_TRY(insert_usage(*conn, usage));
        return {};
    }
    return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        // The usage row goes first and its failure is returned, so the answer is not cached when
        // the call could not be logged.
        KORVU_TRY(insert_usage(c, usage));
        // A failed statement rolls back alone; the usage row still commits.
        (void)c.execute(kStoreAnswer, cache_key->provider, cache_key->model, cache_key->operation,
                        cache_key->prompt_hash, response_text, ttl_seconds);
        return {};
    });
}

namespace {

// Receives the 14-day aggregate of phase0_kpi_baseline: raw counts and a sum, from which that
// function derives the ratios. The sql_ pair covers only calls whose operation contains
// generate_sql.
struct KpiUsage {
    std::int64_t total_calls{};
    std::int64_t successful_calls{};
    double total_cost{};
    std::int64_t sql_success{};
    std::int64_t sql_total{};
    static constexpr auto fields() {
        return std::tuple{KORVU_FIELD(KpiUsage, total_calls), KORVU_FIELD(KpiUsage, successful_calls),
                          KORVU_FIELD(KpiUsage, total_cost), KORVU_FIELD(KpiUsage, sql_success),
                          KORVU_FIELD(KpiUsage, sql_total)};
    }
    static Result<KpiUsage> from_row(const sqlite::Row& row) { return sqlite::read_fields<KpiUsage>(row); }
};

// The members are optional because the query has no COALESCE: AVG over no matching rows is NULL,
// which non_negative later turns into 0.
struct KpiBenchmarks {
    std::optional<double> dashboard_refresh_ms{};
    std::optional<double> end_to_end_ms{};
    static constexpr auto fields() {
        return std::tuple{KORVU_FIELD(KpiBenchmarks, dashboard_refresh_ms), KORVU_FIELD(KpiBenchmarks, end_to_end_ms)};
    }
    static Result<KpiBenchmarks> from_row(const sqlite::Row& row) { return sqlite::read_fields<KpiBenchmarks>(row); }
};

// Absent, negative and NaN values all become 0, while 12.5 stays 12.5.
double non_negative(std::optional<double> v) { return v && *v > 0.0 ? *v : 0.0; }  // NaN fails `> 0`

}  // namespace

Result<Phase0KpiBaseline> phase0_kpi_baseline(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    auto usage = KORVU_TRY(conn->query_one<KpiUsage>(
        "SELECT COUNT(*) AS total_calls, COALESCE(SUM(CASE WHEN success = 1 THEN 1 ELSE 0 END), 0) AS successful_calls, "
        "COALESCE(SUM(total_cost_usd), 0.0) AS total_cost, "
        "COALESCE(SUM(CASE WHEN operation LIKE '%generate_sql%' AND success = 1 THEN 1 ELSE 0 END), 0) AS sql_success, "
        "COALESCE(SUM(CASE WHEN operation LIKE '%generate_sql%' THEN 1 ELSE 0 END), 0) AS sql_total "
        "FROM llm_usage_logs WHERE created_at >= datetime('now', '-14 day')"));
    // Sorts the window's latencies and skips the first 95 percent, rounded down. With 10 calls the
    // offset is 9 (9.5 cut), which picks the tenth and slowest; with 100 it is 95, the 96th. The
    // outer MAX is there for the empty window: it turns no row into one NULL, which COALESCE makes
    // 0. Both created_at conditions must name the same window, or the offset no longer fits the
    // list.
    auto p95 = KORVU_TRY(conn->query_one<std::int64_t>(
        "SELECT COALESCE(MAX(latency_ms), 0) FROM (SELECT latency_ms FROM llm_usage_logs "
        "WHERE created_at >= datetime('now', '-14 day') ORDER BY latency_ms ASC LIMIT 1 OFFSET "
        "(SELECT CAST(COUNT(*) * 0.95 AS INTEGER) FROM llm_usage_logs WHERE created_at >= datetime('now', '-14 day')))"));
    // Each CASE has no ELSE, so rows of other metrics become NULL and AVG skips them. An ELSE 0
    // would drag both averages down.
    auto bench = KORVU_TRY(conn->query_one<KpiBenchmarks>(
        "SELECT AVG(CASE WHEN metric_name = 'dashboard_refresh_ms' THEN metric_value END) AS dashboard_refresh_ms, "
        "AVG(CASE WHEN metric_name = 'end_to_end_ms' THEN metric_value END) AS end_to_end_ms "
        "FROM phase0_benchmarks WHERE created_at >= datetime('now', '-30 day')"));
    const auto total = std::max<std::int64_t>(usage.total_calls, 0);
    const auto sql_total = std::max<std::int64_t>(usage.sql_total, 0);
    Phase0KpiBaseline b;
    // Guards the divisions: with no calls the fields keep their defaults. Four calls costing 0.30
    // in all, three of them successful, give 0.075 per call and a success rate of 0.75.
    if (total > 0) {
        b.llm_cost_per_call_usd = std::max(usage.total_cost, 0.0) / static_cast<double>(total);
        b.llm_success_rate =
            static_cast<double>(std::max<std::int64_t>(usage.successful_calls, 0)) / static_cast<double>(total);
    }
    // Has its own guard, since there may be calls in the window without any of them generating
    // SQL.
    if (sql_total > 0)
        b.llm_sql_validity_rate =
            static_cast<double>(std::max<std::int64_t>(usage.sql_success, 0)) / static_cast<double>(sql_total);
    b.llm_p95_latency_ms = std::max<std::int64_t>(p95, 0);
    b.benchmark_dashboard_refresh_ms = non_negative(bench.dashboard_refresh_ms);
    b.benchmark_end_to_end_ms = non_negative(bench.end_to_end_ms);
    return b;
}

}  // namespace korvu
