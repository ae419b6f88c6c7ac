#pragma once
// A whole core whose tests follow query jobs to their end.
#include <string>

#include "tests/execution/fixtures.hpp"
#include "tests/support/core_fixture.hpp"

namespace korvu::testing {

class JobFixture : public testsupport::CoreFixture {
protected:
    //! The job's record once it has ended: completed, failed or canceled.
    Json wait_job(const std::string& id) {
        Json job;
        EXPECT_TRUE(eventually([&] {
            job = ok("get_query_execution_job", {{"jobId", id}});
            auto s = job["status"].get<std::string>();
            return s == "completed" || s == "failed" || s == "canceled";
        }));
        return job;
    }
};

}  // namespace korvu::testing
