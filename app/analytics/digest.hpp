#pragma once
#include <string>
#include <string_view>

namespace korvu::analytics {

//! SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex_digest(std::string_view bytes);

}  // namespace korvu::analytics
