#pragma once
// What each remote run-target kind reads out of its `config_json`: pure
// readers, called afresh on every submission, poll and stop so an edited row
// takes effect on the next call. A key that is "REPLACE_ME" or the store's
// "********" mask counts as absent.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct EmrServerlessConfig {
    std::string region;
    std::string application_id;
    std::string execution_role_arn;
    std::string s3_staging_bucket;
    std::optional<std::string> access_key_id;
    std::optional<std::string> secret_access_key;
    std::optional<std::string> session_token;
    std::optional<std::string> name;
    std::optional<Json> configuration_overrides;  //!< present whenever the key is, null included
};

struct DataprocConfig {
    std::string project_id;
    std::string region;
    std::string staging_bucket;
    std::string service_account_key_json;  //!< empty when not configured
    std::string batch_id_prefix = "korvu";
};

struct GlueRunTargetConfig {
    std::string region;
    std::string job_name;
    std::optional<std::map<std::string, std::string>> arguments;
};

struct BigQueryRunTargetConfig {
    std::string project_id;
    std::string dataset_id;
    std::string service_account_key_json;
};

Result<EmrServerlessConfig> load_emr_serverless_config(std::string_view config_json);
Result<DataprocConfig> load_dataproc_config(std::string_view config_json);
Result<GlueRunTargetConfig> load_glue_run_target_config(std::string_view config_json);
Result<BigQueryRunTargetConfig> load_bigquery_run_target_config(std::string_view config_json);

//! The member as text when it is a non-empty string that is not a placeholder.
std::optional<std::string> config_string_field(const Json& object, std::string_view key);
//! Whether a stored text stands for "no value": "REPLACE_ME" or the mask.
bool is_placeholder_secret(std::string_view value);

//! "{prefix}-{unix ms}-{6 letters}" with the prefix cut to lower-case letters,
//! digits and "-" (at most 40; "korvu" when nothing is left).
std::string make_dataproc_batch_id(std::string_view prefix);

//! The standard name of an AWS region, matched without case and with or
//! without its hyphens; "invalid AWS region string: {}" otherwise.
Result<std::string> parse_aws_region(std::string_view text);

//! "invalid AWS region: {}" unless the text is a host label (`^[a-z0-9-]+$`).
Result<void> check_region_label(std::string_view region);
//! "invalid bucket name: {}" unless S3's bucket naming rules hold.
Result<void> check_s3_bucket_name(std::string_view bucket);

}  // namespace korvu
