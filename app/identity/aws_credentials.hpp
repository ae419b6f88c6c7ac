#pragma once
// AWS credentials on this machine: the environment, the shared credentials
// file, then the single sign-on token cache; the first source that decides
// answers. The discovery reaches the outside only through `AwsDiscoveryEnv`, so
// it is a pure function of it; the record it answers never holds a secret.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/identity_forms.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::identity {

struct AwsDiscoveryEnv {
    //! The variable's value; none when unset or not valid UTF-8.
    std::function<std::optional<std::string>(const char*)> env_var;
    std::function<bool(const std::filesystem::path&)> path_exists;
    std::function<Result<std::string>(const std::filesystem::path&)> read_text_file;
    std::function<Result<Json>(const std::filesystem::path&)> read_json_file;
    //! Full paths of the entries.
    std::function<Result<std::vector<std::filesystem::path>>(const std::filesystem::path&)> list_directory;
    std::function<std::optional<std::filesystem::path>()> aws_config_dir;
    std::function<std::uint64_t()> unix_now_secs;
};

//! The keys behind an available environment or profile answer, for storing in
//! a connection's secret document; never part of an answer.
struct AwsFoundKeys {
    std::string access_key_id;
    std::string secret_access_key;
    std::optional<std::string> session_token;
};

//! Never fails: every problem is the record's `error`. When `keys` is given
//! and the answer is an available environment or profile source, the keys are
//! put there (an SSO session has none to give).
AwsCredentialDetection discover_aws_credentials(const AwsDiscoveryEnv& env, AwsFoundKeys* keys = nullptr);

//! "(short key)" below 4 bytes, else the first 4 bytes and "…".
std::string mask_access_key(std::string_view key);

//! An SSO cache `expiresAt` as seconds since 1970 (UTC; only "Z", "+0000" and
//! "+00:00" endings; no range checks); none when it does not read.
std::optional<std::int64_t> parse_sso_expiry(std::string_view text);

//! `.aws` under the home folder; none without HOME.
std::optional<std::filesystem::path> aws_config_dir();
//! The discovery's operations bound to this process and file system.
AwsDiscoveryEnv real_aws_discovery_env();

}  // namespace korvu::identity
