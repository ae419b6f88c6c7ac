// Pipeline definitions and their history as the page keeps and reads them:
// specs, run targets, DQ rules, SCD templates, run lists, logs, alerts, the
// operations figures and the distribution manifest.
#include <chrono>

#include "app/commands/handlers.hpp"
#include "app/commands/jobs_frame.hpp"
#include "app/commands/pipeline_spec_write.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/pipelines/run_logs.hpp"
#include "app/memory/pipelines/runs.hpp"
#include "app/pipelines/dq_rules.hpp"
#include "app/pipelines/scd_templates.hpp"
#include "app/records/json_writer.hpp"
#include "app/records/query_answers.hpp"
#include "app/records/pipelines_row_forms.hpp"
#include "app/run_targets/target_secrets.hpp"
#include "app/records/catalog_row_forms.hpp"

namespace korvu {

namespace {

using jobs::limit_arg;

using jobs::listing;

// The shape most deletes here share: a delete by one key that answers
// whether a row went.
template <auto Delete>
CommandBody deleting(const char* key) {
    // The lambda keeps the pointer, not a copy of the text, so the key must outlive the registered
    // command. The string literals passed at registration do. Delete is fixed at compile time, so
    // each use gets a handler of its own.
    return [key](Context& ctx, const Args& args) -> Result<Json> {
        auto id = KORVU_TRY(args.required<std::string>(key));
        // Taken after the argument is read, so a missing key is reported before a knowledge base
        // that isn't open.
        auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
        return Json(KORVU_TRY(Delete(*kb, id)));
    };
}

// --- Pipeline specs ---------------------------------------------------------

Result<Json> upsert_pipeline_spec_cmd(Context& ctx, const Args& args) {
    auto pipeline_id = KORVU_TRY(args.required<std::string>("pipelineId"));
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto spec_json = KORVU_TRY(args.required<std::string>("specJson"));
    auto owner = KORVU_TRY(args.optional<std::string>("owner"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // The spec is checked before the write, so a refused one leaves the stored row as it was. What
    // gets stored is the text the check returns, not the text the page sent, and the default
    // connection also comes from the check.
    auto checked = KORVU_TRY(check_pipeline_spec(spec_json));
    auto row = KORVU_TRY(upsert_pipeline_spec(
        *kb, PipelineSpecWrite{pipeline_id, name, checked.text, owner, checked.default_connection_id}));
    // After the commit: the refresh writes in its own transaction, and the
    // spec stands whatever becomes of it.
    refresh_spec_lineage(*kb, pipeline_id, checked.spec);
    // This is the row as the upsert returned it, read before the lineage refresh ran.
    return records::encode(row);
}

Result<Json> set_pipeline_run_target_cmd(Context& ctx, const Args& args) {
    auto pipeline_id = KORVU_TRY(args.required<std::string>("pipelineId"));
    // An absent runTargetId is passed on as an empty optional rather than refused, whereas the
    // pipeline must be named.
    auto run_target_id = KORVU_TRY(args.optional<std::string>("runTargetId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    KORVU_TRY_VOID(set_pipeline_run_target(*kb, pipeline_id, run_target_id));
    return Json(nullptr);
}

// --- Run targets --------------------------------------------------------------

Json masked(RunTargetRow row) {
    // The row is taken by value, so masking changes only the copy bound for the page and never
    // what is stored. A handler that answers with a run target row has to go through here, or the
    // config would leave unmasked.
    row.config_json = mask_run_target_config(row.config_json);
    return records::encode(row);
}

Result<Json> upsert_run_target_cmd(Context& ctx, const Args& args) {
    auto run_target_id = KORVU_TRY(args.required<std::string>("runTargetId"));
    auto kind = KORVU_TRY(args.required<std::string>("kind"));
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto config_json = KORVU_TRY(args.required<std::string>("configJson"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // The size is checked on the config as sent, before the credential store or the table is
    // touched, so an oversized config changes neither.
    KORVU_TRY_VOID(check_kb_payload_size("run_targets.config_json", config_json.size()));
    // The earlier config goes to the stash together with the new one. For a target that doesn't
    // exist yet there is no row, and the stash gets an empty optional.
    auto before = KORVU_TRY(get_run_target(*kb, run_target_id));
    const std::optional<std::string> stored = before ? std::optional(before->config_json) : std::nullopt;
    // The stash comes before the row write. If it fails, the command ends and the row keeps its
    // old config. The row below must be written with the returned config, not with config_json,
    // which still holds the keys as the page sent them.
    const std::string config =
        KORVU_TRY(stash_run_target_secrets(ctx.credentials.get(), run_target_id, config_json, stored));
    // Even the page that just sent the config gets it back masked.
    return masked(KORVU_TRY(upsert_run_target(*kb, run_target_id, kind, name, config)));
}

Result<Json> list_run_targets_cmd(Context& ctx, const Args& args) {
    auto limit = KORVU_TRY(limit_arg(args, 50));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    Json out = Json::array();
    // Each row is moved into masked(), which works on its own copy, so no unmasked config reaches
    // the answer.
    for (auto& row : KORVU_TRY(list_run_targets(*kb, limit))) out.push_back(masked(std::move(row)));
    return out;
}

Result<Json> delete_run_target_cmd(Context& ctx, const Args& args) {
    auto run_target_id = KORVU_TRY(args.required<std::string>("runTargetId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // Read before the delete, since the config that tells whether keys were stored goes with the
    // row.
    auto before = KORVU_TRY(get_run_target(*kb, run_target_id));
    // The row goes before its keys. If this delete fails, the command ends here and the keys stay
    // with the target that still needs them. The returned value is dropped, as only a failure
    // matters.
    KORVU_TRY(delete_run_target(*kb, run_target_id));
    // Only a target whose keys went to the store has an entry to remove, so
    // deleting a plain target never needs the store.
    if (before && run_target_keys_stored(before->config_json))
        KORVU_TRY_VOID(forget_run_target_secrets(ctx.credentials.get(), run_target_id));
    return Json(nullptr);
}

// --- Runs, logs, alerts and figures ------------------------------------------

Result<Json> list_pipeline_runs_cmd(Context& ctx, const Args& args) {
    auto pipeline_id = KORVU_TRY(args.required<std::string>("pipelineId"));
    auto limit = KORVU_TRY(limit_arg(args, 100, 1, 500));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(list_pipeline_runs(*kb, pipeline_id, limit)));
}

Result<Json> list_pipeline_run_logs_cmd(Context& ctx, const Args& args) {
    auto run_id = KORVU_TRY(args.required<std::string>("runId"));
    auto limit = KORVU_TRY(limit_arg(args, 500, 1, 2000));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(list_pipeline_run_logs(*kb, run_id, limit)));
}

Result<Json> get_ops_metrics_cmd(Context& ctx, const Args&) {
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(read_ops_metrics(*kb)));
}

// --- Data-quality rules ---------------------------------------------------------

Result<Json> upsert_dq_rule_cmd(Context& ctx, const Args& args) {
    auto rule_id = KORVU_TRY(args.required<std::string>("ruleId"));
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto rule_json = KORVU_TRY(args.required<std::string>("ruleJson"));
    // Only an absent severity becomes "warning" below. A given one, even an empty text, is passed
    // on as sent.
    auto severity = KORVU_TRY(args.optional<std::string>("severity"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // The rule check is handed to the write as a function instead of being called here, unlike the
    // SCD template check, which runs in its own handler.
    return records::encode(KORVU_TRY(
        upsert_dq_rule(*kb, rule_id, name, rule_json, severity.value_or("warning"), validate_dq_rule_payload)));
}

Result<Json> list_dq_run_reports_cmd(Context& ctx, const Args& args) {
    auto run_id = KORVU_TRY(args.required<std::string>("runId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(dq_run_reports_for_run(*kb, run_id)));
}

// --- SCD templates ----------------------------------------------------------------

Result<Json> upsert_scd_template_cmd(Context& ctx, const Args& args) {
    auto template_id = KORVU_TRY(args.required<std::string>("templateId"));
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto template_json = KORVU_TRY(args.required<std::string>("templateJson"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // The normalised text is what gets measured and stored. The size check therefore has to follow
    // the validation, as the two texts may differ in length.
    const std::string normalized = KORVU_TRY(validate_scd_template(template_json));
    KORVU_TRY_VOID(check_kb_payload_size("scd_templates.template_json", normalized.size()));
    return records::encode(KORVU_TRY(upsert_scd_template(*kb, template_id, name, normalized)));
}

// --- The distribution manifest -----------------------------------------------------

Result<Json> export_distribution_manifest_cmd(Context& ctx, const Args&) {
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // The rows of all five sections come from this one call, so a failed read ends the command
    // before any of the manifest is built.
    auto rows = KORVU_TRY(read_distribution_manifest_rows(*kb));
    Json manifest = Json::object();
    manifest["version"] = 1;
    // The time of the export, in UTC, so two exports of unchanged data still differ in this field.
    manifest["generated_at"] = rfc3339_utc(std::chrono::system_clock::now());
    manifest["datasets"] = records::encode(rows.datasets);
    manifest["published_assets"] = records::encode(rows.published_assets);
    manifest["pipeline_specs"] = records::encode(rows.pipeline_specs);
    manifest["dq_rules"] = records::encode(rows.dq_rules);
    manifest["scd_templates"] = records::encode(rows.scd_templates);
    // The answer is a JSON string holding the indented manifest text, not a JSON object. A caller
    // that wants the fields must parse that text first.
    return Json(records::to_json_text_pretty(manifest));
}

}  // namespace

void register_pipeline_commands(CommandTable& table) {
    table.add_async("upsert_pipeline_spec", upsert_pipeline_spec_cmd);
    table.add_async("list_pipeline_specs", listing<list_pipeline_specs>(200));
    // The literal is the argument name the page must send. It lasts as long as the program, which
    // the pointer kept by deleting() relies on.
    table.add_async("delete_pipeline_spec", deleting<delete_pipeline_spec>("pipelineId"));
    table.add_async("set_pipeline_run_target", set_pipeline_run_target_cmd);
    table.add_async("upsert_run_target", upsert_run_target_cmd);
    // Run targets have handlers of their own instead of listing() and deleting(): their rows must
    // be masked before they leave, and a delete may also have to remove stored keys.
    table.add_async("list_run_targets", list_run_targets_cmd);
    table.add_async("delete_run_target", delete_run_target_cmd);
    table.add_async("list_pipeline_runs", list_pipeline_runs_cmd);
    table.add_async("list_recent_pipeline_runs", listing<list_recent_pipeline_runs>(80));
    table.add_async("list_pipeline_run_logs", list_pipeline_run_logs_cmd);
    table.add_async("get_ops_metrics", get_ops_metrics_cmd);
    table.add_async("list_anomaly_alerts", listing<list_anomaly_alerts>(100, 1, 1000));
    table.add_async("upsert_dq_rule", upsert_dq_rule_cmd);
    table.add_async("list_dq_rules", listing<list_dq_rules>(200));
    table.add_async("delete_dq_rule", deleting<delete_dq_rule>("ruleId"));
    table.add_async("list_dq_run_reports", list_dq_run_reports_cmd);
    table.add_async("upsert_scd_template", upsert_scd_template_cmd);
    table.add_async("list_scd_templates", listing<list_scd_templates>(200));
    table.add_async("delete_scd_template", deleting<delete_scd_template>("templateId"));
    table.add_async("export_distribution_manifest", export_distribution_manifest_cmd);
}

}  // namespace korvu
