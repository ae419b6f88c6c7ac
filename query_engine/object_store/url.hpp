#pragma once
// Cloud object URLs (s3://, gs://, gcs://): bucket, store kind and object path,
// and the naming helpers of scope registration.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/result.hpp"
#include "query_engine/object_store/store.hpp"

namespace korvu {

//! The error of the cloud readers; displayed as "<kind>: <message>".
struct OpenTableError {
    enum class Kind { invalid_uri, unsupported_scheme, config, object_store, parse, not_found } kind;
    std::string message;
    std::string display() const;
};
std::string_view open_table_error_kind_name(OpenTableError::Kind kind);

struct CloudUrl {
    std::string bucket;
    std::string kind;  //!< "s3" or "gs"
    std::string path;  //!< object path: no leading or trailing "/", may be empty
};

Result<CloudUrl> parse_cloud_url(std::string_view url);
//! (kind, bucket, path) with the failure as plain text.
std::expected<std::tuple<std::string, std::string, std::string>, std::string> parse_cloud_url_string_error(std::string_view url);
std::expected<std::string, OpenTableError> parse_cloud_object_url(std::string_view url, std::string_view expected_kind,
                                                                  std::string_view expected_bucket);
std::string join_object_path(std::string_view base, std::string_view child);
//! Validates a text as an object path (no empty, "." or ".." segment, no control character).
Result<std::string> parse_object_path(std::string_view text);

std::string split_cloud_url(std::string_view url);
std::optional<std::string> file_format_from_extension(std::string_view key);
std::string table_name_from_object_key(std::string_view key, std::string_view format, std::set<std::string>& used);

struct S3SinkStoreOptions {
    std::string bucket;
    std::string region;
    std::string access_key_id;
    std::string secret_access_key;
    std::optional<std::string> endpoint;
};
struct GcsSinkStoreOptions {
    std::string bucket;
    std::string service_account_input;
};
Result<std::shared_ptr<objstore::ObjectStore>> build_s3_store_for_sink(const S3SinkStoreOptions& options);
Result<std::shared_ptr<objstore::ObjectStore>> build_gcs_store_for_sink(const GcsSinkStoreOptions& options);

}  // namespace korvu
