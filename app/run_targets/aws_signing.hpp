#pragma once
// AWS Signature Version 4 for the run targets, both forms built on the object
// store's one signer; where AWS keys come from; and the two transports that
// reach AWS services: the EMR Serverless REST API and the JSON 1.1 protocol
// (Glue). Keys and tokens never enter an error text.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_targets/configs.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct AwsCredentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::optional<std::string> session_token;
};

struct SigV4Headers {
    std::string authorization;
    std::string amz_date;      //!< x-amz-date
    std::string payload_hash;  //!< x-amz-content-sha256
};

//! Signs over host, x-amz-content-sha256, x-amz-date (and the token). Path and
//! query are used exactly as given.
SigV4Headers sigv4_sign(std::string_view method, std::string_view host, std::string_view path, std::string_view query,
                        std::string_view body, std::string_view region, std::string_view service,
                        std::string_view access_key_id, std::string_view secret_access_key,
                        const std::optional<std::string>& session_token, std::chrono::system_clock::time_point at);

//! The Authorization value of a JSON request signed over content-type
//! "application/json", host, x-amz-date (and the token); empty query.
std::string sigv4_sign_json_request(std::string_view access_key_id, std::string_view secret_access_key,
                                    const std::optional<std::string>& session_token, std::string_view region,
                                    std::string_view service, std::string_view method, std::string_view host,
                                    std::string_view path, std::string_view body, std::string_view date_stamp,
                                    std::string_view amz_date);

//! The run target's keys, each by itself from the configuration, else the
//! environment.
Result<AwsCredentials> resolve_emr_serverless_credentials(const EmrServerlessConfig& config);
//! The environment, else the shared credentials file and AWS_PROFILE.
Result<AwsCredentials> resolve_aws_credentials_for_compute();

//! "/a/b/c" from its segments, each percent-encoded.
std::string encode_path_segments(const std::vector<std::string_view>& segments);

struct ServiceEndpoint {
    std::string base;  //!< scheme://host[:port], no trailing "/"
    std::string host;  //!< host[:port], as signed
};
//! `$variable` when set, else `fallback`; checked for https or loopback http.
Result<ServiceEndpoint> service_endpoint(const char* variable, const std::string& fallback);
//! The endpoint of a base URL (trailing "/" removed), checked as above.
Result<ServiceEndpoint> endpoint_of_url(std::string base);

struct AwsResponse {
    long status = 0;
    std::string body;
};

//! One EMR Serverless call: `path` is already encoded per segment; any status
//! is an answer. `sent_unanswered`, when given, tells a failure after the
//! request left (the service may have acted on it) from one before.
Result<AwsResponse> emr_serverless_request(const EmrServerlessConfig& config, std::string_view method,
                                           std::string_view path, const std::optional<Json>& body,
                                           bool* sent_unanswered = nullptr);

//! One JSON 1.1 action (`target` such as "AWSGlue.StartJobRun") to `$variable`
//! or the service's regional host; any status is an answer.
Result<AwsResponse> aws_json_request(const AwsCredentials& credentials, std::string_view region,
                                     std::string_view service, const char* endpoint_variable,
                                     std::string_view target, const Json& body);
//! The same action sent to `endpoint` as given; the region is only signed.
Result<AwsResponse> aws_json_request_to(const AwsCredentials& credentials, std::string_view region,
                                        std::string_view service, const ServiceEndpoint& endpoint,
                                        std::string_view target, const Json& body);
//! The Glue client's call: region checked, keys resolved, 2xx or its failure
//! text ("{action} failed: {type}: {message}") with the service's words redacted.
Result<Json> glue_call(std::string_view region, std::string_view action, const Json& body);

}  // namespace korvu
