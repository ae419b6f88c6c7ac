#pragma once
// Checks of what the connection forms hand in, the URI texts under which a
// connection's datasets are registered and found again, the REST/JSON engine's
// headers, and the three ways callers join base URLs and paths.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! A host of a remote engine, trimmed: a name or an address only. No user
//! information, port, path, query or fragment can ride in with it (`@`, `/`,
//! `?`, `#`, `\\`, `:` outside a bracketed IPv6 address), nor white space or
//! control characters that a connection string or URL would read as more.
Result<std::string> checked_host(std::string_view host);
Result<void> validate_host(std::string_view host);

//! The host of an http(s) URL under `checked_host`, and no user information in
//! it: "http://user:pw@host/" would send the password as Basic authorization
//! beside every check of the credentials the form names.
Result<void> check_url_host(std::string_view url);

//! One field of a connection form, by the name the form knows it by.
struct ConnectionField {
    std::string_view name;
    std::string_view value;
};
//! Refuses a NUL in any field: the drivers take C strings and would cut a
//! password, database or host there and log in with what is left.
Result<void> check_no_nul(std::initializer_list<ConnectionField> fields);
Result<void> validate_database_name(std::string_view name);
Result<void> validate_mongodb_uri(std::string_view uri);

//! The source URI of a dataset registered from a connection of `engine_kind`
//! (compared exactly) with public configuration `config_json`.
std::string connection_source_uri(const std::optional<std::string>& engine_kind,
                                  const std::optional<std::string>& config_json, std::string_view table);
//! The URI prefix of a profile's datasets; empty when the provider has none or a
//! required value is missing.
std::string connection_profile_uri(std::string_view provider, std::string_view config_json);

using HeaderList = std::vector<std::pair<std::string, std::string>>;
//! Authorization: Bearer <token> first (when non-blank), then the members of the
//! extra-headers JSON object in order.
Result<HeaderList> build_rest_json_headers(const std::optional<std::string>& bearer_token,
                                           const std::optional<std::string>& extra_headers_json);

std::string join_uri_path(std::string_view root, std::string_view relative);
std::string join_prefix_path(std::string_view prefix, std::string_view name);
std::string join_base_url(std::string_view base, std::string_view path);

inline constexpr const char* kDefaultCustomerExecutorSubmitPath = "/korvudb/v1/customer-run";
inline std::string default_customer_executor_submit_path() { return kDefaultCustomerExecutorSubmitPath; }

struct RegisteredBronzeDataset {
    std::string dataset_id;
    std::string name;
    std::string sink_uri;  // written through its declared form (app/records)
};

struct IdentityProviderEntry {
    std::string id;
    std::string display_name;
    bool configured = false;  // written through its declared form (app/records)
};

}  // namespace korvu
