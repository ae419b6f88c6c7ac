// Running SQL: directly on the active engine or a profile's engine, as
// background jobs, and the reads of the analytical session and schema.
#include <algorithm>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/active_engine.hpp"
#include "app/execution/engine_factory.hpp"
#include "app/execution/logical_views.hpp"
#include "app/execution/query_forms.hpp"
#include "app/execution/query_jobs.hpp"
#include "app/memory/store_execution.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

// Views first: an unreadable view table (or none yet) leaves the SQL as it is.
std::string with_logical_views(AppState& app, const std::string& sql) {
    auto kb = app.kb->snapshot();
    if (!kb) return sql;
    auto views = list_logical_views(*kb, kLogicalViewReadLimit);
    if (!views) return sql;
    return expand_logical_views(sql, *views);
}

// The engine cached for a profile, or a new one built from the saved profile.
Result<std::shared_ptr<QueryEngine>> load_cached_engine(Context& ctx, const std::string& profile_key) {
    AppState& app = *ctx.app;
    {
        auto cache = app.engine_cache->lock();
        if (auto it = cache->find(profile_key); it != cache->end()) return it->second;
    }
    auto row = KORVU_TRY(find_connection_profile(app, profile_key));
    if (!ctx.credentials) return fail("credential store is not available");
    auto secrets = KORVU_TRY(load_profile_secret_map(*ctx.credentials, row, "load_cached_engine"));
    auto built = KORVU_TRY(build_engine_from_profile(row, secrets));
    {
        auto cache = app.engine_cache->lock();
        (*cache)[profile_key] = built.engine;
    }
    return built.engine;
}

Result<Json> execute_query_body(Context& ctx, const Args& args) {
    auto sql = KORVU_TRY(args.required<std::string>("sql"));
    auto profile_key = KORVU_TRY(args.optional<std::string>("profileKey"));
    auto client_epoch = KORVU_TRY(args.optional<std::uint64_t>("clientSessionEpoch"));
    AppState& app = *ctx.app;
    const std::string expanded = with_logical_views(app, sql);
    std::shared_ptr<QueryEngine> engine;
    if (!profile_key) {
        const std::uint64_t epoch = app.session->snapshot().epoch;
        if (client_epoch && *client_epoch != epoch) return fail(stale_session_message(*client_epoch, epoch));
        engine = app.engine->snapshot();
        if (!engine) {
            auto info = engine_not_configured_error();
            return fail(info.code + ": " + info.message);
        }
    } else {
        engine = KORVU_TRY(load_cached_engine(ctx, *profile_key));
    }
    auto outcome = run_query_with_limits(engine, expanded);
    if (!outcome) return fail(outcome.error().code + ": " + outcome.error().message);
    return query_result_json(outcome->result);
}

Json job_or_null(const std::optional<QueryExecutionJob>& job) { return job ? job->to_json() : Json(nullptr); }

}  // namespace

void register_query_commands(CommandTable& table) {
    table.add_async("execute_query", execute_query_body);

    table.add_async("get_analytical_session", [](Context& ctx, const Args&) -> Result<Json> {
        return ctx.app->session->snapshot().to_json();
    });

    table.add_async("get_active_profile_key", [](Context& ctx, const Args&) -> Result<Json> {
        return Json(ctx.app->session->snapshot().active_profile_key.value_or(""));
    });

    table.add_async("get_schema_info", [](Context& ctx, const Args&) -> Result<Json> {
        auto slot = ctx.app->engine->lock();
        if (!*slot) return fail(std::string(kEngineNotConfiguredMessage));
        std::shared_ptr<QueryEngine> engine = *slot;
        auto schema = fetch_schema_bounded(engine, query_limits_from_env().timeout_ms);
        if (!schema) return fail(schema.error().message());
        if (!schema->engine_kind)
            if (auto kind = engine->engine_kind_name()) schema->engine_kind = std::string(*kind);
        normalize_schema_types(*schema);
        return schema_info_json(*schema);
    });

    table.add_async("submit_query_execution_job", [](Context& ctx, const Args& args) -> Result<Json> {
        auto sql = KORVU_TRY(args.required<std::string>("sql"));
        auto epoch = KORVU_TRY(args.optional<std::uint64_t>("clientSessionEpoch"));
        auto job = KORVU_TRY(enqueue_query_execution_job(ctx.app, sql, epoch));
        return job.to_json();
    });

    table.add_async("get_query_execution_job", [](Context& ctx, const Args& args) -> Result<Json> {
        auto id = KORVU_TRY(args.required<std::string>("jobId"));
        return job_or_null(get_query_execution_job(*ctx.app, id));
    });

    table.add_async("get_query_execution_result", [](Context& ctx, const Args& args) -> Result<Json> {
        auto id = KORVU_TRY(args.required<std::string>("jobId"));
        auto job = get_query_execution_job(*ctx.app, id);
        return job ? job->result_json() : Json(nullptr);
    });

    table.add_async("list_query_execution_jobs", [](Context& ctx, const Args& args) -> Result<Json> {
        auto limit = KORVU_TRY(args.optional<std::uint64_t>("limit")).value_or(50);
        limit = std::clamp<std::uint64_t>(limit, 1, 500);
        Json out = Json::array();
        for (const auto& job : list_query_execution_jobs(*ctx.app, limit)) out.push_back(job.to_json());
        return out;
    });

    table.add_async("cancel_query_execution_job", [](Context& ctx, const Args& args) -> Result<Json> {
        auto id = KORVU_TRY(args.required<std::string>("jobId"));
        return job_or_null(cancel_query_execution_job(*ctx.app, id));
    });

    table.add_async("retry_query_execution_job", [](Context& ctx, const Args& args) -> Result<Json> {
        auto id = KORVU_TRY(args.required<std::string>("jobId"));
        auto epoch = KORVU_TRY(args.optional<std::uint64_t>("clientSessionEpoch"));
        auto job = KORVU_TRY(retry_query_execution_job(ctx.app, id, epoch));
        return job.to_json();
    });

    table.add_async("list_query_job_checkpoints", [](Context& ctx, const Args& args) -> Result<Json> {
        auto id = KORVU_TRY(args.required<std::string>("jobId"));
        auto limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(200);
        limit = std::clamp<std::int64_t>(limit, 1, 1000);
        auto kb = ctx.app->kb->snapshot();
        if (!kb) return fail("Database not initialized");
        auto rows = list_query_job_checkpoints(*kb, id, limit);
        if (!rows) return fail(rows.error().message());
        Json out = Json::array();
        for (const auto& row : *rows) out.push_back(records::encode(row));
        return out;
    });
}

}  // namespace korvu
