#pragma once
// A knowledge base on a private temp file, with raw SQL for arranging rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/memory/knowledge_base.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::testing {

class KbFixture : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    //! Opens the same file again, as the next start of the application does.
    void reopen() {
        kb.reset();
        auto k = KnowledgeBase::open(dir.path() / "knowledge.db");
        ASSERT_TRUE(k) << k.error().message();
        kb = *k;
    }
    void exec(const std::string& sql) {
        auto c = kb->connection();
        ASSERT_TRUE(c) << c.error().message();
        auto r = (*c)->execute_batch(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
    std::string text(const std::string& sql) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        auto v = (*c)->query_optional<std::optional<std::string>>(sql);
        EXPECT_TRUE(v) << sql << ": " << v.error().message();
        if (!v || !*v) return "<no row>";
        return (*v)->value_or("NULL");
    }
    std::int64_t count(const std::string& sql) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        auto v = (*c)->query_one<std::int64_t>(sql);
        EXPECT_TRUE(v) << sql << ": " << v.error().message();
        return v ? *v : -1;
    }

    TempDir dir;
    std::shared_ptr<KnowledgeBase> kb;
};

}  // namespace korvu::testing
