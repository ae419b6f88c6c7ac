// Reviewing a pipeline before it changes or runs: schema change requests, dry
// runs and DAG checks, the workspace's dry-run policy with its temp-artifact
// cleanup, and the temp write that proves a pipeline may write under its
// lease. Every body holds the knowledge-base slot to its answer, so these
// commands never interleave with each other.
#include <fmt/format.h>

#include <chrono>
#include <algorithm>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/pipelines/dry_runs.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/pipelines/runs.hpp"
#include "app/memory/pipelines/schema_changes.hpp"
#include "app/pipelines/config_checks.hpp"
#include "app/pipelines/dag.hpp"
#include "app/pipelines/dry_run_workspace.hpp"
#include "app/pipelines/run_lifecycle.hpp"
#include "app/pipelines/schema_evolution.hpp"
#include "app/pipelines/spec_normalize.hpp"
#include "app/records/pipelines_row_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/query_limits.hpp"
#include "app/util/random.hpp"

namespace korvu {

namespace {

constexpr std::string_view kProposalLabel = "schema_change_requests.proposal_json";

// The command's answer is the outermost message alone.
template <class T>
Result<T> text_only(Result<T> r) {
    if (!r) return fail(r.error().message());
    return r;
}

// Arguments are read first, so a bad one is named even before the knowledge
// base opens; then the slot stays locked while the body runs: these commands
// are short and must not interleave with one another.
template <class Fn>
Result<Json> locked(Context& ctx, Fn&& fn) {
    auto slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    return text_only(fn(static_cast<const KnowledgeBase&>(**slot)));
}

// "{prefix}_{pipeline}_{ms}_{8 hex}": the clock alone would let two requests
// of one pipeline in one millisecond collide and lose the second.
std::string clock_id(std::string_view prefix, std::string_view pipeline_id) {
    return fmt::format("{}_{}_{}_{}", prefix, pipeline_id, now_unix_ms(), random_hex(4));
}

// --- Schema change requests -------------------------------------------------

Result<Json> propose_schema_change(Context& ctx, const Args& args) {
    NewSchemaChangeRequest r;
    r.pipeline_id = KORVU_TRY(args.required<std::string>("pipelineId"));
    r.step_id = KORVU_TRY(args.required<std::string>("stepId"));
    r.table_format = KORVU_TRY(args.required<std::string>("tableFormat"));
    r.proposal_json = KORVU_TRY(args.required<std::string>("proposalJson"));
    return locked(ctx, [&](const KnowledgeBase& kb) -> Result<Json> {
        KORVU_TRY_VOID(check_kb_payload_size(kProposalLabel, r.proposal_json.size()));
        auto proposal = parse_outside_json(r.proposal_json);
        if (!proposal) return fail(fmt::format("invalid proposal_json: {}", proposal.error().message()));
        const SchemaEvolutionResult check = check_schema_evolution(r.table_format, *proposal);
        r.diff_summary_json = to_json_text(check.diff_summary);
        r.blockers_json = to_json_text(Json(check.blockers));
        KORVU_TRY_VOID(check_kb_payload_size("schema_change_requests.diff_summary_json", r.diff_summary_json.size()));
        KORVU_TRY_VOID(check_kb_payload_size("schema_change_requests.blockers_json", r.blockers_json.size()));
        r.classification = check.breaking ? "breaking" : "compatible";
        r.request_id = clock_id("scr", r.pipeline_id);
        return records::encode(KORVU_TRY(insert_schema_change_request(kb, r)));
    });
}

Result<Json> approve_schema_change_cmd(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("requestId"));
    auto actor = KORVU_TRY(args.optional<std::string>("actor"));
    return locked(ctx, [&](const KnowledgeBase& kb) -> Result<Json> {
        return records::encode(KORVU_TRY(approve_schema_change(kb, id, actor)));
    });
}

Result<Json> reject_schema_change_cmd(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("requestId"));
    auto reason = KORVU_TRY(args.optional<std::string>("reason"));
    auto actor = KORVU_TRY(args.optional<std::string>("actor"));
    return locked(ctx, [&](const KnowledgeBase& kb) -> Result<Json> {
        return records::encode(KORVU_TRY(reject_schema_change(kb, id, reason, actor)));
    });
}

