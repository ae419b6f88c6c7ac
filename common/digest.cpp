/*
 * Turns bytes into lower-case hexadecimal text; sha256_hex hashes first and passes only the
 * `length` bytes that EVP_Digest reports to hex_lower.
 */
#include "common/digest.hpp"

#include <openssl/evp.h>

namespace korvu {

std::string hex_lower(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that the shift gives an index of 0 to 15.
    for (const unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace korvu
