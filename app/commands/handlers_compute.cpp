// Scripts run on remote compute that the page follows by polling: EMR
// Serverless, Glue and Dataproc. The commands keep nothing between calls.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/run_targets/compute_jobs.hpp"

namespace korvu {

namespace {

Result<ComputeScript> script_args(const Args& args) {
    ComputeScript s;
    s.script = KORVU_TRY(args.required<std::string>("script"));
    s.script_uri = KORVU_TRY(args.optional<std::string>("scriptUri"));
    return s;
}

Result<Json> status_answer(Result<RemoteJobStatus> status) {
    if (!status) return std::unexpected(status.error());
    return records::encode(*status);
}

}  // namespace

void register_compute_commands(CommandTable& table) {
    table.add_async("submit_emr_job", [](Context&, const Args& args) -> Result<Json> {
        EmrJobSubmit job;
        job.script = KORVU_TRY(script_args(args));
        job.app_id = KORVU_TRY(args.required<std::string>("appId"));
        job.region = KORVU_TRY(args.required<std::string>("region"));
        job.role_arn = KORVU_TRY(args.required<std::string>("roleArn"));
        return Json(KORVU_TRY(submit_emr_job(job)));
    });
    table.add_async("poll_emr_job", [](Context&, const Args& args) -> Result<Json> {
        const auto id = KORVU_TRY(args.required<std::string>("jobRunId"));
        const auto app = KORVU_TRY(args.required<std::string>("appId"));
        const auto region = KORVU_TRY(args.required<std::string>("region"));
        return status_answer(poll_emr_job(id, app, region));
    });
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
        const auto id = KORVU_TRY(args.required<std::string>("runId"));
        const auto job = KORVU_TRY(args.required<std::string>("jobName"));
        const auto region = KORVU_TRY(args.required<std::string>("region"));
        return status_answer(poll_glue_job(id, job, region));
    });
    table.add_async("submit_dataproc_job", [](Context&, const Args& args) -> Result<Json> {
        DataprocJobSubmit job;
        job.script = KORVU_TRY(script_args(args));
        job.project = KORVU_TRY(args.required<std::string>("project"));
        job.region = KORVU_TRY(args.required<std::string>("region"));
        job.cluster = KORVU_TRY(args.required<std::string>("cluster"));
        // The BYOC page sends null: the machine's application-default credentials then.
        job.access_token = KORVU_TRY(args.optional<std::string>("gcpAccessToken"));
        return Json(KORVU_TRY(submit_dataproc_job(job)));
    });
    table.add_async("poll_dataproc_job", [](Context&, const Args& args) -> Result<Json> {
        const auto id = KORVU_TRY(args.required<std::string>("jobId"));
        const auto project = KORVU_TRY(args.required<std::string>("project"));
        const auto region = KORVU_TRY(args.required<std::string>("region"));
        const auto token = KORVU_TRY(args.optional<std::string>("gcpAccessToken"));
        return status_answer(poll_dataproc_job(id, project, region, token));
    });
}

}  // namespace korvu
