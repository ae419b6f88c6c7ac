#pragma once
// The keys of a run target live in the credential store, never in
// `run_targets.config_json`: the stored configuration holds the mask in their
// place and a `secret_ref`, the page only ever sees masks, and the backends
// get the keys back for the one call that needs them.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/pipelines/rows.hpp"
#include "app/platform/credential_store.hpp"
#include "common/result.hpp"

namespace korvu {

//! The members of a configuration object that hold keys.
inline constexpr std::array<std::string_view, 3> kRunTargetSecretKeys{"secret_access_key", "session_token",
                                                                      "service_account_key_json"};

//! "com.korvudb.desktop.run_targets"; the account is the target id.
std::string run_target_credential_service();

//! The configuration text to store for the `incoming` text of `target_id`,
//! whose row held `stored` before (none for a new target). In a JSON object, a
//! key member that is absent or the mask keeps the stored key, "" or
//! "REPLACE_ME" clears it, and any other value replaces it; the kept keys go
//! into one credential-store document and the text holds the mask in their
//! place plus `secret_ref`. A text that is not an object holds no keys and is
//! stored as received. The store is asked only when keys are involved, so a
//! target without keys never needs one.
Result<std::string> stash_run_target_secrets(CredentialStore* store, std::string_view target_id,
                                             std::string_view incoming, const std::optional<std::string>& stored);

//! `row` with its keys back in `config_json`, for one backend call. A row that
//! names no stored keys is returned as it is.
Result<RunTargetRow> restore_run_target_secrets(CredentialStore* store, RunTargetRow row);

//! The configuration as answers show it: every key member that holds a value
//! is the mask, rows written before keys moved to the store included.
std::string mask_run_target_config(std::string_view config_json);

//! True when the stored configuration refers to keys in the store.
bool run_target_keys_stored(std::string_view config_json);

//! Removes the target's keys from the store; no entry is no error.
Result<void> forget_run_target_secrets(CredentialStore* store, std::string_view target_id);

}  // namespace korvu
