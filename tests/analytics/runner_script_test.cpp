// The harness is kept as a Python file and built in as text: what the runner
// writes out must be that file byte for byte, with nothing lost at the edges
// (a raw-string delimiter, a trailing newline) or in between (a "@" that a
// configure step took for one of its own variables).
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "app/analytics/python_exec.hpp"

namespace {

TEST(RunnerScript, EmbeddedTextIsTheSourceFile) {
    std::ifstream in(KORVU_RUNNER_SCRIPT_PATH, std::ios::binary);
    ASSERT_TRUE(in) << KORVU_RUNNER_SCRIPT_PATH;
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(korvu::analytics::python_runner_script(), file);
}

}  // namespace
