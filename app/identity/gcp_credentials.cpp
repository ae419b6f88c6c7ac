/*
 * Finds the Google credentials file that applies on this machine and condenses it into a record
 * with its source, path, kind and a hint at the principal. Discovery settles on one path first,
 * and the summary then checks that path, parses it and picks the hint by the file's `type`.
 * Problems are written into the record's `error` instead of being returned as failures. The
 * environment and file system come in as functions, and the last functions bind them to the real
 * process.
 */
#include "app/identity/gcp_credentials.hpp"

#include <system_error>

#include <fmt/format.h>

#include "app/identity/local_files.hpp"
#include "common/text.hpp"

namespace korvu::identity {

namespace {

constexpr std::string_view kApplicationDefaultFile = "application_default_credentials.json";

// A member of another JSON type counts as absent, so malformed files lose a hint instead of
// raising a type exception.
std::optional<std::string> text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A variable holding only whitespace counts as unset, which lets discovery move on to the next
// source. Otherwise the trimmed text is used: " /a/key.json " becomes "/a/key.json".
std::optional<std::string> usable_variable(
    const std::function<std::optional<std::string>(const char*)>& env_var, const char* name) {
    auto v = env_var(name);
    if (!v) return std::nullopt;
    std::string t(trim_unicode_ws(*v));
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

// Cuts the text after the first marker at the next marker, then at the first colon. For example,
// "x/serviceAccounts/robot:generateAccessToken" leaves "robot:generateAccessToken" after the
// marker and yields "robot".
std::optional<std::string> impersonated_account_from_url(std::string_view url) {
    constexpr std::string_view marker = "/serviceAccounts/";
    auto at = url.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(at + marker.size());
    if (auto next = rest.find(marker); next != std::string_view::npos) rest = rest.substr(0, next);
    if (auto colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(0, colon);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

GcpCredentialDetection summarize_gcp_credentials_file(const std::filesystem::path& path, GcpCredentialSource source,
                                                      const GcpFileOps& ops) {
    GcpCredentialDetection d;
    d.source = source;
    // Set before any check, so even an error record says which file was looked for; the messages
    // below also read it.
    d.path = path.string();
    if (!ops.is_file(path)) {
        // Each source gets its own message, since the remedy depends on which setting led to the
        // path.
        switch (source) {
            case GcpCredentialSource::EnvironmentVariable:
                d.error = fmt::format("$GOOGLE_APPLICATION_CREDENTIALS points at {}, but the file does not exist", *d.path);
                break;
            case GcpCredentialSource::CloudSdkConfig:
                d.error = fmt::format(
                    "$CLOUDSDK_CONFIG resolves to {}, but the file does not exist — run `gcloud auth "
                    "application-default login`",
                    *d.path);
                break;
            case GcpCredentialSource::GcloudDefaultPath:
                d.error = fmt::format(
                    "no ADC file at {} — run `gcloud auth application-default login` to create one", *d.path);
                break;
        }
        return d;
    }
    auto doc = ops.read_json_file(path);
    // Unreadable files, invalid JSON and valid JSON that is not an object, such as a list, all end
    // in this one error.
    if (!doc || !doc->is_object()) {
        d.error = "ADC file exists but failed to parse as JSON";
        return d;
    }
    // From here the file counts as available whatever its `type`; an unrecognised kind is still
    // reported as available.
    d.available = d.valid_json = true;
    // An absent or non-text `type` is an empty optional, which equals none of the names below and
    // so ends as `Unknown`.
    const auto type = text_member(*doc, "type");
    if (type == "authorized_user") {
        d.credential_kind = GcpCredentialKind::AuthorizedUser;
        // The account is preferred because it names the user; the client id only names the
        // application, hence its "client_id=" prefix.
        if (auto account = text_member(*doc, "account")) d.principal_hint = *account;
        else if (auto client = text_member(*doc, "client_id")) d.principal_hint = "client_id=" + *client;
    } else if (type == "service_account") {
        d.credential_kind = GcpCredentialKind::ServiceAccount;
        d.principal_hint = text_member(*doc, "client_email");
    } else if (type == "external_account") {
        d.credential_kind = GcpCredentialKind::ExternalAccount;
        d.principal_hint = text_member(*doc, "audience");
    } else if (type == "impersonated_service_account") {
        d.credential_kind = GcpCredentialKind::ImpersonatedServiceAccount;
        if (auto url = text_member(*doc, "service_account_impersonation_url"))
            d.principal_hint = impersonated_account_from_url(*url);
    } else {
        d.credential_kind = GcpCredentialKind::Unknown;
    }
    return d;
}

GcpCredentialDetection discover_gcp_adc_with(
    const std::function<std::optional<std::string>(const char*)>& env_var,
    const std::function<std::optional<std::filesystem::path>()>& default_path, const GcpFileOps& ops) {
    // A usable variable settles the search even when its file turns out to be missing or broken:
    // the record then carries that error, so a bad setting is not hidden by another source.
    if (auto named = usable_variable(env_var, "GOOGLE_APPLICATION_CREDENTIALS"))
        return summarize_gcp_credentials_file(*named, GcpCredentialSource::EnvironmentVariable, ops);
    if (auto dir = usable_variable(env_var, "CLOUDSDK_CONFIG"))
        return summarize_gcp_credentials_file(std::filesystem::path(*dir) / kApplicationDefaultFile,
                                              GcpCredentialSource::CloudSdkConfig, ops);
    if (auto path = default_path())
        return summarize_gcp_credentials_file(*path, GcpCredentialSource::GcloudDefaultPath, ops);
    // Reached only when neither variable is usable and there is no default path, so the record has
    // no path to show.
    GcpCredentialDetection d;
    d.error = "could not resolve a home directory; set GOOGLE_APPLICATION_CREDENTIALS to a JSON path";
    return d;
}

std::optional<std::filesystem::path> gcloud_adc_default_path() {
    auto home = env_var_utf8("HOME");
    if (!home) return std::nullopt;
    return std::filesystem::path(*home) / ".config" / "gcloud" / kApplicationDefaultFile;
}

GcpFileOps real_gcp_file_ops() {
    GcpFileOps ops;
    // The `error_code` overloads report failure by returning false instead of throwing. A path
    // whose status cannot be read is therefore treated as not existing.
    ops.is_file = [](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::exists(p, ec) && !std::filesystem::is_directory(p, ec);
    };
    ops.read_json_file = [](const std::filesystem::path& p) { return read_local_json_file(p); };
    return ops;
}

GcpCredentialDetection discover_gcp_adc() {
    return discover_gcp_adc_with([](const char* name) { return env_var_utf8(name); },
                                 [] { return gcloud_adc_default_path(); }, real_gcp_file_ops());
}

}  // namespace korvu::identity
