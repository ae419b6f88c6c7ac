#pragma once
// The shared command fixture, and the payload guard's message for these tests.
#include <string>

#include "tests/support/command_fixture.hpp"

namespace korvu::command_tests {

using CommandFixture = testsupport::CommandFixture;

inline std::string guard_message(const std::string& label, std::size_t bytes) {
    return "KB metadata contract violation: '" + label + "' payload is " + std::to_string(bytes) +
           " bytes (limit 262144 bytes)";
}

}  // namespace korvu::command_tests
