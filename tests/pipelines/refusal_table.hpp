#pragma once
// A table of inputs that must each be refused with one exact message, and
// with that message alone (no context chain: callers show or wrap it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvu::testing {

struct Refusal {
    const char* name;
    std::string input;
    std::string message;
};

template <class Call>
void expect_refusals(const std::vector<Refusal>& cases, Call call) {
    for (const auto& c : cases) {
        auto r = call(c.input);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
        EXPECT_EQ(r.error().chain().size(), 1u) << c.name;
    }
}

}  // namespace korvu::testing
