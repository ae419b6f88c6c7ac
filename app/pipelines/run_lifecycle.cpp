// The pipeline run lifecycle.
#include "app/pipelines/run_lifecycle.hpp"

#include "app/pipelines/local_pyspark.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "app/llm/pipeline_grounding.hpp"
#include "app/memory/agents/proposals.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/pipelines/run_logs.hpp"
#include "app/memory/pipelines/runs.hpp"
#include "app/pipelines/anomaly.hpp"
#include "app/pipelines/dag.hpp"
#include "app/pipelines/local_executor.hpp"
#include "app/pipelines/run_text.hpp"
#include "app/records/value_forms.hpp"
#include "app/util/query_limits.hpp"
#include "common/text.hpp"
#include "query_engine/local_files.hpp"

namespace korvu {

namespace {

// The same text is the default of LocalRunInputs::run_target_kind and is stored in the run's
// summary, where the poll, the cancel and the orphan sweep compare it.
constexpr std::string_view kLocalKind = "local_stub";
constexpr std::string_view kInterruptedRunMessage = "Interrupted: the application stopped during this run";
// A kind not listed here is refused at submission, is answered unchanged by the poll and gets no
// remote stop from the cancel. A new kind also needs its branch in mark_run_submitted, or its
// start leaves no log line.
constexpr std::string_view kRemoteKinds[] = {"aws_emr_serverless", "gcp_dataproc", "gcp_bigquery", "aws_glue"};

bool is_remote_kind(std::string_view kind) {
    for (auto k : kRemoteKinds)
        if (k == kind) return true;
    return false;
}


// A failed append is ignored, so a log problem does not alter the run's outcome.
void log(const KnowledgeBase& kb, std::string_view run_id, std::string_view level, std::string_view message,
         const Json& detail = Json::object()) {
    (void)append_pipeline_run_log(kb, run_id, level, message, to_json_text(detail));
}

// One execution per run in this process: the submission and the poll claim a
// run before executing it, and the cancel reaches the claimed run's token.
class InFlightRuns {
public:
    // The test and the insertion happen under one lock, so of two callers racing for the same run
    // exactly one gets a token. The other gets null and must not execute the run.
    std::shared_ptr<CancelToken> claim(const std::string& run_id) {
        std::lock_guard l(mu_);
        auto [it, inserted] = runs_.try_emplace(run_id, std::make_shared<CancelToken>());
        return inserted ? it->second : nullptr;
    }
    void release(const std::string& run_id) {
        std::lock_guard l(mu_);
        runs_.erase(run_id);
    }
    bool contains(std::string_view run_id) {
        std::lock_guard l(mu_);
        return runs_.contains(std::string(run_id));
    }
    void cancel(std::string_view run_id) {
        // The token is copied out under the lock and cancelled after it is dropped. The copy keeps
        // it alive if the run is released meanwhile, and whatever the cancel sets off does not
        // hold up other claims.
        std::shared_ptr<CancelToken> token;
        {
            std::lock_guard l(mu_);
            if (auto it = runs_.find(std::string(run_id)); it != runs_.end()) token = it->second;
        }
        if (token) token->cancel();
    }

private:
    std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<CancelToken>> runs_;
};

InFlightRuns& in_flight() {
    // One registry for the whole process, built on first use. It knows nothing of runs executing
    // in another process.
    static InFlightRuns runs;
    return runs;
}

// Holds a run's claim for a scope, so every early return gives it back. Callers must check
// token(): null means another execution holds the run.
class Claim {
public:
    explicit Claim(std::string run_id) : run_id_(std::move(run_id)), token_(in_flight().claim(run_id_)) {}
    ~Claim() {
        // Without this test a refused claim would release the run of the execution that does hold
        // it. Copying is deleted for a like reason: two copies would release twice.
        if (token_) in_flight().release(run_id_);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    const std::shared_ptr<CancelToken>& token() const { return token_; }

private:
    // run_id_ must stay declared before token_, because members are initialised in declaration
    // order and the claim reads run_id_.
    std::string run_id_;
    std::shared_ptr<CancelToken> token_;
};

// Decides between the PySpark program and the in-process engine. One node whose kind is exactly
// "python" is enough; a missing or non-array node list and nodes of another shape count as no
// Python.
bool spec_has_python_node(const Json& spec) {
    auto nodes = spec.find("nodes");
    if (nodes == spec.end() || !nodes->is_array()) return false;
    for (const auto& n : *nodes)
        if (n.is_object())
            if (auto k = n.find("kind"); k != n.end() && k->is_string() && k->get<std::string>() == "python")
                return true;
    return false;
}

// Holds the one publisher of the process, empty until set_post_run_publisher fills it. While it is
// empty, post_run_publish only logs a warning.
PostRunPublisher& post_run_publisher() {
    static PostRunPublisher publisher;
    return publisher;
}

// Publishing a finished run's output belongs to the lakehouse layer; without
// it the run says so rather than claiming a publish.
void post_run_publish(const KnowledgeBase& kb, std::string_view run_id) {
    if (const auto& publish = post_run_publisher()) return publish(kb, run_id);
    log(kb, run_id, "warn", "Post-run publish skipped: lakehouse publishing is not available yet");
}

// An empty private engine for a run without an active one: no tables, in a
// folder only this run can read, removed with the engine.
class EmptyRunEngine {
public:
    explicit EmptyRunEngine(const KnowledgeBase& kb, std::string_view run_id) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvudb_local_run_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            log(kb, run_id, "warn",
                fmt::format("Could not create local-execution tempdir ({}): {}; falling back to metadata-only", tmpl,
                            std::strerror(errno)));
            // dir_ is still empty here, so the destructor has nothing to remove, and engine()
            // answers null, which the run takes as metadata-only.
            return;
        }
        dir_ = tmpl;
        auto engine = LocalFilesEngine::create(dir_);
        if (engine)
            engine_ = *engine;
        else
            log(kb, run_id, "warn",
                fmt::format("Could not create local-execution tempdir ({}): {}; falling back to metadata-only", dir_,
                            engine.error().message()));
    }
    ~EmptyRunEngine() {
        // The engine's reference goes before its folder, so that files are not removed under an
        // engine still in use.
        engine_.reset();
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    std::shared_ptr<QueryEngine> engine() const { return engine_; }

private:
    std::string dir_;
    std::shared_ptr<QueryEngine> engine_;
};

// Names the engine for the start line of the run log. Null gives the metadata-only text, the local
// files engine a fixed phrase, and an engine without a kind name "unknown engine".
std::string mode_text(const std::shared_ptr<QueryEngine>& engine) {
    if (!engine) return "metadata-only (no engine connected)";
    auto kind = engine->engine_kind_name();
    if (kind && *kind == kLocalFilesKind) return "in-process embedded SQL engine (auto)";
    return kind ? std::string(*kind) : std::string("unknown engine");
}

// Gathers what one execution needs, for both the first submission and a poll that picks up a local
// run. values is derived from the normalised spec inside scheduled, so it is filled after that
// member is in place.
struct Submission {
    RunTargetRow target;
    std::string run_id;
    std::string pipeline_id;
    std::string pipeline_name;
    PipelineDagSchedule scheduled;
    SpecRunValues values;
    std::string lease_key;
    std::shared_ptr<QueryEngine> engine;
    RunTargetKeys keys{};
};

// The hook may replace the stored row with one completed for the backend call. An empty hook
// leaves the row as stored.
Result<RunTargetRow> with_keys(const RunTargetKeys& keys, const RunTargetRow& row) {
    if (!keys) return row;
    return keys(row);
}

LocalRunInputs local_inputs(const Submission& s, std::shared_ptr<QueryEngine> engine,
                            std::shared_ptr<CancelToken> token) {
    LocalRunInputs in;
    in.run_id = s.run_id;
    in.pipeline_id = s.pipeline_id;
    in.pipeline_name = s.pipeline_name;
    in.spec = s.scheduled.normalized.spec;
    in.schedule = s.scheduled.schedule;
    in.dag = s.scheduled.report;
    in.step_count = s.scheduled.report.node_count;
    in.engine = std::move(engine);
    in.target_dataset_id = s.values.target_dataset_id;
    in.lease_key = s.lease_key;
    in.run_target_kind = std::string(kLocalKind);
    in.quarantine_enabled = s.values.quarantine_enabled;
    in.quarantine_partition = s.values.quarantine_partition;
    in.cancel = std::move(token);
    return in;
}

Result<std::string> run_local_in_process(const KnowledgeBase& kb, const Submission& s,
                                         const std::shared_ptr<CancelToken>& token) {
    // Declared before engine so that it is destroyed after it: locals go in reverse order, and the
    // shared pointer must let go before the private folder is removed.
    std::optional<EmptyRunEngine> empty;
    std::shared_ptr<QueryEngine> engine = s.engine;
    if (!engine) {
        empty.emplace(kb, s.run_id);
        engine = empty->engine();
    }
    log(kb, s.run_id, "info", fmt::format("Local execution starting ({})", mode_text(engine)));
    return execute_local_pipeline_run(kb, local_inputs(s, engine, token));
}

Result<PipelineRunSubmission> submit_local(const KnowledgeBase& kb, const Submission& s) {
    const std::string job_id = "local:" + s.run_id;
    // Claimed before the row turns "running", so a poll that sees that status finds the run held
    // and does not execute it again. The claim lasts until this function returns.
    Claim claim(s.run_id);
    if (!claim.token()) return fail(fmt::format("pipeline run {} is already executing", s.run_id));
    KORVU_TRY(mark_pipeline_run_running(kb, s.run_id, job_id));
    std::string status;
    if (spec_has_python_node(s.scheduled.normalized.spec)) {
        // A Python step cannot run in-process: the spec runs as a PySpark
        // program, and a cancel stops its process group.
        const std::shared_ptr<CancelToken> token = claim.token();
        status = run_local_pyspark(kb, s.run_id, s.scheduled.normalized.spec, s.scheduled.schedule,
                                   {[token] { return token->cancelled(); }});
    } else {
        // An error leaves through here without the closing steps below; start_pipeline_run then
        // marks the run failed and releases its lease.
        status = KORVU_TRY(run_local_in_process(kb, s, claim.token()));
    }
    // The status write touches only a live run: a cancel that ended it stands.
    const bool written = KORVU_TRY(set_live_pipeline_run_status(kb, s.run_id, status));
    // The row is read back because it has the last word: if a cancel landed while the steps ran,
    // the local status "succeeded" or "failed" is replaced by "cancelled".
    auto row = KORVU_TRY(get_pipeline_run(kb, s.run_id));
    if (row) status = row->status;
    // A cancelled run gets neither an end line nor a publish here, since the cancel logs its own
    // line.
    if (written || status != "cancelled") {
        log(kb, s.run_id, "info", status == "succeeded" ? "Run succeeded" : "Run failed");
        if (status == "succeeded") post_run_publish(kb, s.run_id);
    }
    (void)release_pipeline_run_lease_held_by(kb, s.lease_key, s.run_id);
    return PipelineRunSubmission{s.run_id, status, s.pipeline_id, job_id, std::nullopt};
}

// A local run is carried out before this returns, so its submission already holds the end status.
// A remote one is only handed over: it returns as "running" and its end is found by later polls.
Result<PipelineRunSubmission> submit_pipeline_run_to_target(const KnowledgeBase& kb, const Submission& s) {
    const std::string& kind = s.target.kind;
    if (kind == kLocalKind) return submit_local(kb, s);
    if (!is_remote_kind(kind)) return fail(fmt::format("unsupported run_target kind: {}", kind));
    auto backend = run_target_backend(kind);
    if (!backend) return fail(run_target_unavailable_message(kind));
    // The log callback keeps its own copy of the id but refers to kb, so kb must outlive every use
    // of the request.
    const std::string run_id = s.run_id;
    const RemoteJobRequest request{s.run_id, s.pipeline_id, s.scheduled.normalized.spec, s.scheduled.schedule,
                                   s.engine,
                                   [&kb, run_id](std::string_view level, std::string_view message, const Json& detail) {
                                       log(kb, run_id, level, message, detail);
                                   }};
    const RunTargetRow target = KORVU_TRY(with_keys(s.keys, s.target));
    auto job_id = KORVU_TRY(backend->submit(target, request));
    // Polls and cancels address the remote job by this id, so an empty one counts as a failed
    // submission.
    if (job_id.empty()) return fail(fmt::format("{} returned no job id", run_target_label(kind)));
    return mark_run_submitted(kb, kind, s.run_id, s.pipeline_id, job_id);
}

// The run's target row: its own, or the kind's fixed one for a run that names none.
Result<RunTargetRow> remote_target_of(const KnowledgeBase& kb, const PipelineRunRow& run, std::string_view kind,
                                      const RunTargetKeys& keys) {
    const std::string id = run.run_target_id.value_or(default_run_target_id(kind));
    auto row = KORVU_TRY(get_run_target(kb, id));
    if (!row) return fail("run target row missing");
    return with_keys(keys, *row);
}

// Looks for words without regard to case, and the order decides: "Column x is not in the schema"
// gives schema_mismatch, "Unknown column x" gives missing_column, and a text with neither gives
// runtime_failure.
std::string failure_class(std::string_view error) {
    const std::string lower = ascii_lower(error);
    if (lower.find("schema") != std::string::npos) return "schema_mismatch";
    if (lower.find("column") != std::string::npos) return "missing_column";
    return "runtime_failure";
}

void queue_self_healing_proposal(const KnowledgeBase& kb, std::string_view run_id, std::string_view pipeline_id,
                                 std::string_view error) {
    const std::string cls = failure_class(error);
    const Json actions = Json::array({"retry", "quarantine", "backfill"});
    UnifiedProposalEnqueue p;
    // Built from the run and the failure class, so the same failure of the same run yields the
    // same id, for example "selfheal:pr_p1_1000:missing_column".
    p.request_id = fmt::format("selfheal:{}:{}", run_id, cls);
    p.kind = "pipeline_node";
    p.title = "Self-healing proposal from failed pipeline run";
    p.risk_tier = "high";
    p.priority = 98;
    p.owner = "pipeline_runtime";
    p.source_tool = "pipeline.propose_patch";
    p.source_run_id = std::string(run_id);
    p.before_json = to_json_text(
        Json{{"runId", run_id}, {"pipelineId", pipeline_id}, {"status", "failed"}, {"failureClass", cls}});
    p.proposed_json = to_json_text(Json{
        {"recoverActions", actions},
        {"patch", Json{{"type", "pipeline.propose_patch"}, {"failureClass", cls}, {"notes", error}}}});
    p.after_preview_json =
        to_json_text(Json{{"statusIfApproved", "queued_for_retry_or_quarantine"}, {"recoverActions", actions}});
    p.critic_reasons_json = to_json_text(Json::array({"self_healing_candidate"}));
    p.cost_preview_json = to_json_text(Json{{"usd_proxy", 0.05}, {"seconds_estimate", 30}});
    (void)enqueue_unified_proposal(kb, p);
}

Json summary_of(const PipelineRunRow& run) {
    // Parsing without exceptions turns broken text into a discarded value, which is not an object.
    // The callers then see an empty summary, with no target kind and no lease key, instead of an
    // error.
    Json s = Json::parse(run.summary_json, nullptr, false);
    return s.is_object() ? s : Json::object();
}

}  // namespace

// Reads the optional run settings leniently: a value of the wrong type counts as absent.
// {"enabled": "true"} is a string, so quarantine stays off, and a partition is taken only when
// quarantine is on.
SpecRunValues spec_run_values(const Json& spec) {
    SpecRunValues v;
    if (!spec.is_object()) return v;
    if (auto t = spec.find("target_dataset_id"); t != spec.end() && t->is_string()) v.target_dataset_id = *t;
    if (auto q = spec.find("quarantine"); q != spec.end() && q->is_object()) {
        if (auto e = q->find("enabled"); e != q->end() && e->is_boolean() && e->get<bool>()) {
            v.quarantine_enabled = true;
            if (auto p = q->find("partition"); p != q->end() && p->is_string()) v.quarantine_partition = *p;
        }
    }
    return v;
}

std::string new_pipeline_run_id(std::string_view pipeline_id) {
    // Two starts within one millisecond (a tick naming a pipeline twice, a
    // retry after a failed submission) must not share a run id: the clock
    // part never repeats within the process.
    static std::atomic<std::int64_t> last{0};
    std::int64_t now = now_unix_ms();
    std::int64_t prev = last.load();
    // A failed exchange reloads prev and the value is worked out again. If last is 1000 and the
    // clock also says 1000, this call stores 1001; if the clock then says 1005, the next stores
    // 1005. A clock set back still moves on by one.
    while (!last.compare_exchange_weak(prev, std::max(now, prev + 1))) {
    }
    // After a successful exchange prev holds the value that was replaced, so this gives exactly
    // the number just stored.
    return fmt::format("pr_{}_{}", pipeline_id, std::max(now, prev + 1));
}

std::string pipeline_run_lease_key(const Json& normalized_spec, std::string_view pipeline_id) {
    std::string key = llm::pipeline_sink_key(normalized_spec);
    // Without a target dataset and without a sink two pipelines write
    // nothing in common: each keeps a key of its own.
    constexpr std::string_view none = "_none|", no_sink = "|_no_sink";
    // The two marks may share their bar: "_none|_no_sink" passes both tests, and for pipeline p1
    // becomes "_none:p1|_no_sink". Cutting at none.size() - 1, which is 5, keeps that bar.
    if (key.starts_with(none) && key.ends_with(no_sink))
        key = fmt::format("_none:{}{}", pipeline_id, std::string_view(key).substr(none.size() - 1));
    return key;
}

bool pipeline_run_in_flight(std::string_view run_id) { return in_flight().contains(run_id); }

// Up to the insert this only reads and computes, so a bad spec, an empty target id or an unknown
// target leaves no run behind. After the insert, a failed submission must also close the row and
// give back the lease.
Result<PipelineRunSubmission> start_pipeline_run(const KnowledgeBase& kb, std::string_view pipeline_id,
                                                 std::string_view run_target_id,
                                                 const std::shared_ptr<QueryEngine>& engine,
                                                 const RunTargetKeys& keys) {
    auto spec = KORVU_TRY(get_pipeline_spec(kb, pipeline_id));
    if (!spec) return fail("pipeline not found");
    auto scheduled = schedule_pipeline_dag(spec->spec_json);
    if (!scheduled) return fail(scheduled.error().message());
    // Taken before scheduled is moved into the submission below, which leaves the local one empty.
    const std::string lease_key = pipeline_run_lease_key(scheduled->normalized.spec, pipeline_id);
    const std::string target_id(trim_unicode_ws(run_target_id));
    if (target_id.empty()) return fail("run_target_id is empty");
    auto target = KORVU_TRY(get_run_target(kb, target_id));
    if (!target) return fail(fmt::format("run target not found: {}", target_id));

    Submission s{*target, new_pipeline_run_id(pipeline_id), std::string(pipeline_id), spec->name,
                 std::move(*scheduled), {}, lease_key, engine, keys};
    s.values = spec_run_values(s.scheduled.normalized.spec);
    Json summary = Json::object();
    summary["phase"] = "run_target_v2";
    // This key and the target kind are read back from the summary by the poll, the cancel and the
    // orphan sweep; without them those could neither route the run nor release its lease.
    summary["lease_key"] = lease_key;
    summary["run_target_kind"] = target->kind;
    summary["run_target_id"] = target->run_target_id;
    summary["pipeline_id"] = s.pipeline_id;
    summary["pipeline_name"] = s.pipeline_name;
    summary["step_count"] = s.scheduled.report.node_count;
    summary["dag"] = records::to_value_dag_validation_report(s.scheduled.report);
    summary["parallel_schedule"] = s.scheduled.schedule;
    summary["target_dataset_id"] = s.values.target_dataset_id;
    summary["quarantine_enabled"] = s.values.quarantine_enabled;
    summary["quarantine_partition"] = s.values.quarantine_partition ? Json(*s.values.quarantine_partition) : Json();
    summary["curated_writer"] = "local_stub_or_run_target_execution";
    summary["open_table_target"] = "iceberg_or_delta";
    const std::string text = to_json_text(summary);
    // Checked before the insert, so an oversized summary is refused while there is no row or lease
    // to undo.
    KORVU_TRY_VOID(check_kb_payload_size("pipeline_runs.summary_json", text.size()));
    KORVU_TRY_VOID(insert_pipeline_run_under_lease(
        kb, lease_key,
        NewPipelineRun{s.run_id, s.pipeline_id, "execute", "queued", text, s.values.quarantine_partition,
                       target->run_target_id}));
    log(kb, s.run_id, "info", "Run queued");

    auto submitted = submit_pipeline_run_to_target(kb, s);
    if (submitted) return submitted;
    const std::string error = submitted.error().message();
    (void)set_live_pipeline_run_status(kb, s.run_id, "failed");
    log(kb, s.run_id, "error", fmt::format("Submit failed: {}", error), {{"error", error}});
    queue_self_healing_proposal(kb, s.run_id, s.pipeline_id, error);
    (void)release_pipeline_run_lease_held_by(kb, lease_key, s.run_id);
    return fail(error);
}

Result<PipelineRunSubmission> mark_run_submitted(const KnowledgeBase& kb, std::string_view kind,
                                                 std::string_view run_id, std::string_view pipeline_id,
                                                 std::string_view job_id) {
    // The job id is stored with the "running" status, because a later poll or cancel has only the
    // row from which to find the remote job.
    KORVU_TRY(mark_pipeline_run_running(kb, run_id, job_id));
    if (kind == "aws_emr_serverless")
        log(kb, run_id, "info", fmt::format("EMR Serverless StartJobRun ok (jobRunId={})", job_id),
            {{"emr_serverless_job_run_id", job_id}});
    else if (kind == "gcp_dataproc")
        log(kb, run_id, "info", fmt::format("Dataproc CreateBatch ok (batchId={})", job_id),
            {{"dataproc_batch_id", job_id}});
    else if (kind == "gcp_bigquery")
        log(kb, run_id, "info", fmt::format("BigQuery jobs.insert ok (jobId={})", job_id), {{"bigquery_job_id", job_id}});
    else if (kind == "aws_glue")
        log(kb, run_id, "info", fmt::format("Glue StartJobRun ok (job_run_id={})", job_id),
            {{"glue_job_run_id", job_id}});
    return PipelineRunSubmission{std::string(run_id), "running", std::string(pipeline_id), std::string(job_id),
                                 std::nullopt};
}

// Carries a remote state into the run. While the job is queued or running, the status and the
// lease stay as they are, and only a log line is added, so this can be called on each poll.
Result<void> finalize_pipeline_run(const RemoteRunState& state, const KnowledgeBase& kb, std::string_view run_id,
                                   std::string_view lease_key, std::string_view label) {
    using K = RemoteRunState::Kind;
    if (state.kind == K::running || state.kind == K::queued) {
        log(kb, run_id, "info", fmt::format("{} job still running", label), {{"remote_state", label}});
        return {};
    }
    // Queued and running have already returned, so whatever is neither succeeded nor failed is
    // taken as cancelled.
    const char* status = state.kind == K::succeeded ? "succeeded" : state.kind == K::failed ? "failed" : "cancelled";
    KORVU_TRY_VOID(set_pipeline_run_status(kb, run_id, status));
    if (state.kind == K::succeeded)
        log(kb, run_id, "info", fmt::format("{} job succeeded", label));
    else if (state.kind == K::failed)
        log(kb, run_id, "error", fmt::format("{} job failed: {}", label, state.message), {{"error", state.message}});
    else
        log(kb, run_id, "warn", fmt::format("{} job cancelled", label));
    (void)evaluate_anomaly_rules(kb, run_id);
    if (state.kind == K::succeeded) post_run_publish(kb, run_id);
    if (!lease_key.empty()) (void)release_pipeline_run_lease(kb, lease_key);
    return {};
}

// Brings a run up to date and answers its row. A finished run is returned as stored, a remote one
// is asked about at its service, and a local one that nobody here executes is executed now, so
// this call can last as long as the pipeline.
Result<PipelineRunRow> poll_pipeline_run_state(const KnowledgeBase& kb, std::string_view run_id,
                                               const std::shared_ptr<QueryEngine>& engine,
                                               const RunTargetKeys& keys) {
    KORVU_TRY_VOID(touch_pipeline_run_polled(kb, run_id));
    auto run = KORVU_TRY(get_pipeline_run(kb, run_id));
    if (!run) return fail("pipeline run not found");
    if (is_terminal_run_status(run->status)) return *run;
    const Json summary = summary_of(*run);
    const std::string kind = summary_run_target_kind(summary).value_or("");
    const std::string lease_key = summary_lease_key(summary).value_or("");
    if (is_remote_kind(kind)) {
        // Without a job id there is nothing to ask the service about, so the row is answered as it
        // stands.
        if (!run->external_job_id) return *run;
        auto backend = run_target_backend(kind);
        if (!backend) return fail(run_target_unavailable_message(kind));
        const RunTargetRow target = KORVU_TRY(remote_target_of(kb, *run, kind, keys));
        const RemoteRunState state = KORVU_TRY(backend->state(target, *run->external_job_id));
        KORVU_TRY_VOID(finalize_pipeline_run(state, kb, run_id, lease_key, run_target_label(kind)));
        // Read again because finalising may have changed the status since the first read.
        auto after = KORVU_TRY(get_pipeline_run(kb, run_id));
        if (!after) return fail("pipeline run not found");
        return *after;
    }
    if (kind != kLocalKind || (run->status != "queued" && run->status != "running")) return *run;

    // A run executing in this process is answered as it stands; running it a
    // second time would repeat every step against the engine.
    Claim claim(run->run_id);
    if (!claim.token()) return *run;
    auto spec = KORVU_TRY(get_pipeline_spec(kb, run->pipeline_id));
    if (!spec) return fail("pipeline not found");
    auto scheduled = schedule_pipeline_dag(spec->spec_json);
    if (!scheduled) return fail(scheduled.error().message());
    // The target row is a placeholder, since local_inputs does not read it. The run keeps its own
    // id and lease key, and the schedule is rebuilt from the pipeline's spec as it is stored now.
    Submission s{RunTargetRow{"rt_local_stub", kind, "", "{}", ""}, run->run_id, run->pipeline_id, spec->name, std::move(*scheduled), {}, lease_key, engine};
    s.values = spec_run_values(s.scheduled.normalized.spec);
    KORVU_TRY(execute_local_pipeline_run(kb, local_inputs(s, engine, claim.token())));
    log(kb, run->run_id, "info", "Run completed (poll path)");
    if (!lease_key.empty()) (void)release_pipeline_run_lease_held_by(kb, lease_key, run->run_id);
    auto after = KORVU_TRY(get_pipeline_run(kb, run_id));
    if (!after) return fail("pipeline run not found");
    return *after;
}

// Answers true only when this call ended the run. False means that the run is unknown or had
// already finished; an error means that it was not cancelled.
Result<bool> cancel_pipeline_run_on_target(const KnowledgeBase& kb, std::string_view run_id,
                                           const RunTargetKeys& keys) {
    auto run = KORVU_TRY(get_pipeline_run(kb, run_id));
    if (!run || is_terminal_run_status(run->status)) return false;
    const Json summary = summary_of(*run);
    const std::string kind = summary_run_target_kind(summary).value_or("");
    const std::string lease_key = summary_lease_key(summary).value_or("");
    std::optional<std::string> missing_target;
    if (is_remote_kind(kind) && run->external_job_id) {
        // The remote job could still write the target: without a stop the
        // service took, the run keeps running and keeps its lease. Once the
        // target row is gone there is nothing left to ask the service with,
        // and keeping the run would hold its lease for ever.
        auto stopped = [&]() -> Result<void> {
            const std::string target_id = run->run_target_id.value_or(default_run_target_id(kind));
            auto row = KORVU_TRY(get_run_target(kb, target_id));
            if (!row) {
                missing_target = target_id;
                return {};
            }
            auto backend = run_target_backend(kind);
            if (!backend) return fail(run_target_unavailable_message(kind));
            const RunTargetRow target = KORVU_TRY(with_keys(keys, *row));
            return backend->stop(target, *run->external_job_id);
        }();
        if (!stopped) {
            const std::string why = stopped.error().message();
            const std::string message = fmt::format(
                "Remote stop failed: {}; the run is still running and keeps its lease — cancel again or poll it to "
                "its end",
                why);
            log(kb, run_id, "error", message, {{"error", why}});
            return fail(message);
        }
    }
    // The status first, so the local run's own end can no longer land.
    const bool cancelled = KORVU_TRY(set_live_pipeline_run_status(kb, run_id, "cancelled"));
    // The run may have ended between the first read and this write. Its own end then stands, and
    // its lease is not touched here.
    if (!cancelled) return false;
    // Reaches a run executing in this process: an in-process query is interrupted, and the PySpark
    // program sees the token through stop_requested. For other runs it does nothing.
    in_flight().cancel(run_id);
    if (missing_target)
        log(kb, run_id, "warn",
            fmt::format("Run target {} no longer exists: the remote job was not asked to stop", *missing_target),
            {{"run_target_id", *missing_target}});
    log(kb, run_id, "warn", "Run cancelled by user");
    (void)evaluate_anomaly_rules(kb, run_id);
    if (!lease_key.empty()) (void)release_pipeline_run_lease_held_by(kb, lease_key, run_id);
    return true;
}

// Clears up local runs that are still live in the store but have no execution here, and answers
// how many it marked failed. Runs of other kinds are passed over, since their jobs run outside
// this process.
Result<std::size_t> fail_orphaned_local_pipeline_runs(const KnowledgeBase& kb) {
    std::size_t failed = 0;
    for (const auto& run : KORVU_TRY(list_live_pipeline_runs(kb))) {
        const Json summary = summary_of(run);
        if (summary_run_target_kind(summary).value_or("") != kLocalKind) continue;
        // A run claimed here has a live execution in this process; only one
        // nobody executes any more was left by a process that stopped.
        Claim claim(run.run_id);
        if (!claim.token()) continue;
        // A run that ended after the list was read is not live any more: it is neither logged nor
        // counted, and its lease is left alone.
        if (!KORVU_TRY(set_live_pipeline_run_status(kb, run.run_id, "failed"))) continue;
        log(kb, run.run_id, "error", kInterruptedRunMessage);
        if (auto lease_key = summary_lease_key(summary); lease_key && !lease_key->empty())
            (void)release_pipeline_run_lease_held_by(kb, *lease_key, run.run_id);
        ++failed;
    }
    return failed;
}

void set_post_run_publisher(PostRunPublisher publisher) { post_run_publisher() = std::move(publisher); }

}  // namespace korvu
