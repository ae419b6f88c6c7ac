/*
 * Generates a key for one of three JOSE algorithms and uses it to publish a JWK and to sign
 * compact JWTs. The algorithm name given to the constructor decides the key type, the JWK fields
 * and the digest, so the branches on alg_ must agree with each other. Binary values leave through
 * b64url(), and those of fixed size are padded to that size first.
 */
#include "tests/fakes/jose_keys.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <vector>

namespace korvu::fakes {

// Encodes without "=" padding, as JOSE requires. Three bytes make four characters, a last single
// byte makes two and a last pair three: "Man" gives "TWFu" and "A" gives "QQ".
std::string b64url(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from turning negative and setting the higher bits.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += a[v >> 18 & 63], out += a[v >> 12 & 63], out += a[v >> 6 & 63], out += a[v & 63];
    }
    if (bytes.size() - i == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += a[v >> 18 & 63], out += a[v >> 12 & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += a[v >> 18 & 63], out += a[v >> 12 & 63], out += a[v >> 6 & 63];
    }
    return out;
}

namespace {

// Width 0 gives the shortest big-endian form; any other width pads on the left with zero bytes.
std::string bn_bytes(const BIGNUM* bn, int width = 0) {
    std::string out(width ? width : BN_num_bytes(bn), '\0');
    if (width) BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), width);
    else BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// OpenSSL allocates the number because bn starts as null, so it is freed here once copied.
std::string bn_param(EVP_PKEY* k, const char* name, int width = 0) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &bn) != 1) throw std::runtime_error(name);
    std::string out = bn_bytes(bn, width);
    BN_free(bn);
    return out;
}

}  // namespace

struct TestKey::Impl {
    EVP_PKEY* key = nullptr;
    // EVP_PKEY_free accepts null, which the constructor relies on when it throws before a key
    // exists.
    ~Impl() { EVP_PKEY_free(key); }
};

TestKey::TestKey(std::string alg, std::string kid) : alg_(std::move(alg)), kid_(std::move(kid)), impl_(new Impl) {
    if (alg_ == "RS256") impl_->key = EVP_RSA_gen(2048);
    else if (alg_ == "ES256") impl_->key = EVP_EC_gen("P-256");
    else if (alg_ == "EdDSA") impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    // An unknown algorithm name leaves the key null and so ends in this same exception.
    if (!impl_->key) throw std::runtime_error("key generation failed for " + alg_);
}
// Defaulted here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
TestKey::~TestKey() = default;
TestKey::TestKey(TestKey&&) noexcept = default;

nlohmann::ordered_json TestKey::jwk(bool with_alg) const {
    nlohmann::ordered_json j;
    if (alg_ == "RS256") {
        j["kty"] = "RSA";
        j["n"] = b64url(bn_param(impl_->key, OSSL_PKEY_PARAM_RSA_N));
        j["e"] = b64url(bn_param(impl_->key, OSSL_PKEY_PARAM_RSA_E));
    } else if (alg_ == "ES256") {
        j["kty"] = "EC";
        j["crv"] = "P-256";
        // Coordinates must be the full 32 bytes: one whose top byte is zero would otherwise come
        // out as 31.
        j["x"] = b64url(bn_param(impl_->key, OSSL_PKEY_PARAM_EC_PUB_X, 32));
        j["y"] = b64url(bn_param(impl_->key, OSSL_PKEY_PARAM_EC_PUB_Y, 32));
    } else {
        std::string raw(32, '\0');
        std::size_t len = raw.size();
        EVP_PKEY_get_raw_public_key(impl_->key, reinterpret_cast<unsigned char*>(raw.data()), &len);
        j["kty"] = "OKP";
        j["crv"] = "Ed25519";
        j["x"] = b64url(raw);
    }
    j["kid"] = kid_;
    j["use"] = "sig";
    if (with_alg) j["alg"] = alg_;
    return j;
}

// The header is signed as given, so its "alg" may differ from the key's; the signature itself
// follows alg_.
std::string TestKey::sign(const nlohmann::ordered_json& header, const nlohmann::ordered_json& claims) const {
    const std::string input = b64url(header.dump()) + "." + b64url(claims.dump());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, and OpenSSL expects a null digest for it.
    const EVP_MD* md = alg_ == "EdDSA" ? nullptr : EVP_sha256();
    EVP_DigestSignInit(ctx, nullptr, md, nullptr, impl_->key);
    std::size_t len = 0;
    // With no buffer this call only reports the largest possible length. The second call sets the
    // real one, which varies for DER-encoded ECDSA, hence the resize.
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    if (alg_ == "ES256") {
        // JOSE wants r || s, 32 bytes each, not DER.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
        // Parsing moves p forward, so it is a separate pointer. The r and s read below belong to
        // es and go with it.
        ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
        sig = bn_bytes(ECDSA_SIG_get0_r(es), 32) + bn_bytes(ECDSA_SIG_get0_s(es), 32);
        ECDSA_SIG_free(es);
    }
    return input + "." + b64url(sig);
}

std::string TestKey::sign(const nlohmann::ordered_json& claims) const {
    return sign(nlohmann::ordered_json{{"alg", alg_}, {"typ", "JWT"}, {"kid", kid_}}, claims);
}

}  // namespace korvu::fakes
