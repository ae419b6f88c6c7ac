#pragma once
// Engines built from saved connection profiles: the profile row, its secret
// document from the credential store, and the engine of its provider kind.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/workspaces/rows.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "common/json.hpp"
#include "query_engine/engine.hpp"
#include "query_engine/postgres/postgres_engine.hpp"
#include "query_engine/trino/trino_engine.hpp"

namespace korvu {

using SecretMap = std::map<std::string, std::string>;

struct BuiltEngine {
    std::vector<std::string> tables;
    std::shared_ptr<QueryEngine> engine;
    std::string kind_label;  //!< "local", "rest_json", "lakehouse_aws", ...; not the engine's kind name
    std::vector<std::string> warnings;  //!< what the build skipped that the user should know about
};

//! A local-files engine over the folder `path`, its files registered. The path
//! must be absolute: nothing is resolved against the process's working folder.
//! Each warning of the scan is also logged.
Result<BuiltEngine> build_local_engine(const std::string& path);

//! The profile of `profile_key` in the active workspace. "Knowledge base not
//! initialized" before the set-up task stored the handle; "Connection profile
//! '{}' not found" when the workspace has no such profile.
Result<ConnectionProfileRow> find_connection_profile(AppState& app, std::string_view profile_key);

//! The first string among `keys` with at least one character, else "".
std::string config_string(const Json& config, std::initializer_list<std::string_view> keys);
//! `port` as an integer 0..65535 (a number, or a text of digits with at most
//! one leading "+"), else `fallback`.
std::uint16_t config_port(const Json& config, std::uint16_t fallback);
//! The public configuration as an object; anything else reads as {}.
Json public_config_object(std::string_view text);

//! A secret document that is a JSON object of texts; no value otherwise, with
//! the parse error's text.
std::expected<SecretMap, std::string> parse_secret_map(std::string_view text);

//! The secret map of a profile: empty without `has_secret` or without an
//! entry; refused when the secret belongs to another origin than the row's
//! settings name (`check_secret_target`); a document that is not an object of texts gives an empty map and a
//! warning naming `step`. A credential-store failure is the error. `owners`
//! lets entries of earlier namings be read where they are this profile's alone.
Result<SecretMap> load_profile_secret_map(CredentialStore& store, const ConnectionProfileRow& row,
                                          std::string_view step, EntryOwners* owners = nullptr);

//! The settings of a PostgreSQL/Redshift or Trino connection as every path
//! that connects one checks them, from a form or from a saved profile: no NUL
//! in any field, the host a bare name or address (trimmed in place), a
//! database named.
Result<void> check_connection_settings(PostgresConnectionSettings& settings);
Result<void> check_connection_settings(TrinoConnectionSettings& settings);

//! Where the secrets of a profile of `provider` with public settings `config`
//! are sent, "<scheme>://<host>:<port>", for the kinds that connect to a host
//! the user names (REST/JSON, PostgreSQL, Redshift, Trino); none for the
//! others, whose secrets go to a fixed service or carry their own address.
std::optional<std::string> secret_origin(std::string_view provider, const Json& config);

//! The origin a profile's stored secret belongs to: the one recorded beside it,
//! else (a secret saved before origins were recorded) that of the profile's
//! stored settings; none without either.
Result<std::optional<std::string>> stored_secret_origin(CredentialStore& store, std::string_view workspace_id,
                                                        std::string_view profile_key, const ConnectionProfileRow* row);

//! Refuses to send a stored secret that belongs to `bound` to `target`; a
//! target of none needs no host.
Result<void> check_secret_target(std::string_view profile_key, const std::optional<std::string>& bound,
                                 const std::optional<std::string>& target);

//! Builds and connects the engine of the profile's provider kind. Nothing is
//! kept between calls.
Result<BuiltEngine> build_engine_from_profile(const ConnectionProfileRow& row, const SecretMap& secrets);

//! The scope URI of a lakehouse profile ("s3" or "gs" scheme): the bucket URI
//! setting, else bucket and prefix.
std::string lakehouse_scope_uri(const Json& config, std::string_view scheme);

}  // namespace korvu
