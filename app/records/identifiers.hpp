#pragma once
// Random identifiers of question runs ("qr_"), insight specs ("ins_") and
// lakehouse catalog configurations ("lhc_"): the caller puts its prefix
// before a version-4 UUID.
#include <string>

#include "app/util/random.hpp"

namespace korvu::records {

//! 8-4-4-4-12 lower-case hex digits; version nibble 4, variant bits 10.
inline std::string new_uuid_v4() { return random_uuid_v4(); }

}  // namespace korvu::records
