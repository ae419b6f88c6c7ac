#pragma once
// Signing keys made for one test run, their public JWKs, and compact JWTs
// signed with them: RS256 (RSA 2048), ES256 (P-256) and EdDSA (Ed25519).
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace korvu::fakes {

class TestKey {
public:
    //! alg one of "RS256", "ES256", "EdDSA".
    TestKey(std::string alg, std::string kid);
    ~TestKey();
    TestKey(TestKey&&) noexcept;

    const std::string& alg() const { return alg_; }
    const std::string& kid() const { return kid_; }
    //! The public JWK, with kid (and alg unless told otherwise).
    nlohmann::ordered_json jwk(bool with_alg = true) const;
    //! header.payload.signature, signed with this key; the header as given.
    std::string sign(const nlohmann::ordered_json& header, const nlohmann::ordered_json& claims) const;
    //! The usual header: {"alg": alg, "typ": "JWT", "kid": kid}.
    std::string sign(const nlohmann::ordered_json& claims) const;

private:
    std::string alg_;
    std::string kid_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string b64url(const std::string& bytes);

}  // namespace korvu::fakes
