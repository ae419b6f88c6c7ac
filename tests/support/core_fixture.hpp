#pragma once
// Commands through the dispatcher of a whole core, as the bridge hands them
// over; each test builds the core with the credential store it needs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/lib.hpp"

namespace korvu::testsupport {

class CoreFixture : public ::testing::Test {
protected:
    CommandOutcome call(const std::string& name, Json args) {
        return core_->dispatcher->invoke_blocking(name, std::move(args));
    }
    //! The answer of a command that must succeed (null when it did not).
    Json ok(const std::string& name, Json args) {
        auto out = call(name, std::move(args));
        EXPECT_TRUE(out.ok) << name << ": " << out.text;
        return out.ok ? Json::parse(out.text) : Json();
    }
    //! The error text of a command that must fail.
    std::string err(const std::string& name, Json args) {
        auto out = call(name, std::move(args));
        EXPECT_FALSE(out.ok) << name << ": " << out.text;
        return out.text;
    }

    std::unique_ptr<Core> core_;
};

}  // namespace korvu::testsupport
