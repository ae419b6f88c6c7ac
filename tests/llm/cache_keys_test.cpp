// The answer cache's keys: exact bytes and the normalised question.
#include <gtest/gtest.h>

#include "app/llm/cache_keys.hpp"

namespace korvu::llm {
namespace {

// Guards the bytes that go into the cache keys, since a key that changes no longer finds the rows
// stored under it. The exact key is pinned to a digest, and pairs of calls then show which
// differences the exact and the normalised key keep or drop.
TEST(CacheKeys, ExactKeyIsTheDigestOfTheFixedBytes) {
    std::vector<ChatMessage> m{{"user", "Hi"}};
    // sha256("openaigpt-4ogenerate_sqljsonSuser\nHi\n---\n")
    const std::string expected = "1704146ce25a89018c2e25bfb24de253146b2d1528c305c175d77bebb9852371";
    // Provider and model are lower-cased before hashing, which is why this call and the next give
    // one digest.
    EXPECT_EQ(prompt_cache_key("OpenAI", "GPT-4o", "generate_sql", "S", m, true), expected);
    EXPECT_EQ(prompt_cache_key("openai", "gpt-4o", "generate_sql", "S", m, true), expected);
    EXPECT_NE(prompt_cache_key("openai", "gpt-4o", "generate_sql", "S", m, false), expected);
    std::vector<ChatMessage> upper{{"User", "Hi"}};
    EXPECT_NE(prompt_cache_key("openai", "gpt-4o", "generate_sql", "S", upper, true), expected);
    // Normalising covers the question text but not the role: `User` and `user` stay apart here
    // too.
    EXPECT_NE(normalized_prompt_cache_key("openai", "gpt-4o", "generate_sql", "S", upper, true),
              normalized_prompt_cache_key("openai", "gpt-4o", "generate_sql", "S", m, true));
}

TEST(CacheKeys, NormalisedKeyIgnoresCaseAndSpacingOnly) {
    std::vector<ChatMessage> none;
    const std::string a = "Select   the\nTOP rows", b = "select the top rows";
    EXPECT_NE(prompt_cache_key("openai", "m", "op", a, none, false), prompt_cache_key("openai", "m", "op", b, none, false));
    EXPECT_EQ(normalized_prompt_cache_key("openai", "m", "op", a, none, false),
              normalized_prompt_cache_key("openai", "m", "op", b, none, false));
    EXPECT_EQ(normalize_whitespace("  \t\n "), "");
    // The pinned digest catches a changed byte layout, which the equality check below would miss
    // because both of its sides would change together.
    EXPECT_EQ(decomposition_cache_key("  WHY DID REVENUE DROP?  ", "abc"),
              "9d883602494534c75195da5af88dc529cbba12a5f15789e9e814be5203925982");
    EXPECT_EQ(decomposition_cache_key("Why did revenue drop?", "abc"), decomposition_cache_key(" why DID revenue drop? ", "abc"));
}

}  // namespace
}  // namespace korvu::llm
