// The frame's lenient reading of step arguments and the request identifier of
// queued proposals.
#include <gtest/gtest.h>

#include "app/agent_tools/tool_frame.hpp"

namespace korvu::tools {
namespace {

TEST(ToolFrame, ArgumentsCountOnlyInTheirOwnType) {
    // Nothing is converted: 5.0 is not taken as 5, nor is the text "5". The value of "big" is 2^64
    // - 1, which does not fit a signed 64-bit integer and reads as absent instead of wrapping.
    const Json args = Json::parse(R"({"t":"x","e":"","n":5,"neg":-3,"f":5.0,"s":"5","big":18446744073709551615,"nul":null})");
    EXPECT_EQ(text_arg(args, "t"), "x");
    EXPECT_EQ(text_arg(args, "e"), "");
    EXPECT_EQ(text_arg(args, "n"), std::nullopt);
    EXPECT_EQ(int_arg(args, "n"), 5);
    EXPECT_EQ(int_arg(args, "neg"), -3);
    for (const char* absent : {"f", "s", "big", "nul", "missing"}) EXPECT_EQ(int_arg(args, absent), std::nullopt) << absent;
    // An explicit null counts as present for any_arg, though int_arg treats it as absent.
    EXPECT_TRUE(any_arg(args, "nul").has_value());
    // Arguments that are no object hold no fields, even when the array or string contains the text
    // "t".
    for (const Json& not_object : {Json::array({"t"}), Json("t")}) {
        EXPECT_EQ(text_arg(not_object, "t"), std::nullopt);
        EXPECT_EQ(tool_arg_required_error(not_object, "audit.emit", "event_type").error().message(),
                  "audit.emit requires event_type");
    }
}

// An empty request_id is still text and is returned as it is. A numeric one is passed over, and a
// nonce that is missing or not text becomes "auto", so 7 gives "arun_1:dq.propose_rule:auto".
TEST(ToolFrame, RequestIdPrefersRequestIdThenTextNonce) {
    struct Case {
        const char* args;
        const char* id;
    } cases[] = {
        {R"({"request_id":"r1","nonce":"n"})", "r1"},
        {R"({"request_id":""})", ""},
        {R"({"nonce":"n2"})", "arun_1:dq.propose_rule:n2"},
        {R"({"nonce":7})", "arun_1:dq.propose_rule:auto"},
        {R"({"request_id":3})", "arun_1:dq.propose_rule:auto"},
        {"[]", "arun_1:dq.propose_rule:auto"},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_request_id(Json::parse(c.args), "arun_1", "dq.propose_rule"), c.id) << c.args;
}

}  // namespace
}  // namespace korvu::tools
