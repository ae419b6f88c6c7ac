#pragma once
// One-off script runs on remote compute that the page follows itself: EMR
// Serverless job runs, Glue job runs and Dataproc cluster jobs. A submit
// answers the service's identifier, a poll the run's state in four words;
// nothing is kept between calls. The endpoints, the signer and the credential
// look-ups are the run targets' own.
#include <optional>
#include <string>
#include <string_view>

#include "app/records/query_answers.hpp"
#include "common/result.hpp"

namespace korvu {

//! What a job runs: the location when it is not blank (trimmed), else the
//! source text.
struct ComputeScript {
    std::string script;
    std::optional<std::string> script_uri;
};

//! The trimmed location, or none when absent or blank.
std::optional<std::string> chosen_script_uri(const ComputeScript& script);
//! Where an inline script is staged for a job that has no location: a new
//! "korvudb-scripts/adhoc-{unix ms}-{random}.py" object each time.
std::string adhoc_script_key();

//! The four states of a poll from each service's own, compared exactly.
std::string emr_job_state(std::string_view service_state);
std::string glue_job_state(std::string_view service_state);
std::string dataproc_job_state(std::string_view service_state);

struct EmrJobSubmit {
    ComputeScript script;
    std::string app_id;
    std::string region;
    std::string role_arn;
    //! The S3 bucket an inline script is staged in; none: an inline script is refused.
    std::optional<std::string> staging_bucket;
};
inline constexpr std::string_view kEmrNoStaging =
    "EMR Serverless needs a staging location for an inline script: set s3_staging_bucket on an EMR Serverless run "
    "target of application {}, or give scriptUri";
//! The job run identifier. An inline script is first staged in the bucket,
//! which the job's entry point then names: the service takes entry points of
//! at most 256 characters, never the script itself.
Result<std::string> submit_emr_job(const EmrJobSubmit& job);
Result<RemoteJobStatus> poll_emr_job(const std::string& job_run_id, std::string_view app_id, std::string_view region);

struct GlueJobSubmit {
    ComputeScript script;
    std::string job_name;
    std::string region;
};
//! The run identifier.
Result<std::string> submit_glue_job(const GlueJobSubmit& job);
Result<RemoteJobStatus> poll_glue_job(const std::string& run_id, std::string_view job_name, std::string_view region);

struct DataprocJobSubmit {
    ComputeScript script;
    std::string project;
    std::string region;
    std::string cluster;
    std::optional<std::string> access_token;  //!< none or blank: application-default credentials
    //! The Cloud Storage bucket an inline script is staged in; none: an inline script is refused.
    std::optional<std::string> staging_bucket;
};
inline constexpr std::string_view kDataprocNoStaging =
    "Dataproc needs a staging location for an inline script: set staging_bucket on a Dataproc run target of "
    "project {}, or give scriptUri";
//! The job identifier Dataproc chose. An inline script is first staged in the
//! bucket with the same token: the service runs a main file from Cloud
//! Storage only.
Result<std::string> submit_dataproc_job(const DataprocJobSubmit& job);
Result<RemoteJobStatus> poll_dataproc_job(const std::string& job_id, std::string_view project,
                                          std::string_view region, const std::optional<std::string>& access_token);

}  // namespace korvu
