#pragma once
// A fresh knowledge base on a temporary file, with a raw SQL door for
// arranging rows (explicit timestamps instead of waiting for the clock).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/memory/knowledge_base.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::testing {

class KbTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto k = KnowledgeBase::open(dir.path() / "knowledge.db");
        ASSERT_TRUE(k) << k.error().message();
        kb = *k;
    }
    void exec(const std::string& sql) {
        auto c = kb->connection();
        ASSERT_TRUE(c);
        auto r = (*c)->execute_batch(sql);
        ASSERT_TRUE(r) << r.error().message() << "\n" << sql;
    }
    std::int64_t count(const std::string& sql) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        auto r = (*c)->query_one<std::int64_t>(sql);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : -1;
    }
    std::string text(const std::string& sql) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        auto r = (*c)->query_one<std::string>(sql);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::string{};
    }
    TempDir dir;
    std::shared_ptr<KnowledgeBase> kb;
};

}  // namespace korvu::testing
