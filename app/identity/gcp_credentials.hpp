#pragma once
// Google application-default credentials on this machine: which setting names
// the file, whether it holds a JSON object, what kind of credentials and a
// non-secret hint whose. The summary reaches files only through `GcpFileOps`.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/identity_forms.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::identity {

struct GcpFileOps {
    //! Exists and is not a directory.
    std::function<bool(const std::filesystem::path&)> is_file;
    std::function<Result<Json>(const std::filesystem::path&)> read_json_file;
};

GcpCredentialDetection summarize_gcp_credentials_file(const std::filesystem::path& path, GcpCredentialSource source,
                                                      const GcpFileOps& ops);

//! GOOGLE_APPLICATION_CREDENTIALS, else CLOUDSDK_CONFIG, else the default
//! location; the first one found is summarised, a later one is never tried.
//! `env_var` yields a variable's value (none when unset or not valid UTF-8)
//! and `default_path` the default location (none without a home folder).
GcpCredentialDetection discover_gcp_adc_with(
    const std::function<std::optional<std::string>(const char*)>& env_var,
    const std::function<std::optional<std::filesystem::path>()>& default_path, const GcpFileOps& ops);

//! The discovery over this process's environment and file system. Never fails.
GcpCredentialDetection discover_gcp_adc();

//! `$HOME/.config/gcloud/application_default_credentials.json`; none without HOME.
std::optional<std::filesystem::path> gcloud_adc_default_path();

//! The account between "/serviceAccounts/" and the next ":" (or the next
//! "/serviceAccounts/", or the end); none when empty or absent.
std::optional<std::string> impersonated_account_from_url(std::string_view url);

GcpFileOps real_gcp_file_ops();

}  // namespace korvu::identity
