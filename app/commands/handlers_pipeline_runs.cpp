// The one-shot pipeline run (with its draft save and dry run) and the
// scheduler tick that starts due pipelines.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "app/commands/handlers.hpp"
#include "app/commands/jobs_frame.hpp"
#include "app/commands/pipeline_spec_write.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/memory/lineage/lineage.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/pipelines/run_logs.hpp"
#include "app/memory/pipelines/runs.hpp"
#include "app/pipelines/cron_interval.hpp"
#include "app/pipelines/dag.hpp"
#include "app/pipelines/dq_evaluation.hpp"
#include "app/pipelines/dry_run.hpp"
#include "app/pipelines/run_lifecycle.hpp"
#include "app/pipelines/spec_lineage.hpp"
#include "app/records/pipeline_forms.hpp"
#include "app/run_targets/target_secrets.hpp"
#include "app/state/app_state.hpp"
#include "common/text.hpp"
#include "app/records/pipelines_row_forms.hpp"

namespace korvu {

namespace {

constexpr std::string_view kDefaultTarget = "rt_local_stub";

// The handles are copied and the slots let go at once: a run can take
// minutes, and no other command may wait on the slots meanwhile.
struct Handles {
    std::shared_ptr<KnowledgeBase> kb;
    std::shared_ptr<QueryEngine> engine;
};

Result<Handles> copy_handles(Context& ctx) {
    Handles h;
    h.engine = ctx.app->engine->snapshot();
    h.kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return h;
}

// A remote target's keys come back from the store for each backend call.
RunTargetKeys target_keys(Context& ctx) {
    return [store = ctx.credentials](const RunTargetRow& row) {
        return restore_run_target_secrets(store.get(), row);
    };
}

// The draft is stored normalised, and nothing of the run starts unless it
// could be stored and read back.
Result<void> save_draft(const KnowledgeBase& kb, const std::string& pipeline_id, const std::string& name,
                        std::string_view spec_json) {
    const CheckedPipelineSpec checked = KORVU_TRY(check_pipeline_spec(spec_json));
    // The stored owner stays: saving a draft is editing, not taking over.
    KORVU_TRY_VOID(save_pipeline_spec_draft(kb, pipeline_id, name, checked.text, checked.default_connection_id));
    refresh_spec_lineage(kb, pipeline_id, checked.spec);
    auto back = KORVU_TRY(get_pipeline_spec(kb, pipeline_id));
    if (!back) return fail(sqlite::row_not_found());
    return {};
}

Result<PipelineStubRunResult> dry_run(const KnowledgeBase& kb, const std::string& pipeline_id) {
    auto row = KORVU_TRY(get_pipeline_spec(kb, pipeline_id));
    if (!row) return fail("pipeline not found");
    auto scheduled = schedule_pipeline_dag(row->spec_json);
    if (!scheduled) return fail(scheduled.error().message());
    const SpecRunValues values = spec_run_values(scheduled->normalized.spec);
    DryRunInputs in{new_pipeline_run_id(pipeline_id),
                    scheduled->normalized.spec,
                    pipeline_id,
                    row->name,
                    scheduled->report.node_count,
                    scheduled->report,
                    scheduled->schedule,
                    values.target_dataset_id,
                    values.quarantine_enabled,
                    values.quarantine_partition};
    const std::string lease_key = pipeline_run_lease_key(in.spec, pipeline_id);
    KORVU_TRY_VOID(acquire_pipeline_run_lease(kb, lease_key, in.run_id, pipeline_id));
    auto result = execute_pipeline_dry_run(kb, in);
    (void)release_pipeline_run_lease_held_by(kb, lease_key, in.run_id);
    return result;
}

Result<PipelineStubRunResult> real_run(const Handles& h, const std::string& pipeline_id,
                                       const std::optional<std::string>& run_target_id, const RunTargetKeys& keys) {
    std::string target(trim_unicode_ws(run_target_id.value_or("")));
    if (target.empty()) target = kDefaultTarget;
    auto sub = start_pipeline_run(*h.kb, pipeline_id, target, h.engine, keys);
    if (!sub) return fail(sub.error().message());
    auto reports = dq_run_reports_for_run(*h.kb, sub->run_id).value_or(std::vector<DqRunReportRow>{});
    auto spec = KORVU_TRY(get_pipeline_spec(*h.kb, pipeline_id));
    // A run that ended here was gated on this engine already; evaluating it
    // again would only repeat the same queries.
    if (h.engine && spec && !is_terminal_run_status(sub->status)) {
        if (auto dq = evaluate_pipeline_dq(*h.kb, sub->run_id, spec->spec_json, h.engine); !dq) {
            const std::string error = dq.error().message();
            (void)append_pipeline_run_log(*h.kb, sub->run_id, "warn",
                                          fmt::format("DQ engine evaluation failed; fallback reports retained: {}", error),
                                          to_json_text(Json{{"error", error}}));
        }
        reports = dq_run_reports_for_run(*h.kb, sub->run_id).value_or(std::vector<DqRunReportRow>{});
    }
    return PipelineStubRunResult{sub->run_id, sub->status, false, std::move(reports), sub->dry_run_report};
}

Result<Json> run_pipeline_phase3_stub(Context& ctx, const Args& args) {
    const auto pipeline_id = KORVU_TRY(args.required<std::string>("pipelineId"));
    const auto dry = KORVU_TRY(args.required<bool>("dryRun"));
    const auto run_target_id = KORVU_TRY(args.optional<std::string>("runTargetId"));
    const auto spec_json = KORVU_TRY(args.optional<std::string>("specJson"));
    const auto pipeline_name = KORVU_TRY(args.optional<std::string>("pipelineName"));
    const Handles h = KORVU_TRY(copy_handles(ctx));
    if (spec_json && !trim_unicode_ws(*spec_json).empty()) {
        if (auto saved = save_draft(*h.kb, pipeline_id, pipeline_name.value_or(pipeline_id), *spec_json); !saved)
            return fail("failed to persist draft before run: " + saved.error().message());
    }
    auto result = dry ? dry_run(*h.kb, pipeline_id) : real_run(h, pipeline_id, run_target_id, target_keys(ctx));
    if (!result) return fail(result.error().message());
    return records::encode(*result);
}

// The window's lower bound as `created_at` text; none when it would fall
// before the dates that text can hold, so that any success blocks.
std::optional<std::string> window_start(std::int64_t now_s, std::int64_t interval_minutes) {
    constexpr std::int64_t kYear1000 = -30610224000;  // 1000-01-01 00:00:00 UTC
    std::int64_t span = 0;
    std::int64_t start = 0;
    if (__builtin_mul_overflow(interval_minutes, std::int64_t{60}, &span) ||
        __builtin_sub_overflow(now_s, span, &start) || start < kYear1000)
        return std::nullopt;
    const std::time_t t = static_cast<std::time_t>(start);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::nullopt;
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return std::nullopt;
    return std::string(buf);
}

std::atomic<bool>& tick_busy() {
    static std::atomic<bool> busy{false};
    return busy;
}

Result<Json> tick_pipeline_scheduler(Context& ctx, const Args& args) {
    const auto text = KORVU_TRY(args.required<std::string>("schedulesJson"));
    auto entries = read_schedules_json(text);
    if (!entries) return fail(entries.error());
    Json started = Json::array();
    if (entries->empty()) return started;
    // One tick at a time: a tick that finds one running has nothing to add,
    // the running one already saw every due pipeline.
    bool expected = false;
    if (!tick_busy().compare_exchange_strong(expected, true)) return started;
    struct Release {
        ~Release() { tick_busy().store(false); }
    } release;
    auto h = copy_handles(ctx);
    if (!h) return fail(h.error().message());
    const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    for (const auto& entry : *entries) {
        const auto since = window_start(now_s, cron_interval_minutes(entry.cron));
        auto succeeded = count_succeeded_runs_since(*h->kb, entry.pipeline_id, since);
        auto active = succeeded ? count_active_pipeline_runs(*h->kb, entry.pipeline_id) : Result<std::int64_t>(0);
        if (!succeeded || !active) {
            std::fprintf(stderr, "Scheduler: could not read runs of pipeline %s: %s\n", entry.pipeline_id.c_str(),
                         (!succeeded ? succeeded.error() : active.error()).message().c_str());
            continue;
        }
        if (*succeeded > 0 || *active > 0) continue;
        auto sub = start_pipeline_run(*h->kb, entry.pipeline_id, kDefaultTarget, h->engine, target_keys(ctx));
        if (!sub) {
            std::fprintf(stderr, "Scheduler: failed to trigger pipeline %s: %s\n", entry.pipeline_id.c_str(),
                         sub.error().message().c_str());
            continue;
        }
        started.push_back(entry.pipeline_id);
        if (ctx.events)
            ctx.events->emit("pipeline:run_completed", Json{{"run_id", sub->run_id},
                                                             {"pipeline_id", sub->pipeline_id},
                                                             {"status", sub->status},
                                                             {"source", "scheduler"}});
    }
    return started;
}

// Submit, poll and cancel copy their handles and hold no slot across the
// lifecycle, which may wait on a remote service or run a whole pipeline here:
// the lists answer meanwhile, and the lifecycle's registry keeps one
// execution per run.
Result<Json> submit_pipeline_run(Context& ctx, const Args& args) {
    const auto pipeline_id = KORVU_TRY(args.required<std::string>("pipelineId"));
    const auto run_target_id = KORVU_TRY(args.required<std::string>("runTargetId"));
    const Handles h = KORVU_TRY(copy_handles(ctx));
    auto sub = start_pipeline_run(*h.kb, pipeline_id, run_target_id, h.engine, target_keys(ctx));
    if (!sub) return fail(sub.error().message());
    // Named for the page's listener, which learns of every started run this way.
    if (ctx.events)
        ctx.events->emit("pipeline:run_completed",
                         Json{{"run_id", sub->run_id}, {"pipeline_id", sub->pipeline_id}, {"status", sub->status}});
    sub->dry_run_report.reset();
    return records::encode(*sub);
}

Result<Json> poll_pipeline_run(Context& ctx, const Args& args) {
    const auto run_id = KORVU_TRY(args.required<std::string>("runId"));
    const Handles h = KORVU_TRY(copy_handles(ctx));
    auto row = poll_pipeline_run_state(*h.kb, run_id, h.engine, target_keys(ctx));
    if (!row) return fail(row.error().message());
    return records::encode(*row);
}

Result<Json> cancel_pipeline_run(Context& ctx, const Args& args) {
    const auto run_id = KORVU_TRY(args.required<std::string>("runId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    auto cancelled = cancel_pipeline_run_on_target(*kb, run_id, target_keys(ctx));
    if (!cancelled) return fail(cancelled.error().message());
    return Json(*cancelled);
}

}  // namespace

void register_pipeline_run_commands(CommandTable& table) {
    table.add_async("run_pipeline_phase3_stub", run_pipeline_phase3_stub);
    table.add_async("tick_pipeline_scheduler", tick_pipeline_scheduler);
    table.add_async("submit_pipeline_run", submit_pipeline_run);
    table.add_async("poll_pipeline_run", poll_pipeline_run);
    table.add_async("cancel_pipeline_run", cancel_pipeline_run);
}

}  // namespace korvu
