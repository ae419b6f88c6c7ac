#pragma once
// The four remote run targets behind the backend seam: EMR Serverless and
// Dataproc run a staged PySpark script, BigQuery a SQL script as a batch job,
// Glue a job that already exists in the account.
#include <functional>
#include <string>

#include "app/run_targets/backend.hpp"

namespace korvu {

//! The script text a run stages for its target.
using ScriptSource = std::function<Result<std::string>(const RunTargetRow&, const RemoteJobRequest&)>;

//! The compiled script of the run's pipeline for the target's kind.
Result<std::string> staged_script_for(const RunTargetRow& target, const RemoteJobRequest& request);

struct RemoteBackendOptions {
    ScriptSource script_source = staged_script_for;
};

//! Installs the EMR Serverless, Dataproc, BigQuery and Glue backends.
void install_remote_run_target_backends(const RemoteBackendOptions& options = {});

}  // namespace korvu
