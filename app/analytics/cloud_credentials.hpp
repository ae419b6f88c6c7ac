#pragma once
// Signs of AWS and Google Cloud credentials on this machine, for pre-filling a
// connection form. Only environment variables and the existence of well-known
// files are looked at: no file is read and no secret value leaves here.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/util/json.hpp"

namespace korvu::analytics {

struct CloudCredentialDetection {
    std::string provider;  //!< "aws", "gcp" or "generic"
    bool detected = false;
    std::vector<std::string> source_hints;
    std::map<std::string, std::string> public_config;  //!< keys in byte order
    Json to_json() const;
};

CloudCredentialDetection detect_cloud_credentials(std::string_view connector_id);

}  // namespace korvu::analytics