Result<Json> list_schema_change_requests_cmd(Context& ctx, const Args& args) {
    auto pipeline_id = KORVU_TRY(args.required<std::string>("pipelineId"));
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    return locked(ctx, [&](const KnowledgeBase& kb) -> Result<Json> {
        return records::encode(KORVU_TRY(list_schema_change_requests(kb, pipeline_id, limit)));
    });
}

// --- Dry runs and the DAG check ---------------------------------------------

Result<Json> dry_run_spec_text(const KnowledgeBase& kb, std::string_view spec_json) {
    return records::encode(KORVU_TRY(dry_run_spec_with_workspace_policy(kb, spec_json)));
}

Result<PipelineSpecRow> stored_pipeline(const KnowledgeBase& kb, std::string_view pipeline_id) {
    auto row = KORVU_TRY(get_pipeline_spec(kb, pipeline_id));
    if (!row) return fail("pipeline not found");
    return std::move(*row);
}

// The structure and the node settings, without the dry run's describe limits:
// a node the settings check refuses fails the whole check.
Result<DagValidationReport> validate_pipeline_dag_spec(std::string_view spec_json) {
    auto normalized = KORVU_TRY(normalize_pipeline_spec(spec_json));
    DagValidationReport report =
        validate_dag_structure(normalized.node_ids, normalized.edges, dag_depth_limit(normalized.spec));
    auto warnings = KORVU_TRY(parse_pipeline_config(normalized.spec));
    report.warnings.insert(report.warnings.end(), warnings.begin(), warnings.end());
    return report;
}

Result<Json> dry_run_pipeline_spec(Context& ctx, const Args& args) {
    auto spec = KORVU_TRY(args.required<std::string>("specJson"));
    return locked(ctx, [&](const KnowledgeBase& kb) { return dry_run_spec_text(kb, spec); });
}

Result<Json> dry_run_pipeline(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("pipelineId"));
    return locked(ctx, [&](const KnowledgeBase& kb) -> Result<Json> {
        return dry_run_spec_text(kb, KORVU_TRY(stored_pipeline(kb, id)).spec_json);
    });
}

Result<Json> validate_pipeline_dag(Context& ctx, const Args& args) {
    auto spec = KORVU_TRY(args.required<std::string>("specJson"));
    // Nothing is read, but the command answers like its neighbours while the
    // knowledge base is not open.
    return locked(ctx, [&](const KnowledgeBase&) -> Result<Json> {
        return records::encode(KORVU_TRY(validate_pipeline_dag_spec(spec)));
    });
}

// --- The dry-run policy and its temp writes ---------------------------------

Result<Json> get_dry_run_workspace_policy(Context& ctx, const Args&) {
    return locked(ctx, [&](const KnowledgeBase& kb) -> Result<Json> {
        auto row = KORVU_TRY(kb.get_dry_run_workspace_policy());
        return row ? records::encode(*row) : Json(nullptr);
    });
}

Result<Json> upsert_dry_run_workspace_policy_cmd(Context& ctx, const Args& args) {
    DryRunPolicyValues v;
    v.temp_prefix_uri = KORVU_TRY(args.optional<std::string>("tempPrefixUri"));
    v.retention_ttl_seconds = KORVU_TRY(args.required<std::int64_t>("retentionTtlSeconds"));
    v.cleanup_policy = KORVU_TRY(args.required<std::string>("cleanupPolicy"));
    v.allow_temp_writes = KORVU_TRY(args.required<bool>("allowTempWrites"));
    return locked(ctx, [&](const KnowledgeBase& kb) -> Result<Json> {
        return records::encode(KORVU_TRY(upsert_dry_run_workspace_policy(kb, v)));
    });
}

