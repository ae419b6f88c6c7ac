#pragma once
// Object stores bound to one bucket: Amazon S3 (SigV4-signed REST) and Google
// Cloud Storage (JSON API with OAuth tokens from the Google token source).
// Shared by the engines, publishing and the run targets; safe across threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "net/http_client.hpp"

namespace korvu::objstore {

struct ObjectMeta {
    std::string key;
    std::uint64_t size = 0;
    std::string last_modified;
    std::string etag;
};

class ObjectStore {
public:
    virtual ~ObjectStore() = default;
    //! "s3" or "gs".
    virtual std::string kind() const = 0;
    virtual const std::string& bucket() const = 0;
    //! Every object at any depth below `prefix`, read as a folder ("raw" covers
    //! raw/a.csv, not rawdata.csv); the whole bucket for an empty prefix. Stops
    //! once `max_objects` (0: no limit) have been listed.
    Result<std::vector<ObjectMeta>> list(const std::string& prefix, std::size_t max_objects = 0);
    //! The same listing, one object at a time, page by page; `visit` answers
    //! false to stop before the next page is asked for.
    virtual Result<void> list_each(const std::string& prefix, const std::function<bool(const ObjectMeta&)>& visit) = 0;
    virtual Result<ObjectMeta> head(const std::string& key) = 0;
    //! The whole object; fails without reading further once it passes `max_bytes`.
    virtual Result<std::string> get(const std::string& key, std::uint64_t max_bytes) = 0;
    //! Writes (or replaces) one object.
    virtual Result<void> put(const std::string& key, const std::string& body) = 0;
    //! Streams the object into a file, under the same cap.
    virtual Result<void> get_to_file(const std::string& key, const std::string& path, std::uint64_t max_bytes) = 0;
};

//! Registration copies beyond this size are refused rather than filling the disk.
inline constexpr std::uint64_t kDefaultObjectCap = 4ull << 30;

struct S3Options {
    std::string bucket;
    std::string region;
    std::string access_key_id;
    std::string secret_access_key;
    //! Base URL of an S3-compatible service; path-style requests. Absent: AWS,
    //! or $KORVUDB_S3_ENDPOINT when set.
    std::optional<std::string> endpoint;
    //! A temporary key's session token; signed and sent as x-amz-security-token.
    std::string session_token{};
};

struct GcsOptions {
    std::string bucket;
    //! A credentials file's JSON (service account or gcloud user), or its path,
    //! or empty: application default credentials (GOOGLE_APPLICATION_CREDENTIALS,
    //! gcloud's file, the metadata server), anonymous where none of them answers.
    std::string service_account_input;
    //! An OAuth access token the caller already holds: sent as it is, in place
    //! of any credentials (the one identity of a call that has only a token).
    std::string access_token{};
};

Result<std::shared_ptr<ObjectStore>> make_s3_store(const S3Options& options);
Result<std::shared_ptr<ObjectStore>> make_gcs_store(const GcsOptions& options);

//! The SigV4 Authorization value of a request. Without `headers` it signs an
//! S3-style request over host, x-amz-content-sha256 and x-amz-date.
struct SigV4Input {
    std::string method;
    std::string host;
    std::string path;             //!< URI-encoded
    std::string canonical_query;  //!< sorted, encoded key=value pairs joined by "&"
    std::string amz_date;         //!< YYYYMMDDTHHMMSSZ
    std::string region;
    std::string access_key_id;
    std::string secret_access_key;
    std::string payload_hash;
    std::string service = "s3";
    //! The signed headers, lower-case names in ascending order, values as sent;
    //! empty: host, x-amz-content-sha256 and x-amz-date.
    std::vector<std::pair<std::string, std::string>> headers{};
    //! Signed last as x-amz-security-token (it sorts after the x-amz-date line).
    std::optional<std::string> session_token{};
    //! Between the Credential, SignedHeaders and Signature parts.
    std::string separator = ",";
};
std::string sigv4_authorization(const SigV4Input& input);

//! Digest helpers.
std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string to_hex(std::string_view bytes);
//! Base64 with the URL alphabet and no padding (JWT segments).
std::string base64url(std::string_view bytes);
//! The RS256 (RSA PKCS#1 v1.5, SHA-256) signature of `data` with a PEM private key.
Result<std::string> rs256_sign(const std::string& pem, std::string_view data);

struct OAuthToken {
    std::string access_token;
    long long expires_in = 3600;  //!< seconds
};
//! A service account's JWT-bearer grant at `token_url` (never the key's own
//! token_uri). Fails with the transport's text or "HTTP {status} {reason}".
Result<OAuthToken> service_account_token(const std::string& client_email, const std::string& private_key,
                                         std::string_view scope, const std::string& token_url);

}  // namespace korvu::objstore
