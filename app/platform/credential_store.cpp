#include "app/platform/credential_store.hpp"

#include <libsecret/secret.h>

namespace korvu {

std::string credential_service(const std::string& area) { return std::string(kAppIdentifier) + "." + area; }

Result<std::optional<std::string>> MemoryCredentialStore::get(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

Result<void> MemoryCredentialStore::set(const std::string& service, const std::string& account, const std::string& secret) {
    std::lock_guard lock(mutex_);
    entries_[{service, account}] = secret;
    return {};
}

Result<bool> MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    return entries_.erase({service, account}) > 0;
}

namespace {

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

Error take_gerror(GError* error, const char* what) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Error(std::string(what) + ": " + text);
}

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(korvu_schema(), nullptr, &error, "service", service.c_str(),
                                                   "account", account.c_str(), nullptr);
        if (error) return std::unexpected(take_gerror(error, "secret service lookup failed"));
        if (!value) return std::optional<std::string>{};
        std::string out(value);
        secret_password_free(value);
        return std::optional<std::string>(std::move(out));
    }

    Result<void> set(const std::string& service, const std::string& account, const std::string& secret) override {
        GError* error = nullptr;
        std::string label = "Korvudb: " + service + " / " + account;
        gboolean ok = secret_password_store_sync(korvu_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 secret.c_str(), nullptr, &error, "service", service.c_str(),
                                                 "account", account.c_str(), nullptr);
        if (error || !ok) return std::unexpected(take_gerror(error, "secret service store failed"));
        return {};
    }

    Result<bool> remove(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(korvu_schema(), nullptr, &error, "service", service.c_str(),
                                                      "account", account.c_str(), nullptr);
        if (error) return std::unexpected(take_gerror(error, "secret service clear failed"));
        return removed == TRUE;
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace korvu