Result<Json> cleanup_dry_run_temp_artifacts(Context& ctx, const Args&) {
    return locked(ctx, [&](const KnowledgeBase& kb) -> Result<Json> {
        return Json(KORVU_TRY(kb.cleanup_expired_dry_run_artifacts()));
    });
}

// Seconds from `now` to the first instant that no longer has a four-digit
// year (10000-01-01T00:00:00Z).
std::int64_t seconds_left_before_year_10000(std::chrono::system_clock::time_point now) {
    constexpr std::int64_t kYear10000 = 253402300800;
    return kYear10000 - std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
}

// Everything that needs the lease: the policy, the marker and its row.
Result<DryRunTempArtifactRow> write_under_lease(const KnowledgeBase& kb, const std::string& pipeline_id,
                                                const std::string& run_id) {
    const DryRunWorkspacePolicy policy = dry_run_policy_from_row(KORVU_TRY(kb.get_dry_run_workspace_policy()));
    if (auto refused = check_temp_write_policy(true, policy)) return fail(*refused);
    const auto now = std::chrono::system_clock::now();
    const std::int64_t ttl = std::max<std::int64_t>(policy.retention_ttl_seconds, 1);
    if (ttl >= seconds_left_before_year_10000(now)) return fail("retention_ttl_seconds is too large");
    DryRunTempMarker marker{run_id, pipeline_id, rfc3339_utc(now), rfc3339_utc_after(now, ttl)};
    return write_dry_run_temp_marker(kb, *policy.temp_prefix_uri, marker);
}

Result<Json> execute_dry_run_temp_writes(Context& ctx, const Args& args) {
    auto pipeline_id = KORVU_TRY(args.required<std::string>("pipelineId"));
    auto spec_json = KORVU_TRY(args.optional<std::string>("specJson"));
    return locked(ctx, [&](const KnowledgeBase& kb) -> Result<Json> {
        auto stored = KORVU_TRY(stored_pipeline(kb, pipeline_id));
        auto normalized = KORVU_TRY(normalize_pipeline_spec(spec_json.value_or(stored.spec_json)));
        if (!spec_allows_dry_run_writes(normalized.spec)) return fail("spec dry_run.allow_writes is not true");

        // The same key as the pipeline's runs, so a run still writing to these
        // sinks keeps the temp write out.
        const std::string lease_key = pipeline_run_lease_key(normalized.spec, pipeline_id);
        const std::string run_id = clock_id("dra", pipeline_id);
        KORVU_TRY_VOID(acquire_pipeline_run_lease(kb, lease_key, run_id, pipeline_id));
        auto written = write_under_lease(kb, pipeline_id, run_id);
        // Only our own lease: a run that found ours stale may hold the key by now.
        (void)release_pipeline_run_lease_held_by(kb, lease_key, run_id);
        Json out = Json::array();
        out.push_back(records::encode(KORVU_TRY(std::move(written))));
        return out;
    });
}

}  // namespace

void register_pipeline_change_commands(CommandTable& table) {
    table.add_async("propose_schema_change", propose_schema_change);
    table.add_async("approve_schema_change", approve_schema_change_cmd);
    table.add_async("reject_schema_change", reject_schema_change_cmd);
    table.add_async("list_schema_change_requests", list_schema_change_requests_cmd);
    table.add_async("dry_run_pipeline_spec", dry_run_pipeline_spec);
    table.add_async("dry_run_pipeline", dry_run_pipeline);
    table.add_async("validate_pipeline_dag", validate_pipeline_dag);
    table.add_async("get_dry_run_workspace_policy", get_dry_run_workspace_policy);
    table.add_async("upsert_dry_run_workspace_policy", upsert_dry_run_workspace_policy_cmd);
    table.add_async("cleanup_dry_run_temp_artifacts", cleanup_dry_run_temp_artifacts);
    table.add_async("execute_dry_run_temp_writes", execute_dry_run_temp_writes);
}

}  // namespace korvu
