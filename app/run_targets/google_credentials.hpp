#pragma once
// Google credentials of the Dataproc and BigQuery run targets: the key in the
// run target, else GOOGLE_APPLICATION_CREDENTIALS, else gcloud's
// application-default file; a fresh cloud-platform token on every call.
#include <memory>
#include <string>

#include "app/run_targets/configs.hpp"
#include "common/result.hpp"

namespace korvu {

class BigQueryEngine;

inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";

//! The credential document's text (not parsed here).
Result<std::string> find_gcloud_adc(const DataprocConfig& config);
Result<std::string> dataproc_access_token(const DataprocConfig& config);
Result<std::shared_ptr<BigQueryEngine>> bigquery_run_target_client(const BigQueryRunTargetConfig& config);

}  // namespace korvu
