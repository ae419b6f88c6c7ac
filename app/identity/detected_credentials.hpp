#pragma once
// The secret document a connection takes from the credentials found on this
// machine, by the same discoveries that `detect_*_credentials` answer with.
#include <map>
#include <string>
#include <string_view>

#include "app/identity/aws_credentials.hpp"
#include "app/identity/gcp_credentials.hpp"

namespace korvu::identity {

//! Keys in ascending order. A connector id holding "aws", "s3" or "redshift"
//! (any case) takes the AWS keys of an available environment or profile source
//! (`access_key_id`, `secret_access_key`, `session_token`); one holding "gcp"
//! or "bigquery" takes the text of an available ADC file as `credentials_json`;
//! an id holding both takes both. An SSO session, an unavailable source and any
//! other id give nothing.
std::map<std::string, std::string> detected_connection_secret(std::string_view connector_id,
                                                              const AwsDiscoveryEnv& aws,
                                                              const std::function<GcpCredentialDetection()>& gcp);
//! The same over this process's environment and file system.
std::map<std::string, std::string> detected_connection_secret(std::string_view connector_id);

}  // namespace korvu::identity
