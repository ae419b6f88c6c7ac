#pragma once
// What the Google stand-ins share: an RSA key pair for a fake service account,
// and the check of the RS256-signed assertion a client sends to the token endpoint.
#include <string>

#include <nlohmann/json.hpp>

namespace korvu::fakes {

struct RsaKeyPair {
    std::string private_pem;
    std::string public_pem;
    //! A fresh 2048-bit pair; throws when OpenSSL cannot make one.
    static RsaKeyPair generate();
};

//! A service-account key file naming `email`, with the pair's private half.
std::string service_account_key_json(const RsaKeyPair& keys, const std::string& email, const std::string& token_uri);

//! Checks a JWT-bearer assertion: its RS256 signature against `public_pem`,
//! then its "iss" and "aud" claims. Empty on success, else why it was refused.
std::string check_assertion(const std::string& public_pem, const std::string& jwt, const std::string& issuer,
                            const std::string& audience, nlohmann::json* claims = nullptr);

}  // namespace korvu::fakes
