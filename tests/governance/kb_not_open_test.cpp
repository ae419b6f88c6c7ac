// Before the knowledge base is open every governance command says so, even
// with arguments it would refuse later.
#include <gtest/gtest.h>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

using NotOpen = testsupport::CommandFixture;

// These tests use the shared fixture without calling open_kb, and that is all the setup they need.
TEST_F(NotOpen, EveryCommandNamesTheKnowledgeBase) {
    const Json enqueue = {{"requestId", "r"}, {"kind", "k"},        {"title", "t"},
                          {"beforeJson", "{}"}, {"proposedJson", "{}"}, {"afterPreviewJson", "{}"}};
    // The approvalStatus "bogus" sits among plausible arguments on purpose: a command that checked
    // its input before the knowledge base would answer with a different message and fail here.
    const std::pair<std::string, Json> calls[] = {
        {"enqueue_unified_proposal", {{"input", enqueue}}},
        {"decide_unified_proposal", {{"input", {{"proposalId", 1}, {"status", "approved"}}}}},
        {"set_operator_plane_proposal_status_with_bridge", {{"proposalId", 1}, {"approvalStatus", "bogus"}}},
        {"dq_suggest_rules_from_profile", {{"datasetId", "d"}, {"tableName", "t"}}},
        {"dq_list_rule_suggestions", Json::object()},
        {"dq_accept_suggestion", {{"id", "s"}}},
        {"dq_dismiss_suggestion", {{"id", "s"}}},
    };
    // EXPECT with the command's name lets the loop go on, so one run shows each command that
    // fails.
    for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "Knowledge base not initialized") << name;
}

}  // namespace
}  // namespace korvu
