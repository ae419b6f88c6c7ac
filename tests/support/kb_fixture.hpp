#pragma once
// A fresh knowledge base on a private temp file per test, opened the way the
// application opens it, with raw SQL to arrange rows and to read back what the
// stores wrote (explicit timestamps instead of waiting for the clock).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/memory/knowledge_base.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::testing {

class KbTest : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    //! Opens the same file again, as the next start of the application does.
    void reopen() {
        kb.reset();
        auto opened = KnowledgeBase::open(dir.path() / "knowledge.db");
        ASSERT_TRUE(opened) << opened.error().message();
        kb = *opened;
    }
    void exec(const std::string& sql) {
        auto c = kb->connection();
        ASSERT_TRUE(c) << c.error().message();
        auto r = (*c)->execute_batch(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
    std::int64_t count(const std::string& sql) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        auto n = (*c)->query_one<std::int64_t>(sql);
        EXPECT_TRUE(n) << sql << ": " << n.error().message();
        return n ? *n : -1;
    }
    //! The first column of the first row: "<null>" for NULL, "<no row>" when
    //! nothing matched.
    std::string text(const std::string& sql) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        auto v = (*c)->query_optional<std::optional<std::string>>(sql);
        EXPECT_TRUE(v) << sql << ": " << v.error().message();
        if (!v || !*v) return "<no row>";
        return (*v)->value_or("<null>");
    }

    TempDir dir;
    std::shared_ptr<KnowledgeBase> kb;
};

using KbFixture = KbTest;

//! A text of exactly `n` bytes.
inline std::string bytes(std::size_t n) { return std::string(n, 'x'); }
inline constexpr std::size_t kLimit = 262144;

}  // namespace korvu::testing
