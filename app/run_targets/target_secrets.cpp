// Run-target keys between the stored configuration and the credential store.
#include "app/run_targets/target_secrets.hpp"

#include <fmt/format.h>

#include "app/platform/credential_entries.hpp"
#include "common/json.hpp"

namespace korvu {

namespace {

constexpr std::string_view kReplaceMe = "REPLACE_ME";

// Text that does not parse and JSON that is not an object both give nullopt, so callers have a
// single "holds no keys" case.
std::optional<Json> config_object(std::string_view text) {
    auto parsed = parse_outside_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

bool is_mask(const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == kSecretMask; }
bool clears(const Json& v) {
    return v.is_string() && (v.get_ref<const std::string&>().empty() || v.get_ref<const std::string&>() == kReplaceMe);
}

// The stored configuration refers to keys in the store.
bool names_stored_keys(const Json& config) {
    // Either sign is enough: a `secret_ref`, or a key member that equals the mask.
    if (config.contains("secret_ref")) return true;
    for (auto key : kRunTargetSecretKeys)
        if (auto it = config.find(key); it != config.end() && is_mask(*it)) return true;
    return false;
}

Result<CredentialStore*> need_store(CredentialStore* store) {
    if (!store) return fail("the credential store is not available; run target keys cannot be read or saved");
    return store;
}

// A failed read is an error, but an absent entry or one that is not a JSON object reads as an
// empty document; callers then find out per key whether a masked one is really there.
Result<Json> load_document(CredentialStore& store, std::string_view target_id) {
    auto text = store.get(run_target_credential_service(), std::string(target_id));
    if (!text) return fail(fmt::format("reading the keys of run target {}: {}", target_id, text.error().message()));
    if (!*text) return Json::object();
    auto doc = config_object(**text);
    return doc ? *doc : Json::object();
}

}  // namespace

std::string run_target_credential_service() { return credential_service("run_targets"); }

Result<std::string> stash_run_target_secrets(CredentialStore* store, std::string_view target_id,
                                             std::string_view incoming, const std::optional<std::string>& stored) {
    auto config = config_object(incoming);
    const std::optional<Json> before = stored ? config_object(*stored) : std::nullopt;
    // Judged from the stored row, not the incoming text, so the store is read or cleaned up only
    // for a target that already had keys there.
    const bool had_entry = before && names_stored_keys(*before);
    if (!config) {
        // No object, no keys: the entry of an earlier configuration goes.
        if (had_entry) KORVU_TRY_VOID(forget_run_target_secrets(KORVU_TRY(need_store(store)), target_id));
        return std::string(incoming);
    }
    // The keys as they stand: the store's, or those a row written before keys
    // moved to the store still holds in clear.
    Json doc = Json::object();
    // Clear-text keys go in first and the store's document is merged over them, so the store wins
    // where both hold a key. A row with a clear `session_token` and a masked `secret_access_key`
    // ends up with both in `doc`.
    if (before)
        for (auto key : kRunTargetSecretKeys)
            if (auto it = before->find(key); it != before->end() && !it->is_null() && !is_mask(*it) && !clears(*it))
                doc[std::string(key)] = *it;
    if (had_entry) doc.update(KORVU_TRY(load_document(*KORVU_TRY(need_store(store)), target_id)));
    for (auto key : kRunTargetSecretKeys) {
        auto it = config->find(key);
        // An absent member is kept silently, while a mask with nothing behind it fails, since the
        // mask would otherwise be stored as if a key existed.
        if (it == config->end() || is_mask(*it)) {
            if (it != config->end() && !doc.contains(key))
                return fail(fmt::format("run target {}: `{}` is masked but no key is stored; enter the key again",
                                        target_id, key));
        } else if (clears(*it) || it->is_null()) {
            // Null clears as well. The member stays in the text as received, and `continue` skips
            // the masking below.
            doc.erase(std::string(key));
            continue;
        } else {
            doc[std::string(key)] = *it;
        }
        // Also adds the mask for a key the incoming text left out: with `session_token` stored and
        // `{}` incoming, the result holds a masked `session_token`.
        if (doc.contains(key)) (*config)[std::string(key)] = kSecretMask;
    }
    // An incoming reference is never taken over; it is written anew below only when keys remain.
    config->erase("secret_ref");
    if (doc.empty()) {
        if (had_entry) KORVU_TRY_VOID(forget_run_target_secrets(KORVU_TRY(need_store(store)), target_id));
        return to_json_text(*config);
    }
    // From here there are keys to save, so a null store is an error instead of a silent loss.
    CredentialStore& s = *KORVU_TRY(need_store(store));
    (*config)["secret_ref"] = std::string(target_id);
    // The document carries the full set of kept keys, not just the changed ones.
    if (auto saved = s.set(run_target_credential_service(), std::string(target_id), to_json_text(doc)); !saved)
        return fail(fmt::format("saving the keys of run target {}: {}", target_id, saved.error().message()));
    return to_json_text(*config);
}

Result<RunTargetRow> restore_run_target_secrets(CredentialStore* store, RunTargetRow row) {
    auto config = config_object(row.config_json);
    if (!config || !names_stored_keys(*config)) return row;
    CredentialStore& s = *KORVU_TRY(need_store(store));
    const Json doc = KORVU_TRY(load_document(s, row.run_target_id));
    for (auto key : kRunTargetSecretKeys) {
        auto it = config->find(key);
        // Only masked members are filled in; clear, empty and absent ones stay as they are.
        if (it == config->end() || !is_mask(*it)) continue;
        auto kept = doc.find(key);
        // Failing here keeps the mask itself from reaching a backend as if it were the key.
        if (kept == doc.end())
            return fail(fmt::format("run target {}: the stored `{}` is missing from the credential store; enter the "
                                    "key again",
                                    row.run_target_id, key));
        *it = *kept;
    }
    config->erase("secret_ref");
    row.config_json = to_json_text(*config);
    return row;
}

bool run_target_keys_stored(std::string_view config_json) {
    auto config = config_object(config_json);
    return config && names_stored_keys(*config);
}

std::string mask_run_target_config(std::string_view config_json) {
    auto config = config_object(config_json);
    if (!config) return std::string(config_json);
    bool changed = false;
    for (auto key : kRunTargetSecretKeys) {
        auto it = config->find(key);
        // Empty, placeholder and null members stay visible, so an unset key does not look like a
        // stored one.
        if (it == config->end() || is_mask(*it) || clears(*it) || it->is_null()) continue;
        *it = kSecretMask;
        changed = true;
    }
    // With nothing masked, the original text is returned unchanged rather than serialised again.
    return changed ? to_json_text(*config) : std::string(config_json);
}

Result<void> forget_run_target_secrets(CredentialStore* store, std::string_view target_id) {
    // A null store counts as success here; stash_run_target_secrets calls need_store first, so
    // there it is an error.
    if (!store) return {};
    if (auto removed = store->remove(run_target_credential_service(), std::string(target_id)); !removed)
        return fail(fmt::format("removing the keys of run target {}: {}", target_id, removed.error().message()));
    return {};
}

}  // namespace korvu
