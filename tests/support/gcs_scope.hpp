#pragma once
// A Cloud Storage stand-in with the engines' storage and token endpoints
// pointed at it for as long as it lives.
#include <string>
#include <utility>

#include "tests/execution/fixtures.hpp"
#include "tests/fakes/gcs_fake.hpp"

namespace korvu::testsupport {

class ScopedGcsFake {
public:
    explicit ScopedGcsFake(std::string bucket) : fake(std::move(bucket)) {}

    fakes::GcsFake fake;

private:
    testing::ScopedEnv api_{"KORVUDB_GCS_ENDPOINT", fake.api_url().c_str()};
    testing::ScopedEnv token_{"KORVUDB_GOOGLE_OAUTH_ENDPOINT", fake.token_url().c_str()};
};

}  // namespace korvu::testsupport
