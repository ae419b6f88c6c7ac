#pragma once
// Records of sign-in and of the cloud credentials found on this machine.
//
// The three token records hold secrets: their values are never logged. They are
// read in object or array form; a field marked defaulted may be missing from
// the end of the array form, the others must stand there (null for an optional
// one).
//
// The two detection records leave every absent value out of the object: only
// `available` and `valid` / `valid_json` are always written.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/records/record.hpp"

namespace korvu {

//! The tokens of one signed-in session as the credential store keeps them.
struct StoredTokens {
    std::string access_token;
    std::optional<std::string> refresh_token;  //!< written as null when absent; required in the array form
    std::string id_token;
    std::string token_type;

    static constexpr auto record_decl() {
        using records::field;
        using R = StoredTokens;
        return records::record<R>("StoredTokens", field("access_token", &R::access_token),
                                  field("refresh_token", &R::refresh_token), field("id_token", &R::id_token),
                                  field("token_type", &R::token_type)).hides_secrets();
    }
    friend bool operator==(const StoredTokens&, const StoredTokens&) = default;
};

//! The token endpoint's answer; other keys (scope, ...) are skipped.
struct RawTokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::string id_token;
    std::optional<std::string> token_type;
    std::optional<std::uint64_t> expires_in;

    static constexpr auto record_decl() {
        using records::field;
        using R = RawTokenResponse;
        return records::record<R>("RawTokenResponse", field("access_token", &R::access_token),
                                  field("refresh_token", &R::refresh_token).defaulted(),
                                  field("id_token", &R::id_token),
                                  field("token_type", &R::token_type).defaulted(),
                                  field("expires_in", &R::expires_in).defaulted()).hides_secrets();
    }
};

//! The claims of a verified ID token that sign-in reads; every other claim is
//! skipped whatever its value.
struct LenientClaims {
    std::string sub;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<std::string> given_name;
    std::optional<std::string> nickname;
    std::optional<std::string> preferred_username;
    std::optional<std::string> nonce;

    static constexpr auto record_decl() {
        using records::field;
        using R = LenientClaims;
        return records::record<R>("LenientClaims", field("sub", &R::sub), field("email", &R::email).defaulted(),
                                  field("name", &R::name).defaulted(),
                                  field("given_name", &R::given_name).defaulted(),
                                  field("nickname", &R::nickname).defaulted(),
                                  field("preferred_username", &R::preferred_username).defaulted(),
                                  field("nonce", &R::nonce).defaulted());
    }
};

// --- AWS ---------------------------------------------------------------------

enum class AwsCredentialSource { EnvironmentVariable, SharedProfile, SsoCache };
constexpr std::array<records::Variant<AwsCredentialSource>, 3> variants_of(AwsCredentialSource) {
    return {{{AwsCredentialSource::EnvironmentVariable, "environment_variable"},
             {AwsCredentialSource::SharedProfile, "shared_profile"},
             {AwsCredentialSource::SsoCache, "sso_cache"}}};
}

enum class AwsCredentialKind { StaticKeys, StaticKeysWithSession, SharedProfile, SsoSession };
constexpr std::array<records::Variant<AwsCredentialKind>, 4> variants_of(AwsCredentialKind) {
    return {{{AwsCredentialKind::StaticKeys, "static_keys"},
             {AwsCredentialKind::StaticKeysWithSession, "static_keys_with_session"},
             {AwsCredentialKind::SharedProfile, "shared_profile"},
             {AwsCredentialKind::SsoSession, "sso_session"}}};
}

//! Whether usable AWS credentials are on this machine and where from; never a secret.
struct AwsCredentialDetection {
    bool available = false;
    std::optional<AwsCredentialSource> source;
    std::optional<std::string> profile;
    std::optional<std::string> path;
    std::optional<std::string> principal_hint;
    std::optional<AwsCredentialKind> credential_kind;
    bool valid = false;
    std::optional<std::string> error;

    static constexpr auto record_decl() {
        using records::field;
        using R = AwsCredentialDetection;
        return records::record<R>("AwsCredentialDetection", field("available", &R::available),
                                  field("source", &R::source).defaulted().omit_when_absent(),
                                  field("profile", &R::profile).defaulted().omit_when_absent(),
                                  field("path", &R::path).defaulted().omit_when_absent(),
                                  field("principal_hint", &R::principal_hint).defaulted().omit_when_absent(),
                                  field("credential_kind", &R::credential_kind).defaulted().omit_when_absent(),
                                  field("valid", &R::valid),
                                  field("error", &R::error).defaulted().omit_when_absent());
    }
    friend bool operator==(const AwsCredentialDetection&, const AwsCredentialDetection&) = default;
};

// --- Google Cloud ------------------------------------------------------------

enum class GcpCredentialSource { EnvironmentVariable, CloudSdkConfig, GcloudDefaultPath };
constexpr std::array<records::Variant<GcpCredentialSource>, 3> variants_of(GcpCredentialSource) {
    return {{{GcpCredentialSource::EnvironmentVariable, "environment_variable"},
             {GcpCredentialSource::CloudSdkConfig, "cloud_sdk_config"},
             {GcpCredentialSource::GcloudDefaultPath, "gcloud_default_path"}}};
}

enum class GcpCredentialKind { AuthorizedUser, ServiceAccount, ExternalAccount, ImpersonatedServiceAccount, Unknown };
constexpr std::array<records::Variant<GcpCredentialKind>, 5> variants_of(GcpCredentialKind) {
    return {{{GcpCredentialKind::AuthorizedUser, "authorized_user"},
             {GcpCredentialKind::ServiceAccount, "service_account"},
             {GcpCredentialKind::ExternalAccount, "external_account"},
             {GcpCredentialKind::ImpersonatedServiceAccount, "impersonated_service_account"},
             {GcpCredentialKind::Unknown, "unknown"}}};
}

//! Whether an application-default credentials file is usable and whose it is;
//! never a secret.
struct GcpCredentialDetection {
    bool available = false;
    std::optional<GcpCredentialSource> source;
    std::optional<std::string> path;
    std::optional<std::string> principal_hint;
    std::optional<GcpCredentialKind> credential_kind;
    bool valid_json = false;
    std::optional<std::string> error;

    static constexpr auto record_decl() {
        using records::field;
        using R = GcpCredentialDetection;
        return records::record<R>("GcloudCredentialDetection", field("available", &R::available),
                                  field("source", &R::source).defaulted().omit_when_absent(),
                                  field("path", &R::path).defaulted().omit_when_absent(),
                                  field("principal_hint", &R::principal_hint).defaulted().omit_when_absent(),
                                  field("credential_kind", &R::credential_kind).defaulted().omit_when_absent(),
                                  field("valid_json", &R::valid_json),
                                  field("error", &R::error).defaulted().omit_when_absent());
    }
    friend bool operator==(const GcpCredentialDetection&, const GcpCredentialDetection&) = default;
};

}  // namespace korvu
