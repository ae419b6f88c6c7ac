#pragma once
// Identifiers from the operating system's cryptographically secure generator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvu {

//! `n` random bytes as 2n lower-case hexadecimal digits.
std::string random_hex(std::size_t n);
//! A version-4 UUID with the RFC 4122 variant: 8-4-4-4-12 lower-case hex digits.
std::string random_uuid_v4();

//! "{prefix}_{clock}{random}": the Unix time in milliseconds in lower-case hex
//! (0 before 1970), then 64 random bits as 16 hex digits, so that two ids made
//! in one millisecond still differ. Ids of users ("user"), connection profiles
//! ("cp") and workspaces ("ws").
std::string new_prefixed_id(std::string_view prefix);
//! The same at a given clock reading.
std::string new_prefixed_id(std::string_view prefix, std::int64_t unix_ms);

}  // namespace korvu
