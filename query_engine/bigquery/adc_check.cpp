/*
 * Picks one place for Google application-default credentials and reports what is there without
 * using them. The search stops at the first place that is configured, not the first where a file
 * exists: a set variable that leads to a missing file ends it with an error. The chosen file is
 * then read whole, and only a JSON object makes the result available.
 */
#include "query_engine/bigquery/adc_check.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/util/json.hpp"

namespace korvu {

GcpAdcDiscovery discover_gcp_adc() {
    GcpAdcDiscovery out;
    std::string path;
    // A variable set to an empty string counts as unset, so the search moves on to the next place.
    if (const char* env = std::getenv("GOOGLE_APPLICATION_CREDENTIALS"); env && *env) {
        out.source = "GOOGLE_APPLICATION_CREDENTIALS";
        path = env;
        if (!std::filesystem::exists(path)) {
            out.path = path;
            out.error = fmt::format("$GOOGLE_APPLICATION_CREDENTIALS points at {}, but the file does not exist", path);
            return out;
        }
    } else if (const char* config = std::getenv("CLOUDSDK_CONFIG"); config && *config) {
        out.source = "CLOUDSDK_CONFIG";
        path = std::string(config) + "/application_default_credentials.json";
        if (!std::filesystem::exists(path)) {
            out.path = path;
            out.error = fmt::format(
                "$CLOUDSDK_CONFIG resolves to {}, but the file does not exist — run `gcloud auth application-default login`",
                path);
            return out;
        }
    } else {
        out.source = "gcloud default";
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            out.error = "could not resolve a home directory; set GOOGLE_APPLICATION_CREDENTIALS";
            return out;
        }
        path = std::string(home) + "/.config/gcloud/application_default_credentials.json";
        if (!std::filesystem::exists(path)) {
            out.path = path;
            out.error = fmt::format("no ADC file at {} — run `gcloud auth application-default login` to create one", path);
            return out;
        }
    }
    // Set before parsing, so a file that turns out unreadable is still named beside the error.
    out.path = path;
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    auto doc = parse_outside_json(buf.str());
    if (!doc || !doc->is_object()) {
        out.error = "ADC file exists but failed to parse as JSON";
        return out;
    }
    out.valid_json = true;
    out.available = true;
    if (auto t = doc->find("type"); t != doc->end() && t->is_string()) out.credential_kind = t->get<std::string>();
    // The first non-empty string wins: a file with an empty client_email and a filled account
    // reports the account, and one with neither still counts as available.
    for (const char* key : {"client_email", "account"})
        if (auto it = doc->find(key); it != doc->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            out.principal_hint = it->get<std::string>();
            break;
        }
    return out;
}

}  // namespace korvu
