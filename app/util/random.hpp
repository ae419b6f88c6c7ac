#pragma once
// Identifiers from the operating system's cryptographically secure generator.
#include <cstddef>
#include <string>

namespace korvu {

//! `n` random bytes as 2n lower-case hexadecimal digits.
std::string random_hex(std::size_t n);
//! A version-4 UUID with the RFC 4122 variant: 8-4-4-4-12 lower-case hex digits.
std::string random_uuid_v4();

}  // namespace korvu
