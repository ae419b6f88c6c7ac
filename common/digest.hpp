#pragma once
#include <string>
#include <string_view>

namespace korvu {

//! Two lower-case hexadecimal digits per byte, high nibble first.
std::string hex_lower(std::string_view bytes);

//! SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace korvu
