// The structured-output call with its one repair request, against the
// provider fake.
#include <gtest/gtest.h>

#include "app/llm/schema_repair.hpp"
#include "tests/llm/planning_fixture.hpp"

namespace korvu::llm {
namespace {

using fakes::LlmReply;

class SchemaRepairTest : public ::testing::Test {
protected:
    // The body runs after the member `llm` is built, although that is declared further down, so
    // its configuration is ready when the state is created from it.
    SchemaRepairTest() { llm.state = LlmState::with_config(llm.config()); }
    // Sends one fixed request and varies only the contract, so differences between the tests come
    // from the contract name and the scripted replies.
    Result<DraftResult> run(std::string contract = "wrangle_patch_v1") {
        return call_llm_with_schema_repair(*llm.state,
                                           {"Intent:\nclean it", "draft_wrangle_patch_from_nl", std::move(contract),
                                            "SYSTEM TEXT", llm.config()},
                                           nullptr);
    }
    // GoogleTest builds a new fixture for each test, so scripted replies and recorded chats do not
    // carry over.
    testing::FakeLlm llm;
};

TEST_F(SchemaRepairTest, ValidFirstAnswerInProseNeedsNoRepair) {
    // The answer wraps its JSON in prose and a code fence, and both must be removed without
    // counting as a repair.
    llm.fake.set_default_answer("Sure:\n```json\n{\"reshapes\":[{\"op\":\"drop\",\"column\":\"x\",\"_why\":1}],\"casts\":[]}\n```");
    auto r = run();
    ASSERT_TRUE(r) << r.error().message();
    // The second part of the result holds the warnings; none means the first answer was used.
    EXPECT_TRUE(r->second.empty());
    // Pretty-printed, the model's key order and its unknown keys kept.
    EXPECT_EQ(r->first,
              "{\n  \"reshapes\": [\n    {\n      \"op\": \"drop\",\n      \"column\": \"x\",\n      \"_why\": 1\n    }\n"
              "  ],\n  \"casts\": []\n}");
    auto chats = llm.chats();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["messages"].size(), 2u);  // system + user
}

TEST_F(SchemaRepairTest, ArrayThenValidIsRepairedWithAWarning) {
    // Replies are scripted by call number. The array is valid JSON but fails the contract, which
    // triggers the one repair request.
    llm.fake.on({.call = 0}, LlmReply::answer("[1,2]"));
    llm.fake.on({.call = 1}, LlmReply::answer("{\"casts\":[{\"column\":\"a\",\"to_type\":\"INT\"}]}"));
    auto r = run();
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->second.size(), 1u);
    EXPECT_TRUE(r->second[0].starts_with("Initial response repaired: ")) << r->second[0];

    auto chats = llm.chats();
    ASSERT_EQ(chats.size(), 2u);
    const auto& messages = chats[1]["messages"];
    // The repair keeps the original system and user messages and adds a single user message. The
    // rejected answer is quoted inside it, not sent as an assistant turn.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]["role"], "system");
    EXPECT_EQ(messages[0]["content"], "SYSTEM TEXT");
    EXPECT_EQ(messages[1]["role"], "user");
    EXPECT_EQ(messages[1]["content"], "Intent:\nclean it");
    EXPECT_EQ(messages[2]["role"], "user");
    const std::string repair = messages[2]["content"];
    // The first error is cut out of the warning and looked for in the repair request, so both must
    // carry the same text.
    const std::string first_error = r->second[0].substr(std::string("Initial response repaired: ").size());
    EXPECT_TRUE(repair.starts_with("Your previous response did not satisfy the JSON schema for `wrangle_patch_v1`. Schema:\n{"));
    EXPECT_NE(repair.find("\n\nValidator error:\n" + first_error + "\n\nPrevious response:\n[1,2]\n\nReply ONLY with"),
              std::string::npos)
        << repair;
    EXPECT_TRUE(repair.ends_with("satisfies the schema. No prose, no markdown."));
}

TEST_F(SchemaRepairTest, InvalidTwiceFailsWithTheSecondError) {
    // The empty object parses but breaks the contract, while the second answer holds no JSON. The
    // final message names only the second failure, and the count of two chats shows there is no
    // third attempt.
    llm.fake.on({.call = 0}, LlmReply::answer("{}"));
    llm.fake.on({.call = 1}, LlmReply::answer("not json at all"));
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "LLM did not return valid wrangle_patch_v1: LLM response did not contain valid JSON object");
    EXPECT_EQ(llm.chats().size(), 2u);
}

TEST_F(SchemaRepairTest, UnknownContractAndFailedCallsSendNoRepair) {
    // The contract name is matched with exact case and checked before anything is sent, hence no
    // recorded chat.
    auto unknown = run("Wrangle_patch_v1");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown nl contract: Wrangle_patch_v1");
    EXPECT_EQ(llm.chats().size(), 0u);

    // A failed call is not an invalid answer: its error is returned at once, with no repair
    // request, so the count stays at 1.
    llm.fake.on({}, LlmReply::text_error(500, "provider down"));
    auto down = run();
    ASSERT_FALSE(down);
    EXPECT_EQ(llm.fake.chat_count(), 1);
}

TEST(DraftResultJson, IsATwoElementArray) {
    // The draft stays a JSON string inside the array instead of being nested as an object, and an
    // empty warning list is still written.
    EXPECT_EQ(draft_result_json({"{}", {"w"}}).dump(), R"(["{}",["w"]])");
    EXPECT_EQ(draft_result_json({"{}", {}}).dump(), R"(["{}",[]])");
}

}  // namespace
}  // namespace korvu::llm
