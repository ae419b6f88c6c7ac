#pragma once
// A stand-in for the DQ rule validator, so that the store's side of the
// contract is tested on its own: "refuse" is refused; anything else comes back
// trimmed of blanks and wrapped, so a stored text shows it was normalized and
// the normalized size can differ from the raw one either way.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace korvu::testing {

inline Result<std::string> stub_dq_validator(std::string_view payload) {
    while (!payload.empty() && payload.front() == ' ') payload.remove_prefix(1);
    while (!payload.empty() && payload.back() == ' ') payload.remove_suffix(1);
    if (payload == "refuse") return fail("invalid DQ rule JSON: refused");
    return "{\n  \"rule\": \"" + std::string(payload) + "\"\n}";
}

}  // namespace korvu::testing
