#pragma once
// Where the secret document of a connection profile lives in the credential
// store. Entries are scoped by workspace: the account names the workspace and
// the profile key, each length-prefixed, so no two (workspace, key) pairs can
// share an entry whatever characters they hold.
//
// Two earlier namings may still hold secrets, both under the service
// "com.korvudb.desktop.credentials": the unscoped entry (account = the profile
// key alone, shared by every workspace with that key) and the first scoped one
// ("<workspace with % and / percent-encoded>/<key>"). Their accounts can
// coincide (a profile key "ws_a/pg" names ws_a's scoped entry of "pg"), so they
// are read only where the knowledge base shows who owns them (`EntryOwners`);
// an entry that two owners could claim is left alone, never read or removed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/credential_store.hpp"
#include "common/result.hpp"

namespace korvu {

inline constexpr const char* kConnectionCredentialArea = "credentials";
//! The area of the current, length-prefixed entries. A service of its own keeps
//! them apart from every account of the earlier namings.
inline constexpr const char* kScopedCredentialArea = "workspace_credentials";

//! The text that answers to the page stand in for a secret value, and that a
//! save may send back to keep the stored value of that field.
inline constexpr std::string_view kSecretMask = "********";

struct CredentialEntry {
    std::string service;
    std::string account;
};

//! Service "com.korvudb.desktop.workspace_credentials", account
//! "<bytes>:<workspace>|<bytes>:<profile key>". Touches no secret.
CredentialEntry connection_credential_entry(std::string_view workspace_id, std::string_view profile_key);
//! The first scoped naming: "<workspace, '%' and '/' percent-encoded>/<key>".
CredentialEntry earlier_scoped_credential_entry(std::string_view workspace_id, std::string_view profile_key);
//! The unscoped entry of earlier versions: the profile key alone as account.
CredentialEntry legacy_connection_credential_entry(std::string_view profile_key);

//! The area of the entry beside a profile's secret that records where the
//! secret may be sent ("<scheme>://<host>:<port>"), under the same account as
//! the secret's current entry. Secrets saved before origins were recorded have
//! none.
inline constexpr const char* kSecretOriginArea = "workspace_credential_origins";

//! Refuses a workspace id or profile key that no credential store can name:
//! one holding a NUL (the Secret Service cuts attributes there).
Result<void> check_entry_names(std::string_view workspace_id, std::string_view profile_key);

//! What the knowledge base knows about the owners of earlier entries.
class EntryOwners {
public:
    virtual ~EntryOwners() = default;
    //! The workspaces whose profiles have exactly this key.
    virtual Result<std::vector<std::string>> workspaces_with_profile_key(std::string_view profile_key) = 0;
    virtual Result<bool> workspace_exists(std::string_view workspace_id) = 0;
};

//! The secret document; no value when the profile has none; the store's error
//! unchanged otherwise. When the scoped entry is missing and `owners` is given,
//! the earlier entries are read where they are unambiguously this pair's: the
//! first scoped entry is moved under the current name; the unscoped one is
//! copied, and removed only when no other workspace's profile has the key.
//! Without `owners` the earlier entries are read, never moved.
Result<std::optional<std::string>> load_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                                          std::string_view profile_key,
                                                          EntryOwners* owners = nullptr);
//! Stores the secret whole (a NUL inside it included).
Result<void> save_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                    std::string_view profile_key, const std::string& secret);
//! The origin recorded beside the profile's secret; none when nothing was
//! recorded.
Result<std::optional<std::string>> load_secret_origin(CredentialStore& store, std::string_view workspace_id,
                                                      std::string_view profile_key);
//! Records `origin` beside the profile's secret; none removes the record.
Result<void> save_secret_origin(CredentialStore& store, std::string_view workspace_id, std::string_view profile_key,
                                const std::optional<std::string>& origin);
//! Removes the scoped entry (and the origin recorded beside it) and, with `owners`, the earlier entries that are
//! this pair's alone, so a deleted secret cannot come back through a fallback.
//! True when something was removed.
Result<bool> remove_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                      std::string_view profile_key, EntryOwners* owners = nullptr);

//! The secret document as the page may see it: every value of a JSON object
//! document is replaced by `kSecretMask` (nested values too); a document that is
//! not a JSON object is masked whole.
std::string mask_secret_document(std::string_view stored);
//! The document to store when the page sends `incoming` for a profile whose
//! stored document is `stored`: a field whose value is the mask keeps the stored
//! value of that field; a whole-mask text keeps the whole stored document. A
//! mask with nothing stored behind it is an error, not a saved mask.
Result<std::string> merge_masked_secret(std::string_view incoming, const std::optional<std::string>& stored);

}  // namespace korvu
