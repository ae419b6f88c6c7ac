// Scripts run on remote compute that the page follows by polling: EMR
// Serverless, Glue and Dataproc. The commands keep nothing between calls.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/run_targets/compute_jobs.hpp"
#include "app/run_targets/configs.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

// The staging bucket of the most recently edited run target of `kind` whose
// `match_key` names the same application or project: where the pipeline runs
// of that service stage their scripts. None without a knowledge base.
Result<std::optional<std::string>> staging_bucket(Context& ctx, std::string_view kind, std::string_view match_key,
                                                  std::string_view match, std::string_view bucket_key) {
    auto kb = ctx.app->kb->snapshot();
    // A missing knowledge base is not an error here: the submit goes on with no staging bucket
    // instead of failing on the lookup.
    if (!kb) return std::optional<std::string>();
    // The first fitting row wins, so "most recently edited" rests entirely on the order in which
    // list_run_targets returns its rows. A failed read, unlike a missing knowledge base, does fail
    // the submit.
    for (const auto& row : KORVU_TRY(list_run_targets(*kb, 1000))) {
        if (row.kind != kind) continue;
        // A config that does not parse gives a value that is not an object, so the next test skips
        // that row and one damaged run target does not end the search.
        const Json config = parse_outside_json_or_discarded(row.config_json);
        // A config without the match key is skipped like one that names another application, since
        // an absent value never equals the wanted text. The comparison is exact, including case.
        if (!config.is_object() || config_string_field(config, match_key) != std::string(match)) continue;
        // A matching row without a bucket does not stop the search. If the first target for app-1
        // names no bucket and the second names b2, the answer is b2.
        if (auto bucket = config_string_field(config, bucket_key)) return bucket;
    }
    return std::optional<std::string>();
}

Result<ComputeScript> script_args(const Args& args) {
    ComputeScript s;
    // The script text is required even when a script URI is sent along, and this holds for all
    // three submit commands because they share this reader.
    s.script = KORVU_TRY(args.required<std::string>("script"));
    s.script_uri = KORVU_TRY(args.optional<std::string>("scriptUri"));
    return s;
}

Result<Json> status_answer(Result<RemoteJobStatus> status) {
    // The poll's error is passed on unchanged; only a status that was actually obtained is encoded
    // as a record.
    if (!status) return std::unexpected(status.error());
    return records::encode(*status);
}

}  // namespace

void register_compute_commands(CommandTable& table) {
    table.add_async("submit_emr_job", [](Context& ctx, const Args& args) -> Result<Json> {
        EmrJobSubmit job;
        job.script = KORVU_TRY(script_args(args));
        job.app_id = KORVU_TRY(args.required<std::string>("appId"));
        job.region = KORVU_TRY(args.required<std::string>("region"));
        job.role_arn = KORVU_TRY(args.required<std::string>("roleArn"));
        // The run targets are searched only when the script brings no URI of its own, so a submit
        // with a URI never touches the knowledge base. When the search finds nothing, the bucket
        // stays unset and submit_emr_job deals with that.
        if (!chosen_script_uri(job.script))
            job.staging_bucket = KORVU_TRY(
                staging_bucket(ctx, "aws_emr_serverless", "application_id", job.app_id, "s3_staging_bucket"));
        return Json(KORVU_TRY(submit_emr_job(job)));
    });
    table.add_async("poll_emr_job", [](Context&, const Args& args) -> Result<Json> {
        // Nothing is remembered from the submit, so the page must send the application and region
        // again with each poll, next to the run id.
        const auto id = KORVU_TRY(args.required<std::string>("jobRunId"));
        const auto app = KORVU_TRY(args.required<std::string>("appId"));
        const auto region = KORVU_TRY(args.required<std::string>("region"));
        return status_answer(poll_emr_job(id, app, region));
    });
    // No run target is looked up for Glue, which is why the context goes unused: the job gets the
    // script and URI exactly as the page sent them.
    table.add_async("submit_glue_job", [](Context&, const Args& args) -> Result<Json> {
        GlueJobSubmit job;
        job.script = KORVU_TRY(script_args(args));
        job.job_name = KORVU_TRY(args.required<std::string>("jobName"));
        job.region = KORVU_TRY(args.required<std::string>("region"));
        // Read for the page's form only: the job's own role runs it.
        (void)KORVU_TRY(args.required<std::string>("roleArn"));
        return Json(KORVU_TRY(submit_glue_job(job)));
    });
    table.add_async("poll_glue_job", [](Context&, const Args& args) -> Result<Json> {
        // The run's id has a different argument name per service: jobRunId for EMR, runId here and
        // jobId for Dataproc.
        const auto id = KORVU_TRY(args.required<std::string>("runId"));
        const auto job = KORVU_TRY(args.required<std::string>("jobName"));
        const auto region = KORVU_TRY(args.required<std::string>("region"));
        return status_answer(poll_glue_job(id, job, region));
    });
    table.add_async("submit_dataproc_job", [](Context& ctx, const Args& args) -> Result<Json> {
        DataprocJobSubmit job;
        job.script = KORVU_TRY(script_args(args));
        job.project = KORVU_TRY(args.required<std::string>("project"));
        job.region = KORVU_TRY(args.required<std::string>("region"));
        job.cluster = KORVU_TRY(args.required<std::string>("cluster"));
        // The BYOC page sends null: the machine's application-default credentials then.
        job.access_token = KORVU_TRY(args.optional<std::string>("gcpAccessToken"));
        // The match is on the project alone, so region and cluster play no part: a target for
        // another cluster of the same project can supply the bucket.
        if (!chosen_script_uri(job.script))
            job.staging_bucket =
                KORVU_TRY(staging_bucket(ctx, "gcp_dataproc", "project_id", job.project, "staging_bucket"));
        return Json(KORVU_TRY(submit_dataproc_job(job)));
    });
    table.add_async("poll_dataproc_job", [](Context&, const Args& args) -> Result<Json> {
        const auto id = KORVU_TRY(args.required<std::string>("jobId"));
        const auto project = KORVU_TRY(args.required<std::string>("project"));
        const auto region = KORVU_TRY(args.required<std::string>("region"));
        // The token is not kept from the submit, so a page that submitted with one has to send it
        // again on each poll. It stays optional here as it is there.
        const auto token = KORVU_TRY(args.optional<std::string>("gcpAccessToken"));
        return status_answer(poll_dataproc_job(id, project, region, token));
    });
}

}  // namespace korvu
