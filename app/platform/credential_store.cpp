/*
 * Keeps secrets under a (service, account) pair, either in a map guarded by a mutex or in the
 * desktop's Secret Service through libsecret. A call on the libsecret store first refuses names
 * holding a NUL, then makes one blocking libsecret call with a shared schema, and turns a GError
 * into an `Error` with readable text. In both stores a missing entry counts as success: `get`
 * gives an empty optional and `remove` gives false, so errors mean that the store itself failed.
 */
#include "app/platform/credential_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace korvu {

// The area "credentials" gives "com.korvudb.desktop.credentials". Stored entries are found by this
// exact text, so changing how it is built leaves existing secrets unreachable.
std::string credential_service(const std::string& area) { return std::string(kAppIdentifier) + "." + area; }

Result<std::optional<std::string>> MemoryCredentialStore::get(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

Result<void> MemoryCredentialStore::set(const std::string& service, const std::string& account, const std::string& secret) {
    std::lock_guard lock(mutex_);
    // Overwrites an existing entry, where `emplace` would keep the old secret.
    entries_[{service, account}] = secret;
    return {};
}

Result<bool> MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    return entries_.erase({service, account}) > 0;
}

std::string secret_service_error_text(std::string_view what, std::string_view cause, std::string_view outcome) {
    // GLib's texts when there is no session bus (none in the environment and
    // no display to start one from, or a dead address) or nothing on it
    // answers for org.freedesktop.secrets.
    constexpr std::string_view no_store[] = {"Cannot autolaunch D-Bus", "Cannot spawn a message bus",
                                             "Could not connect:", "org.freedesktop.secrets was not provided"};
    // A marker may stand anywhere in `cause`. On a match `what` and `cause` are dropped and the
    // text ends with `outcome`; otherwise `outcome` is dropped, as in "secret service lookup
    // failed: unknown error".
    for (auto marker : no_store)
        if (cause.find(marker) != std::string_view::npos)
            return fmt::format("No secret store is running: start a desktop session or gnome-keyring-daemon; {}",
                               outcome);
    return fmt::format("{}: {}", what, cause);
}

namespace {

// With SECRET_SCHEMA_NONE libsecret matches the schema name as well as the attributes, so renaming
// either hides entries already stored. The null name ends the attribute list.
const SecretSchema* korvu_schema() {
    static const SecretSchema schema = {
        "com.korvudb.desktop.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes ownership of `error`, which may be null. The message is copied before the GError that
// holds it is freed.
Error take_gerror(GError* error, const char* what, const char* outcome) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Error(secret_service_error_text(what, text, outcome));
}

// Attributes travel as C strings: a NUL would silently cut the name and
// address another entry.
Result<void> check_names(const std::string& service, const std::string& account) {
    if (service.find('\0') != std::string::npos || account.find('\0') != std::string::npos)
        return fail("credential store entry names cannot contain a NUL character");
    return {};
}

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
        KORVU_TRY_VOID(check_names(service, account));
        GError* error = nullptr;
        // The attributes are variadic name and value pairs, and the last nullptr ends them;
        // without it libsecret would read past the arguments.
        SecretValue* value = secret_password_lookup_binary_sync(korvu_schema(), nullptr, &error, "service",
                                                                service.c_str(), "account", account.c_str(), nullptr);
        // A null value means either a failure or no entry, so the error has to be examined first.
        if (error) return std::unexpected(take_gerror(error, "secret service lookup failed", "the key was not read"));
        if (!value) return std::optional<std::string>{};
        // The length the value was stored with: a NUL inside it does not end it.
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The bytes belong to `value`, so they are copied before the unref below.
        std::string out(bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(out));
    }

    Result<void> set(const std::string& service, const std::string& account, const std::string& secret) override {
        KORVU_TRY_VOID(check_names(service, account));
        GError* error = nullptr;
        std::string label = "Korvudb: " + service + " / " + account;
        // The explicit length keeps a NUL inside the secret; a length of -1 would stop at the
        // first one.
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        gboolean ok = secret_password_store_binary_sync(korvu_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                        value, nullptr, &error, "service", service.c_str(),
                                                        "account", account.c_str(), nullptr);
        // Released before the result is examined, so the failure path does not leak it.
        secret_value_unref(value);
        if (error || !ok) return std::unexpected(take_gerror(error, "secret service store failed", "the key was not saved"));
        return {};
    }

    Result<bool> remove(const std::string& service, const std::string& account) override {
        KORVU_TRY_VOID(check_names(service, account));
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(korvu_schema(), nullptr, &error, "service", service.c_str(),
                                                      "account", account.c_str(), nullptr);
        if (error) return std::unexpected(take_gerror(error, "secret service clear failed", "the key was not removed"));
        // FALSE without an error means that nothing matched.
        return removed == TRUE;
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace korvu
