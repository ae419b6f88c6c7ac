#include "app/platform/credential_entries.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

//! The document as a JSON object, or nothing when it is not one. The text
//! comes from the page, so its nesting is bounded as any outside JSON.
std::optional<Json> object_document(std::string_view text) {
    auto doc = parse_outside_json(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    return std::move(*doc);
}

//! Whether a field of a secret document holds a secret. The named keys are the
//! ones the connection forms and the credential detection write; any other key
//! that names a password, secret, token, key, credential, URI or header set is
//! taken as secret too, since a URI or a header set usually embeds one.
bool secret_field(std::string_view name) {
    static constexpr std::string_view kNamed[] = {"password",        "uri",           "credentials_json",
                                                  "access_key_id",   "secret_access_key", "session_token",
                                                  "bearerToken",     "extraHeadersJson",  "token"};
    if (std::ranges::find(kNamed, name) != std::end(kNamed)) return true;
    const std::string l = ascii_lower(name);
    for (std::string_view word : {"pass", "pwd", "secret", "token", "key", "credential", "uri", "url", "header",
                                  "auth", "private"})
        if (l.find(word) != std::string::npos) return true;
    return false;
}

//! The first scoped naming wrote the workspace id with '%' and '/' encoded, then
//! '/', then the key. Reads such an account back into its workspace id.
std::optional<std::string> earlier_scoped_workspace(std::string_view account) {
    const auto slash = account.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view encoded = account.substr(0, slash);
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            const auto code = encoded.substr(i + 1, 2);
            if (code == "25") out += '%';
            else if (code == "2F") out += '/';
            else return std::nullopt;  // the encoder never wrote anything else
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

//! Whether the first scoped entry of the pair is the pair's alone: no profile
//! key anywhere spells the same account as an unscoped entry.
Result<bool> earlier_scoped_is_ours(EntryOwners& owners, const CredentialEntry& entry) {
    auto claimants = KORVU_TRY(owners.workspaces_with_profile_key(entry.account));
    return claimants.empty();
}

//! Whether this workspace may read the unscoped entry of the key: a profile of
//! this workspace has the key, and the key does not also spell the first scoped
//! entry of an existing workspace.
Result<bool> legacy_is_readable(EntryOwners& owners, std::string_view workspace_id, std::string_view profile_key,
                                const std::vector<std::string>& holders) {
    if (std::ranges::find(holders, workspace_id) == holders.end()) return false;
    if (auto other = earlier_scoped_workspace(profile_key))
        if (KORVU_TRY(owners.workspace_exists(*other))) return false;
    return true;
}

//! Whether the unscoped entry of the key may go when this workspace lets its
//! key go: no other workspace's profile has the key, and the key does not spell
//! another workspace's first scoped entry.
Result<bool> legacy_is_removable(EntryOwners& owners, std::string_view workspace_id, std::string_view profile_key) {
    auto holders = KORVU_TRY(owners.workspaces_with_profile_key(profile_key));
    for (const auto& w : holders)
        if (w != workspace_id) return false;
    if (auto other = earlier_scoped_workspace(profile_key))
        if (KORVU_TRY(owners.workspace_exists(*other))) return false;
    return true;
}

}  // namespace

CredentialEntry connection_credential_entry(std::string_view workspace_id, std::string_view profile_key) {
    return {credential_service(kScopedCredentialArea),
            fmt::format("{}:{}|{}:{}", workspace_id.size(), workspace_id, profile_key.size(), profile_key)};
}

CredentialEntry earlier_scoped_credential_entry(std::string_view workspace_id, std::string_view profile_key) {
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

Result<void> check_entry_names(std::string_view workspace_id, std::string_view profile_key) {
    if (profile_key.find('\0') != std::string_view::npos)
        return fail("profile key must not contain a NUL character");
    if (workspace_id.find('\0') != std::string_view::npos)
        return fail("workspace id must not contain a NUL character");
    return {};
}

Result<std::optional<std::string>> load_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                                          std::string_view profile_key, EntryOwners* owners) {
    KORVU_TRY_VOID(check_entry_names(workspace_id, profile_key));
    const auto entry = connection_credential_entry(workspace_id, profile_key);
    auto scoped = store.get(entry.service, entry.account);
    if (!scoped) return fail(scoped.error());
    if (*scoped) return scoped;

    // The first scoped naming: this pair's own unless a profile key spells the
    // same account. Moved under the current name; if the store refuses the
    // move, the secret still serves this call and the move is tried next time.
    const auto earlier = earlier_scoped_credential_entry(workspace_id, profile_key);
    if (!owners || KORVU_TRY(earlier_scoped_is_ours(*owners, earlier))) {
        auto found = store.get(earlier.service, earlier.account);
        if (!found) return fail(found.error());
        if (*found) {
            if (owners && store.set(entry.service, entry.account, **found))
                (void)store.remove(earlier.service, earlier.account);
            return found;
        }
    }

    // The unscoped entry, shared by every workspace that had the key.
    std::vector<std::string> holders;
    if (owners) {
        holders = KORVU_TRY(owners->workspaces_with_profile_key(profile_key));
        if (!KORVU_TRY(legacy_is_readable(*owners, workspace_id, profile_key, holders)))
            return std::optional<std::string>{};
    }
    const auto legacy = legacy_connection_credential_entry(profile_key);
    auto old = store.get(legacy.service, legacy.account);
    if (!old) return fail(old.error());
    if (!*old || !owners) return old;
    // This workspace gets its own copy; the shared entry goes only when no
    // other workspace's profile may still read it.
    if (store.set(entry.service, entry.account, **old)) {
        const bool shared = std::ranges::any_of(holders, [&](const auto& w) { return w != workspace_id; });
        if (!shared) (void)store.remove(legacy.service, legacy.account);
    }
    return old;
}

Result<void> save_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                    std::string_view profile_key, const std::string& secret) {
    KORVU_TRY_VOID(check_entry_names(workspace_id, profile_key));
    const auto entry = connection_credential_entry(workspace_id, profile_key);
    return store.set(entry.service, entry.account, secret);
}

