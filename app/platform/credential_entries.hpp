#pragma once
// Where the secret document of a connection profile lives in the credential
// store. Entries are scoped by workspace: the account names the workspace and
// the profile key, so two workspaces with a profile of the same key never share
// a secret. Entries written before scoping used the profile key alone; they are
// read once as a fallback and moved under the scoped name.
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/credential_store.hpp"
#include "app/util/result.hpp"

namespace korvu {

inline constexpr const char* kConnectionCredentialArea = "credentials";

struct CredentialEntry {
    std::string service;
    std::string account;
};

//! Service "com.korvudb.desktop.credentials", account "<workspace>/<profile key>"
//! with '%' and '/' of the workspace id percent-encoded. Touches no secret.
CredentialEntry connection_credential_entry(std::string_view workspace_id, std::string_view profile_key);
//! The unscoped entry of earlier versions: the profile key alone as account.
CredentialEntry legacy_connection_credential_entry(std::string_view profile_key);

//! The secret document; no value when the profile has none; the store's error
//! unchanged otherwise. Falls back once to the legacy entry and moves it.
Result<std::optional<std::string>> load_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                                          std::string_view profile_key);
Result<void> save_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                    std::string_view profile_key, const std::string& secret);
//! Removes the scoped entry and any legacy entry, so that a deleted secret
//! cannot come back through the fallback. True when something was removed.
Result<bool> remove_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                      std::string_view profile_key);

}  // namespace korvu
