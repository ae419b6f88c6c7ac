// Running SQL: directly on the active engine or a profile's engine, as
// background jobs, and the reads of the analytical session and schema.
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/execution/active_engine.hpp"
#include "app/execution/engine_factory.hpp"
#include "app/execution/engine_setup.hpp"
#include "app/execution/logical_views.hpp"
#include "app/execution/query_forms.hpp"
#include "app/execution/query_jobs.hpp"
#include "app/memory/workspaces/credential_owners.hpp"
#include "app/memory/execution/execution.hpp"
#include "app/memory/analytics/layout_snapshots.hpp"
#include "app/governance/dashboard_approval.hpp"
#include "app/memory/agents/proposals.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/outcome/json_input.hpp"
#include "app/outcome/outcome_apply.hpp"
#include "app/outcome/outcome_tools.hpp"
#include "app/records/operator_row_forms.hpp"
#include "common/digest.hpp"
#include "app/records/row_forms.hpp"
#include "app/util/redaction.hpp"
#include "common/text.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

constexpr const char* kQueryJobFinishedEvent = "korvu://query_job_finished";

// Views first: an unreadable view table (or none yet) leaves the SQL as it is.
std::string with_logical_views(AppState& app, const std::string& sql) {
    auto kb = app.kb->snapshot();
    if (!kb) return sql;
    auto views = cached_logical_views(*kb, kLogicalViewReadLimit);
    if (!views) return sql;
    return expand_logical_views(sql, **views);
}

// The engine cached for a profile of the active workspace, or a new one built
// from the saved profile. The workspace is read first: after a switch, the same
// key names another workspace's profile and must not reach the engine (and the
// credentials) of the one used before.
Result<std::shared_ptr<QueryEngine>> load_cached_engine(Context& ctx, const std::string& profile_key) {
    AppState& app = *ctx.app;
    auto kb = KORVU_TRY(require_kb(app));
    auto workspace = get_active_workspace_id(*kb);
    if (!workspace) return fail(workspace.error().message());
    {
        auto cache = app.engine_cache->lock();
        if (auto it = cache->find(engine_cache_key(*workspace, profile_key)); it != cache->end()) return it->second;
    }
    auto row = KORVU_TRY(find_connection_profile(app, profile_key));
    if (!ctx.credentials) return fail("credential store is not available");
    KnowledgeBaseEntryOwners owners(*kb);
    auto secrets = KORVU_TRY(load_profile_secret_map(*ctx.credentials, row, "load_cached_engine", &owners));
    auto built = KORVU_TRY(build_engine_from_profile(row, secrets));
    {
        auto cache = app.engine_cache->lock();
        (*cache)[engine_cache_key(row.workspace_id, profile_key)] = built.engine;
    }
    return built.engine;
}

// Answers the capped result's text as the engine wrote it: rows go from the
// engine's vectors into this one buffer and are not copied again.
Result<std::string> execute_query_body(Context& ctx, const Args& args) {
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
    return std::move(outcome->json);
}

Json job_or_null(const std::optional<QueryExecutionJob>& job) { return job ? job->to_json() : Json(nullptr); }

constexpr std::string_view kAutoDashboardDecidedBy = "ui.dashboard.auto";

