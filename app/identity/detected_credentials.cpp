/*
 * Builds a connection's secret map by matching words in the connector id and running the
 * credential discovery each match calls for. The two branches are independent and write different
 * keys, so one id can fill both. A discovery that yields nothing usable simply adds no entry; no
 * error reaches the caller.
 */
#include "app/identity/detected_credentials.hpp"

#include "common/text.hpp"

namespace korvu::identity {

std::map<std::string, std::string> detected_connection_secret(std::string_view connector_id,
                                                              const AwsDiscoveryEnv& aws,
                                                              const std::function<GcpCredentialDetection()>& gcp) {
    const std::string id = ascii_lower(connector_id);
    auto holds = [&](std::string_view word) { return id.find(word) != std::string::npos; };
    std::map<std::string, std::string> out;
    if (holds("aws") || holds("s3") || holds("redshift")) {
        AwsFoundKeys keys;
        const auto found = discover_aws_credentials(aws, &keys);
        // An available SSO session leaves `keys` untouched, so availability alone is not enough to
        // write entries.
        if (found.available && !keys.access_key_id.empty()) {
            out["access_key_id"] = keys.access_key_id;
            out["secret_access_key"] = keys.secret_access_key;
            if (keys.session_token) out["session_token"] = *keys.session_token;
        }
    }
    if (holds("gcp") || holds("bigquery")) {
        const auto found = gcp();
        // The file is read again for its text: the summary keeps nothing of it.
        if (found.available && found.path)
            if (auto text = aws.read_text_file(*found.path)) out["credentials_json"] = std::move(*text);
    }
    return out;
}

std::map<std::string, std::string> detected_connection_secret(std::string_view connector_id) {
    return detected_connection_secret(connector_id, real_aws_discovery_env(), [] { return discover_gcp_adc(); });
}

}  // namespace korvu::identity
