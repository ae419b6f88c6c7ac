#pragma once
// The rows of one pipeline run: its lease, its row and status, its
// data-quality reports and anomaly alerts, and the counts the scheduler reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "app/memory/semantic/rows.hpp"
#include "app/records/query_answers.hpp"
#include "common/result.hpp"

namespace korvu {

//! What a run's first row holds; `created_at` and the later columns take
//! their defaults.
struct NewPipelineRun {
    std::string run_id;
    std::string pipeline_id;
    std::string mode;    //!< "execute" or "dry_run"
    std::string status;  //!< "queued", or "dry_run_ok" for a dry run
    std::string summary_json;
    std::optional<std::string> quarantine_partition;
    std::optional<std::string> run_target_id;
};

Result<std::optional<PipelineRunRow>> get_pipeline_run(const KnowledgeBase& kb, std::string_view run_id);
//! The runs still "queued" or "running", oldest first.
Result<std::vector<PipelineRunRow>> list_live_pipeline_runs(const KnowledgeBase& kb);

//! Takes the lease of `lease_key` for the run: a free key is inserted, a key
//! whose holder is terminal or has no run row is taken over, a live holder
//! refuses with "ConcurrentPipelineConflict: active run holds lease for {key}".
Result<void> acquire_pipeline_run_lease(const KnowledgeBase& kb, std::string_view lease_key, std::string_view run_id,
                                        std::string_view pipeline_id);
//! The lease and the run's row in one write transaction: a second start that
//! finds the lease always finds its holder's row too, so it can never mistake
//! a run being started for a stale holder. Nothing is written on failure.
Result<void> insert_pipeline_run_under_lease(const KnowledgeBase& kb, std::string_view lease_key,
                                             const NewPipelineRun& run);
//! Deletes the key's lease whoever holds it; a missing key is no error.
Result<void> release_pipeline_run_lease(const KnowledgeBase& kb, std::string_view lease_key);

//! Deletes the key's lease only while `run_id` holds it: a run that ends late
//! never frees a lease a newer run has taken since.
Result<void> release_pipeline_run_lease_held_by(const KnowledgeBase& kb, std::string_view lease_key,
                                                std::string_view run_id);

//! Sets the status whatever the run's status was (the remote finalisers').
Result<void> set_pipeline_run_status(const KnowledgeBase& kb, std::string_view run_id, std::string_view status);
//! A local run's own status write: it lands only while the run is still
//! "queued" or "running", so a cancel that ended the run meanwhile stands.
//! True when the row changed.
Result<bool> set_live_pipeline_run_status(const KnowledgeBase& kb, std::string_view run_id, std::string_view status);
//! "running" with the job's id, for a run still "queued" or "running".
Result<bool> mark_pipeline_run_running(const KnowledgeBase& kb, std::string_view run_id,
                                       std::string_view external_job_id);
//! A local run's end: status, the result summary and the blocking rules, for
//! a run still "queued" or "running". True when the row changed.
Result<bool> finish_live_pipeline_run(const KnowledgeBase& kb, std::string_view run_id, std::string_view status,
                                      std::string_view summary_json,
                                      const std::optional<std::string>& blocked_by_rule_ids);
//! Replaces the summary text alone.
Result<void> set_pipeline_run_summary(const KnowledgeBase& kb, std::string_view run_id, std::string_view summary_json);
Result<void> touch_pipeline_run_polled(const KnowledgeBase& kb, std::string_view run_id);

//! One evaluated rule as `dq_run_reports` stores it.
struct DqRunReportInsert {
    std::string run_id;
    std::string rule_id;
    bool passed = true;
    std::string details_json;
    bool block_enforced = false;
    std::optional<std::int64_t> violation_count_total;
    std::optional<std::int64_t> quarantine_sample_count;
};

Result<void> delete_dq_run_reports(const KnowledgeBase& kb, std::string_view run_id);
Result<void> insert_dq_run_report(const KnowledgeBase& kb, const DqRunReportInsert& report);
//! The run's reports in the order they were written.
Result<std::vector<DqRunReportRow>> dq_run_reports_for_run(const KnowledgeBase& kb, std::string_view run_id);
//! Ids of the run's failed reports that enforce a block, each once, ascending.
Result<std::vector<std::string>> blocking_dq_rule_ids(const KnowledgeBase& kb, std::string_view run_id);
//! Ids of the rules with severity "block" (ASCII case ignored) among the
//! `newest` most recently updated, ascending: what a gate that could not
//! evaluate blocks on.
Result<std::vector<std::string>> block_severity_dq_rule_ids(const KnowledgeBase& kb, std::int64_t newest);

Result<std::vector<AnomalyRuleRow>> anomaly_rules_for_pipeline(const KnowledgeBase& kb, std::string_view pipeline_id);
Result<void> insert_anomaly_alert(const KnowledgeBase& kb, std::string_view alert_id, std::string_view rule_id,
                                  std::string_view run_id, std::string_view message);

//! Newest `created_at` first; `limit` as given.
Result<std::vector<AnomalyAlertRow>> list_anomaly_alerts(const KnowledgeBase& kb, std::int64_t limit);

//! The figures of every stored run: the count, the share "succeeded" (1.0
//! with no runs), the mean of the summaries' numeric `duration_ms` over all
//! runs and the sum of their numeric `est_cost_usd` (a summary that is not
//! JSON adds nothing), and the count of anomaly alerts. A failed count is the
//! error, never a quiet 0.
Result<OpsMetrics> read_ops_metrics(const KnowledgeBase& kb);
//! What `read_ops_metrics` adds up for one run's summary text.
void add_run_to_ops_metrics(OpsMetrics& sums, std::string_view status, std::string_view summary_json,
                            std::int64_t& succeeded);

//! The pipeline's "succeeded" runs created at or after `window_start` (text
//! compared with `created_at`); without a start, all of them.
Result<std::int64_t> count_succeeded_runs_since(const KnowledgeBase& kb, std::string_view pipeline_id,
                                                const std::optional<std::string>& window_start);
//! The pipeline's "queued" and "running" runs.
Result<std::int64_t> count_active_pipeline_runs(const KnowledgeBase& kb, std::string_view pipeline_id);

}  // namespace korvu
