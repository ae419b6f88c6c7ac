#pragma once
// Signs of AWS and Google Cloud credentials on this machine, for pre-filling a
// connection form. Only environment variables and the existence of well-known
// files are looked at: no file is read and no secret value leaves here.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.hpp"

namespace korvu::analytics {

//! Answer of `detect_cloud_credentials`, with camelCase keys.
struct CloudCredentialDetection {
    std::string provider;  //!< "aws", "gcp" or "generic"
    bool detected = false;
    std::vector<std::string> source_hints;
    std::map<std::string, std::string> public_config;  //!< written with its keys in byte order

    static constexpr auto record_decl() {
        using records::field;
        using R = CloudCredentialDetection;
        return records::record<R>("CloudCredentialDetection", field("provider", &R::provider),
                                  field("detected", &R::detected), field("sourceHints", &R::source_hints),
                                  field("publicConfig", &R::public_config));
    }
};

CloudCredentialDetection detect_cloud_credentials(std::string_view connector_id);

}  // namespace korvu::analytics
