/*
 * Checks the step from an operator proposal to an agent run: choosing a goal from the proposal's
 * kind, packing session and proposal into a context document, naming the run and laying out its
 * default plan. The functions are called directly on values built in place, without the command
 * fixture. Expected JSON is mostly compared as exact text, so key order and escaping count as
 * behaviour. The MCP error result is checked the same way.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "app/mcp/mcp_result.hpp"
#include "app/governance/operator_bridge.hpp"

namespace korvu {
namespace {

const std::string kProfileGoalOrders =
    "Profile dataset metadata for orders, generate SQL checks, and propose quality diagnostics";
const std::string kProfileGoalDataset =
    "Profile dataset metadata for dataset, generate SQL checks, and propose quality diagnostics";

TEST(OperatorBridge, GoalByKindAndPayloadName) {
    struct Case {
        std::string kind, payload;
        std::optional<std::string> goal;
        bool warns;
    };
    // The dataset name is used when the payload is an object whose name is a string; a number, a
    // missing key or an array falls back to the word "dataset" without a warning. Unparsable text
    // warns but still yields the kind's goal. Kinds match by exact case, so "Profile" has no goal.
    const std::vector<Case> cases = {
        {"profile", R"({"name":"orders"})", kProfileGoalOrders, false},
        {"profile", R"({"name":42})", kProfileGoalDataset, false},
        {"profile", R"({})", kProfileGoalDataset, false},
        {"profile", R"(["orders"])", kProfileGoalDataset, false},
        {"profile", "not json", kProfileGoalDataset, true},
        {"dag_stub", "{broken",
         "Validate and flesh out executable pipeline DAG topology from the approved proposal", true},
        {"dq_stub", "{}", "Expand approved data quality rule pack into executable validation plan and SQL checks", false},
        {"finops_stub", "{}", "Expand approved FinOps memo into dry-run cost diagnostics and optimization plan", false},
        {"semantic_stub", "{}", "Expand approved semantic bindings into a coherent semantic model implementation plan",
         false},
        {"Profile", R"({"name":"orders"})", std::nullopt, false},
        {"unknown", "oops", std::nullopt, true},
    };
    for (const auto& c : cases) {
        OperatorProposalView p{7, c.kind, "t", c.payload, "{}"};
        int warnings = 0;
        std::int64_t warned_id = 0;
        // The callback reports a payload that does not parse. It fires for "unknown" with "oops"
        // too, so the report does not depend on the kind having a goal.
        auto goal = proposal_goal_for_kind(p, [&](const OperatorProposalView& q, std::string_view error) {
            ++warnings;
            warned_id = q.id;
            EXPECT_FALSE(error.empty());
        });
        EXPECT_EQ(goal, c.goal) << c.kind << " " << c.payload;
        EXPECT_EQ(warnings, c.warns ? 1 : 0) << c.kind << " " << c.payload;
        if (c.warns) {
            EXPECT_EQ(warned_id, 7);
        }
    }
}

// In the constraints max_cost stands before a, so sorted keys would break the exact comparison.
// Evidence that is not JSON travels as a JSON string instead of failing the whole document.
TEST(OperatorBridge, PayloadKeepsOrderAndCarriesBadTextAsString) {
    OperatorSessionView s{"ops_1", R"({"max_cost":5,"a":1})", "sig", 1};
    OperatorProposalView p{17, "profile", "Profile orders", R"({"name":"orders"})", "not json"};
    EXPECT_EQ(operator_bridge_payload(s, p),
              R"({"operator_session":{"session_id":"ops_1","schema_signature":"sig","require_approval":1},)"
              R"("proposal":{"proposal_id":17,"kind":"profile","title":"Profile orders","payload":{"name":"orders"},)"
              R"("evidence":"not json"},"constraints":{"max_cost":5,"a":1}})");

    OperatorProposalView ordered{17, "dq_stub", "x", "", R"({"b":1,"a":2})"};
    Json out = Json::parse(operator_bridge_payload(s, ordered));
    EXPECT_EQ(out["proposal"]["evidence"].dump(), R"({"b":1,"a":2})");
    // Empty text is not valid JSON either, so the payload arrives as an empty string, not as null
    // or an empty object.
    EXPECT_EQ(out["proposal"]["payload"], Json(""));
}

TEST(OperatorBridge, RunIdentifier) {
    EXPECT_EQ(operator_run_id(17, 1700000000123), "oprun_17_1700000000123");
    // A negative clock value is clamped to 0, while a negative proposal id is written as it is.
    EXPECT_EQ(operator_run_id(-3, -5), "oprun_-3_0");
    const std::string now = operator_run_id(17);
    EXPECT_TRUE(now.starts_with("oprun_17_"));
    // The prefix "oprun_17_" is 9 characters long, and stoll stops at the next underscore, so this
    // reads the clock part alone.
    EXPECT_GT(std::stoll(now.substr(9)), 1700000000000);
    // The clock part is followed by 8 random hex digits.
    const auto tail = now.substr(now.rfind('_') + 1);
    EXPECT_EQ(tail.size(), 8u);
    EXPECT_EQ(tail.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Both calls may fall in the same millisecond; the random tail is what keeps the two ids
    // apart.
    EXPECT_NE(now, operator_run_id(17));
}

TEST(OperatorBridge, DefaultPlans) {
    const std::string schema = R"({"tables":[]})";
    // The quoted goal shows that input_json is properly escaped, and the schema is embedded as a
    // JSON string, not as a nested object.
    auto plain = build_default_agent_plan("count \"orders\"", schema, "sql", false);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].step_index, 1);
    EXPECT_EQ(plain[0].tool_name, "generate_sql");
    EXPECT_EQ(plain[0].title, "Generate SQL");
    EXPECT_EQ(plain[0].input_json,
              R"({"goal":"count \"orders\"","schema_json":"{\"tables\":[]}","lane":"sql"})");
    EXPECT_EQ(plain[1].tool_name, "validate_sql_plan");
    EXPECT_EQ(plain[1].input_json, R"({"schema_json":"{\"tables\":[]}"})");
    EXPECT_EQ(plain[2].step_index, 3);
    EXPECT_EQ(plain[2].tool_name, "execute_query");
    EXPECT_EQ(plain[2].title, "Execute query");
    EXPECT_EQ(plain[2].input_json, "{}");

    auto split = build_default_agent_plan("g", schema, "analysis", true);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].tool_name, "decompose_analysis");
    EXPECT_EQ(split[0].title, "Generate decomposition plan");
    EXPECT_EQ(split[1].tool_name, "execute_decomposed_analysis");
    EXPECT_EQ(split[1].title, "Execute decomposition plan");
    EXPECT_EQ(split[1].step_index, 2);
    // Both decomposition steps receive the same input, unlike the plain plan, where each step has
    // its own.
    EXPECT_EQ(split[0].input_json, split[1].input_json);
}

TEST(McpErrorResult, OneTextItemFlaggedAsError) {
    EXPECT_EQ(to_json_text(mcp_error_result("knowledge base not initialized yet")),
              R"({"content":[{"type":"text","text":"knowledge base not initialized yet"}],"isError":true})");
}

}  // namespace
}  // namespace korvu
