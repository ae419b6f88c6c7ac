#pragma once
// The life of a pipeline run: start under its lease, submission to its
// target (a local run ends inside it), the poll, the finalisation of a remote
// job's end, and the cancel.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "app/records/query_answers.hpp"
#include "app/run_targets/backend.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "query_engine/engine.hpp"

namespace korvu {

//! What a run takes from its normalised spec.
struct SpecRunValues {
    std::string target_dataset_id;  //!< "" when absent or not text
    bool quarantine_enabled = false;
    std::optional<std::string> quarantine_partition;  //!< only when quarantine is on
};
SpecRunValues spec_run_values(const Json& normalized_spec);

//! "pr_{pipeline id}_{unix ms}".
std::string new_pipeline_run_id(std::string_view pipeline_id);

//! The lease key of the pipeline's runs and dry runs: the pipeline spec's sink
//! key, except that a pipeline spec with neither a target dataset nor a sink has its
//! "_none" made "_none:{pipeline id}", so unrelated pipelines that write
//! nothing in common never wait on each other.
std::string pipeline_run_lease_key(const Json& normalized_spec, std::string_view pipeline_id);

//! Reads and schedules the stored spec, resolves the target, takes the lease
//! and writes the "queued" row in one step, then submits. A failed submission
//! marks the run "failed", queues a self-healing proposal, frees the lease and
//! is the error.
Result<PipelineRunSubmission> start_pipeline_run(const KnowledgeBase& kb, std::string_view pipeline_id,
                                                 std::string_view run_target_id,
                                                 const std::shared_ptr<QueryEngine>& engine,
                                                 const RunTargetKeys& keys = {});

//! Marks a remote run "running" with its job id and logs the kind's line.
Result<PipelineRunSubmission> mark_run_submitted(const KnowledgeBase& kb, std::string_view kind,
                                                 std::string_view run_id, std::string_view pipeline_id,
                                                 std::string_view job_id);

//! Writes what a poll learnt about a remote job: the terminal status with its
//! log line, anomaly rules, publishing after success and the lease's release;
//! a job still going adds one progress line.
Result<void> finalize_pipeline_run(const RemoteRunState& state, const KnowledgeBase& kb, std::string_view run_id,
                                   std::string_view lease_key, std::string_view label);

//! `keys` gives a remote target's row its keys before each backend call.
//!
//! One step of a run and its row afterwards. A local run that is still queued
//! or running and not executing in this process is executed now; one that is
//! executing is answered as it stands.
Result<PipelineRunRow> poll_pipeline_run_state(const KnowledgeBase& kb, std::string_view run_id,
                                               const std::shared_ptr<QueryEngine>& engine,
                                               const RunTargetKeys& keys = {});

//! True when the run was cancelled, false when there is no such run or it had
//! ended. A local run in flight has its engine call interrupted. A remote job
//! whose stop could not be made or was refused leaves the run running with
//! its lease, and the answer is the error; one whose target row is gone is
//! cancelled without a stop, its log naming the missing target.
Result<bool> cancel_pipeline_run_on_target(const KnowledgeBase& kb, std::string_view run_id,
                                           const RunTargetKeys& keys = {});

//! Fails the local runs (in-process and PySpark) a stopped process left
//! "queued" or "running", with a run-log line saying so, and frees their
//! leases; a run executing in this process and every remote run are left
//! alone. The count is the runs failed.
Result<std::size_t> fail_orphaned_local_pipeline_runs(const KnowledgeBase& kb);

//! True while a run with this id executes in this process.
bool pipeline_run_in_flight(std::string_view run_id);

//! What registers a succeeded run's output in a lakehouse catalog; it writes
//! its own log line and never changes the run. Without one, the run's log
//! says that publishing is not available. Installed once at start-up.
using PostRunPublisher = std::function<void(const KnowledgeBase& kb, std::string_view run_id)>;
void set_post_run_publisher(PostRunPublisher publisher);

}  // namespace korvu
