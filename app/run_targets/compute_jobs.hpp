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
//! "data:text/plain;base64," and the standard base64 of the text.
std::string script_data_uri(std::string_view script);

//! The four states of a poll from each service's own, compared exactly.
std::string emr_job_state(std::string_view service_state);
std::string glue_job_state(std::string_view service_state);
std::string dataproc_job_state(std::string_view service_state);

struct EmrJobSubmit {
    ComputeScript script;
    std::string app_id;
    std::string region;
    std::string role_arn;
};
//! The job run identifier.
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
};
//! The job identifier Dataproc chose.
Result<std::string> submit_dataproc_job(const DataprocJobSubmit& job);
Result<RemoteJobStatus> poll_dataproc_job(const std::string& job_id, std::string_view project,
                                          std::string_view region, const std::optional<std::string>& access_token);

}  // namespace korvu
