#include "app/platform/credential_entries.hpp"

namespace korvu {

CredentialEntry connection_credential_entry(std::string_view workspace_id, std::string_view profile_key) {
    std::string account;
    for (char c : workspace_id) {
        if (c == '%') account += "%25";
        else if (c == '/') account += "%2F";
        else account += c;
    }
    account += '/';
    account += profile_key;
    return {credential_service(kConnectionCredentialArea), std::move(account)};
}

CredentialEntry legacy_connection_credential_entry(std::string_view profile_key) {
    return {credential_service(kConnectionCredentialArea), std::string(profile_key)};
}

Result<std::optional<std::string>> load_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                                          std::string_view profile_key) {
    const auto entry = connection_credential_entry(workspace_id, profile_key);
    auto scoped = store.get(entry.service, entry.account);
    if (!scoped) return fail(scoped.error());
    if (*scoped) return scoped;

    const auto legacy = legacy_connection_credential_entry(profile_key);
    auto old = store.get(legacy.service, legacy.account);
    if (!old) return fail(old.error());
    if (!*old) return std::optional<std::string>{};
    // Move it under the scoped name; if the store refuses, the secret still
    // serves this call and the move is tried again next time.
    if (store.set(entry.service, entry.account, **old)) (void)store.remove(legacy.service, legacy.account);
    return old;
}

Result<void> save_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                    std::string_view profile_key, const std::string& secret) {
    const auto entry = connection_credential_entry(workspace_id, profile_key);
    return store.set(entry.service, entry.account, secret);
}

Result<bool> remove_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                      std::string_view profile_key) {
    const auto entry = connection_credential_entry(workspace_id, profile_key);
    auto scoped = store.remove(entry.service, entry.account);
    if (!scoped) return scoped;
    const auto legacy = legacy_connection_credential_entry(profile_key);
    auto old = store.remove(legacy.service, legacy.account);
    if (!old) return old;
    return *scoped || *old;
}

}  // namespace korvu
