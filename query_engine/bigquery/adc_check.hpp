#pragma once
// Whether Google application-default credentials are on this machine, without
// contacting anything: the file GOOGLE_APPLICATION_CREDENTIALS names, else
// gcloud's file under $CLOUDSDK_CONFIG or ~/.config/gcloud.
#include <optional>
#include <string>

namespace korvu {

struct GcpAdcDiscovery {
    bool available = false;  //!< a credentials file was found and reads as JSON
    std::optional<std::string> path;
    std::optional<std::string> principal_hint;   //!< client_email or account, when the file names one
    std::optional<std::string> credential_kind;  //!< the file's "type"
    bool valid_json = false;
    std::optional<std::string> error;  //!< why it is not available
    std::string source;  //!< "GOOGLE_APPLICATION_CREDENTIALS", "CLOUDSDK_CONFIG" or "gcloud default"
};

GcpAdcDiscovery discover_gcp_adc();

}  // namespace korvu
