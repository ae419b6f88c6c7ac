#pragma once
// A fresh knowledge base on a private temp file per test, with a helper that
// runs raw SQL to arrange rows and read back what the stores wrote.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/memory/knowledge_base.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::testing {

class KbTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = KnowledgeBase::open(dir.path() / "knowledge.db");
        ASSERT_TRUE(opened) << opened.error().message();
        kb = *opened;
    }
    void exec(const std::string& sql) {
        auto c = kb->connection();
        ASSERT_TRUE(c) << c.error().message();
        auto r = (*c)->execute_batch(sql);
        ASSERT_TRUE(r) << r.error().message();
    }
    std::int64_t count(const std::string& sql) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        auto n = (*c)->query_one<std::int64_t>(sql);
        EXPECT_TRUE(n) << n.error().message();
        return n ? *n : -1;
    }
    std::string text(const std::string& sql) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        auto v = (*c)->query_one<std::optional<std::string>>(sql);
        EXPECT_TRUE(v) << v.error().message();
        return v && *v ? **v : std::string("<null>");
    }

    TempDir dir;
    std::shared_ptr<KnowledgeBase> kb;
};

//! A text of exactly `n` bytes.
inline std::string bytes(std::size_t n) { return std::string(n, 'x'); }
inline constexpr std::size_t kLimit = 262144;

}  // namespace korvu::testing
