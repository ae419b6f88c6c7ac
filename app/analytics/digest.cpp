/*
 * Hashes the bytes in one OpenSSL call, then writes each digest byte as two hex digits, high half
 * first, so 0xAF becomes "af".
 */
#include "app/analytics/digest.hpp"

#include <openssl/evp.h>

namespace korvu::analytics {

std::string sha256_hex_digest(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 0xF]);
    }
    return out;
}

}  // namespace korvu::analytics