// A dashboard asked for in words: drafted, checked, queued as a proposal and
// approved at once on the user's behalf. A proposal the approval cannot take
// stays in the queue for a person, and the answer is the queued row.
Result<Json> enqueue_auto_dashboard_proposal_body(Context& ctx, const Args& args) {
    auto goal = KORVU_TRY(args.required<std::string>("goal"));
    auto schema_json = KORVU_TRY(args.required<std::string>("schemaJson"));
    // Held until the answer: queueing, approval and memory fact see one handle
    // and no other knowledge-base command interleaves.
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;

    const Json draft = KORVU_TRY(outcome::draft_dashboard_document(schema_json, goal));
    const std::string spec = KORVU_TRY(outcome::check_dashboard_spec(to_json_text(draft)));
    const Json document = KORVU_TRY(outcome::read_json_value(spec));
    const std::uint64_t widget_count = dashboard_widget_count(document);
    const std::string spec_hash = sha256_hex(spec);

    Json after = Json::object();
    after["widgetCount"] = widget_count;
    after["source"] = "enqueue_auto_dashboard_proposal";
    UnifiedProposalEnqueue request;
    request.request_id = "dashboard-auto-ui:" + spec_hash.substr(0, 16);
    request.kind = "dashboard_spec";
    request.title = "Auto-dashboard: " + std::string(take_chars(goal, 80));
    request.risk_tier = "medium";
    request.priority = 80;
    request.owner = "dashboard.ui";
    request.source_tool = "enqueue_auto_dashboard_proposal";
    request.before_json = to_json_text(Json{{"source", "ui.auto"}});
    request.proposed_json = spec;
    request.after_preview_json = to_json_text(after);
    request.critic_reasons_json = "[]";
    request.cost_preview_json = "{}";
    auto queued = enqueue_unified_proposal(kb, request);
    if (!queued) return fail(queued.error().message());
    const std::int64_t proposal_id = queued->proposal_id;

    auto revision = get_latest_unified_proposal_revision(kb, proposal_id);
    if (!revision || !*revision) {
        fmt::print(stderr,
                   "[dashboard-auto] proposal {} created but revision not found; user can approve from Agents\n",
                   proposal_id);
        return records::encode(*queued);
    }
    auto approval = approve_layout_snapshot(kb, proposal_id, **revision, std::string(kAutoDashboardDecidedBy));
    if (!approval) {
        fmt::print(stderr,
                   "[dashboard-auto] auto-approve failed for proposal {}: {}; left in queue for manual approval\n",
                   proposal_id, redact_error_message(approval.error()));
        return records::encode(*queued);
    }

    if (auto workspace = get_active_workspace_id(kb)) {
        Json evidence = Json::object();
        evidence["proposalId"] = proposal_id;
        evidence["dashboardId"] = approval->dashboard_id;
        evidence["snapshotId"] = approval->snapshot_id;
        evidence["decidedBy"] = kAutoDashboardDecidedBy;
        evidence["auto"] = true;
        // The approval stands whether or not the fact can be remembered.
        (void)upsert_workspace_memory_fact(kb, *workspace, "outcome_artifacts",
                                           fmt::format("dashboard_spec:{}:{}", proposal_id, approval->snapshot_id),
                                           "approved_dashboard_layout_snapshot", std::string(kAutoDashboardDecidedBy),
                                           to_json_text(evidence), std::nullopt);
    }
    return records::encode(approval->proposal);
}

}  // namespace

void register_query_commands(CommandTable& table) {
    table.add_async_text("execute_query", execute_query_body);
    table.add_async("enqueue_auto_dashboard_proposal", enqueue_auto_dashboard_proposal_body);

    table.add_async("get_analytical_session", [](Context& ctx, const Args&) -> Result<Json> {
        return ctx.app->session->snapshot().to_json();
    });

    table.add_async("get_active_profile_key", [](Context& ctx, const Args&) -> Result<Json> {
        return Json(ctx.app->session->snapshot().active_profile_key.value_or(""));
    });

    table.add_async_text("get_schema_info", [](Context& ctx, const Args&) -> Result<std::string> {
        // A copy of the handle: the listing runs with the engine part released.
        std::shared_ptr<QueryEngine> engine = ctx.app->engine->snapshot();
        if (!engine) return fail(std::string(kEngineNotConfiguredMessage));
        auto schema = fetch_schema_bounded(engine, query_limits_from_env().timeout_ms);
        if (!schema) return fail(schema.error().message());
        if (!schema->engine_kind)
            if (auto kind = engine->engine_kind_name()) schema->engine_kind = std::string(*kind);
        normalize_schema_types(*schema);
        // Tables the engine could not read are left out and named in the
        // answer, as the profile activation names the files it skipped.
        return schema_answer_text(*schema);
    });

    table.add_async("submit_query_execution_job", [](Context& ctx, const Args& args) -> Result<Json> {
        auto sql = KORVU_TRY(args.required<std::string>("sql"));
        auto epoch = KORVU_TRY(args.optional<std::uint64_t>("clientSessionEpoch"));
        // The Ask turn sets it for the SQL a model wrote; SQL Lab leaves it off.
        auto read_only = KORVU_TRY(args.optional<bool>("readOnly")).value_or(false);
        // The page that submitted hears the end at once rather than at its
        // next poll: the id and the status only, never rows or SQL.
        JobFinished notice = [events = ctx.events, window = ctx.window](const std::string& id,
                                                                        const std::string& status) {
            if (!events) return;
            Json payload = Json::object();
            payload["jobId"] = id;
            payload["status"] = status;
            events->emit_to(window, kQueryJobFinishedEvent, payload);
        };
        auto job = KORVU_TRY(enqueue_query_execution_job(ctx.app, sql, epoch, read_only, std::move(notice)));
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
        auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
        auto rows = list_query_job_checkpoints(*kb, id, limit);
        if (!rows) return fail(rows.error().message());
        Json out = Json::array();
        for (const auto& row : *rows) out.push_back(records::encode(row));
        return out;
    });
}

}  // namespace korvu
