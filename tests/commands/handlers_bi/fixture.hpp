#pragma once
// The BI commands through the real core's dispatcher on a knowledge base in a
// private temporary folder, opened only when a test asks (the pipeline
// commands' fixture), and a few ways to fill its tables directly.
#include <fmt/format.h>

#include <string>

#include "tests/commands/handlers_pipelines/fixture.hpp"

namespace korvu::bi_commands {

using pipeline_commands::keys_of;

class BiCommands : public pipeline_commands::PipelineCommands {
protected:
    //! `n` rows written by one statement: `insert` selects from a CTE `seq(i)`
    //! counting 1..n.
    void fill(int n, const std::string& insert) {
        exec(fmt::format("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < {}) {}", n,
                         insert));
    }
    //! How many rows a list command answered.
    std::size_t listed(const std::string& name, Json args) {
        auto v = value(name, std::move(args));
        EXPECT_TRUE(v.is_array()) << name << " answered " << v.dump();
        return v.is_array() ? v.size() : 0;
    }
};

}  // namespace korvu::bi_commands
