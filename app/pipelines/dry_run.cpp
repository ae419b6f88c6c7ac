// The dry run of a pipeline.
#include "app/pipelines/dry_run.hpp"

#include <fmt/format.h>

#include "app/memory/payload_guard.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/pipelines/run_logs.hpp"
#include "app/memory/pipelines/runs.hpp"
#include "app/pipelines/dq_evaluation.hpp"
#include "app/pipelines/dry_run_workspace.hpp"
#include "app/pipelines/run_trail.hpp"
#include "app/records/value_forms.hpp"

namespace korvu {

// Writes straight through in a fixed order: run row, start log line, trail, one report row per
// rule, then the reports read back for the result. A failure of any step except the log lines
// returns at once, with the steps before it already carried out.
Result<PipelineStubRunResult> execute_pipeline_dry_run(const KnowledgeBase& kb, const DryRunInputs& in) {
    const std::string spec_text = to_json_text(in.spec);
    // DAG errors, exceeded limits and policy warnings stay inside the report and do not stop the
    // run; only an error from this call does. The report travels in the result alone, while the
    // summary's `dag` is the caller's own validation.
    auto report = KORVU_TRY(dry_run_spec_with_workspace_policy(kb, spec_text));
    std::optional<Json> report_json = records::to_value_dry_run_report(report);

    Json summary = Json::object();
    summary["pipeline_id"] = in.pipeline_id;
    summary["pipeline_name"] = in.pipeline_name;
    summary["step_count"] = in.step_count;
    summary["dag"] = records::to_value_dag_validation_report(in.dag);
    summary["parallel_schedule"] = in.schedule;
    summary["target_dataset_id"] = in.target_dataset_id;
    summary["quarantine_enabled"] = in.quarantine_enabled;
    summary["quarantine_partition"] = in.quarantine_partition ? Json(*in.quarantine_partition) : Json();
    summary["curated_writer"] = "local_stub_metadata_and_validation";
    summary["open_table_target"] = "iceberg_or_delta";
    summary["phase"] = "dry_run_legacy";
    const std::string text = to_json_text(summary);
    // Checked ahead of the insert, so an oversized summary leaves no run row.
    KORVU_TRY_VOID(check_kb_payload_size("pipeline_runs.summary_json", text.size()));
    {
        auto conn = KORVU_TRY(kb.connection());
        // The row goes in with its final status, and nothing below updates it. Both the target and
        // the external job are NULL because no work is dispatched.
        KORVU_TRY(conn->execute(
            "INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json, quarantine_partition, "
            "run_target_id, external_job_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, NULL)",
            in.run_id, in.pipeline_id, "dry_run", "dry_run_ok", text, in.quarantine_partition));
    }
    // Feeds only the log line: {"levels": [["a"], ["b", "c"]]} gives 2, and a schedule without a
    // `levels` array gives 0.
    std::size_t levels = 0;
    if (auto l = in.schedule.is_object() ? in.schedule.find("levels") : in.schedule.end();
        in.schedule.is_object() && l != in.schedule.end() && l->is_array())
        levels = l->size();
    (void)append_pipeline_run_log(
        kb, in.run_id, "info",
        fmt::format("Dry-run started — {} node(s) across {} parallel level(s)", in.step_count, levels), "{}");

    const RunTrail trail{in.run_id, in.target_dataset_id, in.step_count};
    KORVU_TRY_VOID(record_trail_start(
        kb, trail, "pipeline_stub_started",
        Json{{"stage", "ingest_to_curated"}, {"pipeline_id", in.pipeline_id}, {"dry_run", true}}));
    // Recorded before the rules are looked at, so their outcome has no bearing on it; the local
    // run publishes only after its gate has passed.
    KORVU_TRY_VOID(record_trail_publish(kb, trail, in.spec));

    const auto rules = KORVU_TRY(list_dq_rules(kb, kDqRulesPerRun));
    std::size_t passed = 0;
    for (const auto& rule : rules) {
        const Json parsed = parse_outside_json_or_discarded(rule.rule_json);
        // Passing means no more than that the stored text parses: a rule with two entries in
        // `checks` passes with checks_seen 2, an object without `checks` passes with 0, and broken
        // JSON fails with 0.
        const bool ok = !parsed.is_discarded();
        std::size_t checks_seen = 0;
        if (ok) {
            ++passed;
            if (auto c = parsed.is_object() ? parsed.find("checks") : parsed.end();
                parsed.is_object() && c != parsed.end() && c->is_array())
                checks_seen = c->size();
        }
        const std::string details = to_json_text(Json{
            {"evaluator", "phase3_stub_parse_only"}, {"rule_name", rule.name}, {"checks_seen", checks_seen}});
        // An oversized detail ends the pass here, before this rule's row but after those of
        // earlier rules.
        KORVU_TRY_VOID(check_kb_payload_size("dq_run_reports.details_json", details.size()));
        auto conn = KORVU_TRY(kb.connection());
        KORVU_TRY(conn->execute(
            "INSERT INTO dq_run_reports (run_id, rule_id, passed, details_json) VALUES (?1, ?2, ?3, ?4)", in.run_id,
            rule.rule_id, ok, details));
    }
    if (!rules.empty())
        (void)append_pipeline_run_log(
            kb, in.run_id, "info",
            fmt::format("DQ checks: {}/{} rules passed (parse-only validation)", passed, rules.size()), "{}");
    (void)append_pipeline_run_log(kb, in.run_id, "info", "Dry-run complete", "{}");
    // Read back from the store, so the caller gets the reports as stored.
    auto reports = KORVU_TRY(dq_run_reports_for_run(kb, in.run_id));
    return PipelineStubRunResult{in.run_id, "dry_run_ok", true, std::move(reports), std::move(report_json)};
}

}  // namespace korvu
