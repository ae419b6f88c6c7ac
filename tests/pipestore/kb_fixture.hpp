#pragma once
// A knowledge base on a private temporary file, opened the way the
// application opens it.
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
        ASSERT_TRUE(c) << c.error().message();
        auto r = (*c)->execute_batch(sql);
        ASSERT_TRUE(r) << r.error().message();
    }
    TempDir dir;
    std::shared_ptr<KnowledgeBase> kb;
};

}  // namespace korvu::testing
