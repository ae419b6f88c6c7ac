#pragma once
// The operating system's store of secrets, behind a small interface: the
// Secret Service (libsecret) in the application, memory in unit tests.
// Entries are addressed by a service name ("com.korvudb.desktop.<area>") and an
// account name.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace korvu {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    //! The secret, no value when there is no entry, or an error.
    virtual Result<std::optional<std::string>> get(const std::string& service, const std::string& account) = 0;
    virtual Result<void> set(const std::string& service, const std::string& account, const std::string& secret) = 0;
    //! True when an entry was removed, false when there was none.
    virtual Result<bool> remove(const std::string& service, const std::string& account) = 0;
};

class MemoryCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override;
    Result<void> set(const std::string& service, const std::string& account, const std::string& secret) override;
    Result<bool> remove(const std::string& service, const std::string& account) override;

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

//! The text of a failed Secret Service call: `what` and the cause, or, when
//! there is no D-Bus session or no secret service on it, what is missing and
//! how to start it, ending with `outcome` ("the key was not saved").
std::string secret_service_error_text(std::string_view what, std::string_view cause, std::string_view outcome);

//! Secret Service entries through libsecret, labelled "Korvudb: <service>".
std::shared_ptr<CredentialStore> make_secret_service_store();

//! The application identifier; credential-store services are "<id>.<area>".
inline constexpr const char* kAppIdentifier = "com.korvudb.desktop";
std::string credential_service(const std::string& area);

}  // namespace korvu
