/*
 * Makes RSA key pairs as PEM text and checks JWTs signed with them. check_assertion() splits the
 * token at its dots, verifies the signature over the first two parts, and only then decodes and
 * compares the claims. Keys travel between the functions as PEM strings, so each function frees
 * the OpenSSL objects it creates.
 */
#include "google_oauth.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace korvu::fakes {
namespace {

// EVP_DecodeBlock knows only the standard alphabet and whole groups of four, so the URL characters
// are mapped back and the padding restored first.
std::string base64url_decode(std::string in) {
    for (auto& c : in) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (in.size() % 4) in += '=';
    std::string out(in.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    // A character outside the alphabet gives an empty result, which the caller then sees as a
    // signature that does not verify or as claims that do not parse.
    if (n < 0) return {};
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives n = 3, and taking off the pad of
    // 2 leaves the single byte "A".
    std::size_t pad = in.size() - in.find_last_not_of('=') - 1;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string pem_of(EVP_PKEY* key, bool priv) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (priv) PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    else PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO, so it is copied before BIO_free.
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

bool verify_rs256(const std::string& public_pem, const std::string& signed_part, const std::string& sig) {
    BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify may return zero or a negative value on failure, so only exactly 1 counts as
    // verified.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace

RsaKeyPair RsaKeyPair::generate() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) throw std::runtime_error("RSA key generation failed");
    RsaKeyPair out{pem_of(key, true), pem_of(key, false)};
    EVP_PKEY_free(key);
    return out;
}

std::string service_account_key_json(const RsaKeyPair& keys, const std::string& email, const std::string& token_uri) {
    return nlohmann::json{{"type", "service_account"},
                          {"project_id", "fake-project"},
                          {"private_key_id", "k1"},
                          {"private_key", keys.private_pem},
                          {"client_email", email},
                          {"token_uri", token_uri}}
        .dump();
}

std::string check_assertion(const std::string& public_pem, const std::string& jwt, const std::string& issuer,
                            const std::string& audience, nlohmann::json* claims_out) {
    auto d1 = jwt.find('.'), d2 = jwt.rfind('.');
    // With a single dot both searches find the same one, and the token has no separate payload.
    if (d1 == std::string::npos || d1 == d2) return "malformed assertion";
    if (!verify_rs256(public_pem, jwt.substr(0, d2), base64url_decode(jwt.substr(d2 + 1))))
        return "invalid_grant: bad signature";
    // With exceptions turned off, text that is not JSON becomes a discarded value, which the next
    // check refuses.
    auto claims = nlohmann::json::parse(base64url_decode(jwt.substr(d1 + 1, d2 - d1 - 1)), nullptr, false);
    if (claims.is_discarded() || claims.value("iss", "") != issuer || claims.value("aud", "") != audience)
        return "invalid_grant: bad claims";
    // Written on success only; after a refusal the caller's object is unchanged.
    if (claims_out) *claims_out = claims;
    return {};
}

}  // namespace korvu::fakes