namespace {

CredentialEntry secret_origin_entry(std::string_view workspace_id, std::string_view profile_key) {
    auto entry = connection_credential_entry(workspace_id, profile_key);
    entry.service = credential_service(kSecretOriginArea);
    return entry;
}

}  // namespace

Result<std::optional<std::string>> load_secret_origin(CredentialStore& store, std::string_view workspace_id,
                                                      std::string_view profile_key) {
    KORVU_TRY_VOID(check_entry_names(workspace_id, profile_key));
    const auto entry = secret_origin_entry(workspace_id, profile_key);
    return store.get(entry.service, entry.account);
}

Result<void> save_secret_origin(CredentialStore& store, std::string_view workspace_id, std::string_view profile_key,
                                const std::optional<std::string>& origin) {
    KORVU_TRY_VOID(check_entry_names(workspace_id, profile_key));
    const auto entry = secret_origin_entry(workspace_id, profile_key);
    if (origin) return store.set(entry.service, entry.account, *origin);
    KORVU_TRY(store.remove(entry.service, entry.account));
    return {};
}

Result<bool> remove_connection_secret(CredentialStore& store, std::string_view workspace_id,
                                      std::string_view profile_key, EntryOwners* owners) {
    KORVU_TRY_VOID(check_entry_names(workspace_id, profile_key));
    const auto entry = connection_credential_entry(workspace_id, profile_key);
    auto scoped = store.remove(entry.service, entry.account);
    if (!scoped) return scoped;
    // An origin left behind would bind the next secret saved under this key.
    KORVU_TRY_VOID(save_secret_origin(store, workspace_id, profile_key, std::nullopt));
    bool removed = *scoped;
    // Without knowing the owners, an earlier entry might be another
    // workspace's: it stays.
    if (!owners) return removed;
    const auto earlier = earlier_scoped_credential_entry(workspace_id, profile_key);
    if (KORVU_TRY(earlier_scoped_is_ours(*owners, earlier))) {
        auto gone = store.remove(earlier.service, earlier.account);
        if (!gone) return gone;
        removed = removed || *gone;
    }
    if (KORVU_TRY(legacy_is_removable(*owners, workspace_id, profile_key))) {
        const auto legacy = legacy_connection_credential_entry(profile_key);
        auto gone = store.remove(legacy.service, legacy.account);
        if (!gone) return gone;
        removed = removed || *gone;
    }
    return removed;
}

std::string mask_secret_document(std::string_view stored) {
    auto doc = object_document(stored);
    if (!doc) return std::string(kSecretMask);
    for (auto it = doc->begin(); it != doc->end(); ++it)
        if (secret_field(it.key()) || it->is_structured()) it.value() = std::string(kSecretMask);
    return to_json_text(*doc);
}

namespace {

// Puts the stored value back for every member of `doc` that is the mask, at
// any depth: a form that shows a nested object member by member (the routes
// of webhook settings) sends back masks beside the one value it changed.
Result<bool> keep_masked_members(Json& doc, const Json* old, const std::string& path) {
    bool kept = false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string name = path.empty() ? it.key() : path + "." + it.key();
        const Json* before = nullptr;
        if (old && old->is_object()) {
            const auto found = old->find(it.key());
            if (found != old->end()) before = &*found;
        }
        if (it->is_string() && it->get_ref<const std::string&>() == kSecretMask) {
            if (!before) return fail(fmt::format("no stored value to keep for `{}`; enter it again", name));
            it.value() = *before;
            kept = true;
        } else if (it->is_object()) {
            kept = KORVU_TRY(keep_masked_members(it.value(), before, name)) || kept;
        }
    }
    return kept;
}

}  // namespace

Result<std::string> merge_masked_secret(std::string_view incoming, const std::optional<std::string>& stored) {
    if (incoming == kSecretMask) {
        if (!stored) return fail("no stored secret to keep for this connection; enter the secret again");
        return *stored;
    }
    if (incoming.find(kSecretMask) == std::string_view::npos) return std::string(incoming);
    auto doc = object_document(incoming);
    if (!doc) return std::string(incoming);
    const auto old = stored ? object_document(*stored) : std::nullopt;
    if (!KORVU_TRY(keep_masked_members(*doc, old ? &*old : nullptr, ""))) return std::string(incoming);
    return to_json_text(*doc);
}

}  // namespace korvu
