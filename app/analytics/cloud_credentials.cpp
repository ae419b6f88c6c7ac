/*
 * Picks the provider from substrings of the connector id, then probes the environment and the home
 * directory for that provider, or for both when the id names neither or both. A finding adds a
 * readable hint, an entry in the public config, or both, and the detected flag depends on the
 * hints alone. Blank region, profile, key and project values are ignored.
 */
#include "app/analytics/cloud_credentials.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu::analytics {

namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view s) {
    // A variable counts only when its value is text.
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the sequence length: 0xC3 gives 2, so one byte of
        // the form 10xxxxxx must follow. Zero marks a byte that cannot start a character.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t j = 1; j < len; ++j)
            if ((static_cast<unsigned char>(s[i + j]) >> 6) != 0x2) return false;
        i += len;
    }
    return true;
}

// Unset and not valid text look the same to callers, but a variable set to an empty string comes
// back as text.
std::optional<std::string> env_text(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw || !valid_utf8(raw)) return std::nullopt;
    return std::string(raw);
}

bool path_exists(const fs::path& p) {
    // Found when its metadata can be read, whatever kind of file it is.
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

CloudCredentialDetection detect_cloud_credentials(std::string_view connector_id) {
    const std::string id = ascii_lower(connector_id);
    auto has = [&](std::string_view s) { return id.find(s) != std::string::npos; };
    const bool google = has("gcp") || has("bigquery");
    const bool aws = has("aws") || has("s3") || has("redshift");

    CloudCredentialDetection out;
    // An id that names both is labelled gcp, yet both blocks below still run.
    out.provider = google ? "gcp" : aws ? "aws" : "generic";
    auto hint = [&](std::string text) { out.source_hints.push_back(std::move(text)); };

    if (aws || !google) {
        auto region = env_text("AWS_REGION");
        // Consulted only when AWS_REGION is unset or not text; a blank AWS_REGION blocks it and
        // leaves the region out.
        if (!region) region = env_text("AWS_DEFAULT_REGION");
        if (region && !trim_unicode_ws(*region).empty()) {
            out.public_config["region"] = std::string(trim_unicode_ws(*region));
            hint("Detected AWS region from env");
        }
        if (auto profile = env_text("AWS_PROFILE"); profile && !trim_unicode_ws(*profile).empty()) {
            out.public_config["aws_profile"] = std::string(trim_unicode_ws(*profile));
            hint("Detected AWS profile from env");
        }
        // Only the presence of the key is reported; its value goes neither into the hint nor into
        // the config.
        if (auto key = env_text("AWS_ACCESS_KEY_ID"); key && !trim_unicode_ws(*key).empty())
            hint("Detected AWS credentials from env");
        if (auto home = env_text("HOME")) {
            fs::path credentials = fs::path(*home) / ".aws/credentials";
            if (path_exists(credentials)) {
                hint(fmt::format("Found AWS credentials file at {}", credentials.string()));
                out.public_config["credentials_path"] = credentials.string();
            }
            fs::path config = fs::path(*home) / ".aws/config";
            // Adds no hint, so a config file alone leaves detected false.
            if (path_exists(config)) out.public_config["config_path"] = config.string();
        }
    }
    if (google || !aws) {
        auto project = env_text("GOOGLE_CLOUD_PROJECT");
        if (!project) project = env_text("GCLOUD_PROJECT");
        if (project && !trim_unicode_ws(*project).empty()) {
            out.public_config["project_id"] = std::string(trim_unicode_ws(*project));
            hint("Detected GCP project from env");
        }
        // Once this variable holds text, even a path that does not exist, the gcloud file in the
        // home directory is not looked at.
        if (auto adc = env_text("GOOGLE_APPLICATION_CREDENTIALS")) {
            std::string path(trim_unicode_ws(*adc));
            if (path_exists(path)) {
                out.public_config["credentials_path"] = path;
                hint("Detected GOOGLE_APPLICATION_CREDENTIALS file");
            }
        } else if (auto home = env_text("HOME")) {
            fs::path adc_file = fs::path(*home) / ".config/gcloud/application_default_credentials.json";
            if (path_exists(adc_file)) {
                out.public_config["credentials_path"] = adc_file.string();
                hint("Found gcloud ADC credentials");
            }
        }
    }
    out.detected = !out.source_hints.empty();
    return out;
}

}  // namespace korvu::analytics
