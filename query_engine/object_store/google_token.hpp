#pragma once
// Google OAuth 2 access tokens: from a service-account key (a signed JWT
// assertion), from a gcloud user credential (a refresh token), or from the
// compute metadata server, the last two found as application-default credentials.
// BigQuery and Cloud Storage both take their tokens from here.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace korvu::google {

inline constexpr std::string_view kBigQueryScope = "https://www.googleapis.com/auth/bigquery";
inline constexpr std::string_view kStorageScope = "https://www.googleapis.com/auth/devstorage.read_write";

struct ServiceAccountKey {
    std::string private_key;
    std::string client_email;
    std::string token_uri;  //!< read for the key's form only: tokens come from the OAuth endpoint
};

//! The key's form (a JSON object with the text members private_key,
//! client_email and token_uri); otherwise the JSON reader's description.
std::expected<ServiceAccountKey, std::string> parse_service_account_key(std::string_view text);

struct Credentials {
    enum class Kind { service_account, authorized_user, metadata_server } kind = Kind::metadata_server;
    ServiceAccountKey key;
    std::string client_id, client_secret, refresh_token;  //!< authorized_user
    std::string source;  //!< the file read, or "metadata server"
};

//! A credentials file's content: "type" service_account or authorized_user.
Result<Credentials> credentials_from_json(std::string_view text, std::string source);
//! GOOGLE_APPLICATION_CREDENTIALS, else gcloud's file under $CLOUDSDK_CONFIG
//! or ~/.config/gcloud, else the metadata server (not contacted here).
Result<Credentials> application_default_credentials();
//! gcloud's application-default file, wherever it should be: "" without a home.
std::string gcloud_adc_path();

//! One access token for `scope`. Tokens go to the OAuth endpoint
//! ($KORVUDB_GOOGLE_OAUTH_ENDPOINT, else Google's) and come from the metadata
//! server at $KORVUDB_GCE_METADATA_ENDPOINT, else Google's internal host.
Result<std::string> fetch_access_token(const Credentials& credentials, std::string_view scope);

struct AccessToken {
    std::string token;
    long long expires_in = 3600;  //!< seconds, as the grant said
};
//! The same token with its lifetime, for callers that keep it.
Result<AccessToken> fetch_token(const Credentials& credentials, std::string_view scope);
//! A token from the metadata server; none when no metadata server answers at
//! all (not running on Google Cloud), an error when one answers with a refusal.
Result<std::optional<AccessToken>> metadata_server_token(std::string_view scope);

}  // namespace korvu::google
