// Agent policies through the dispatcher, on a knowledge base in a private
// folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu {
namespace {

using command_tests::guard_message;

// The largest policy text accepted, in bytes; the same figure as in guard_message.
constexpr std::size_t kLimit = 262144;

class AgentPolicyCommands : public command_tests::CommandFixture {
protected:
    // The command takes its fields inside one `input` object and answers with the policy as
    // stored, which the tests read directly.
    Json upsert(const std::string& id, const std::string& name, const std::string& doc) {
        return value("upsert_agent_policy", {{"input", {{"policyId", id}, {"name", name}, {"policyJson", doc}}}});
    }
};

TEST_F(AgentPolicyCommands, EveryCommandWaitsForTheKnowledgeBase) {
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"list_agent_policies", Json::object()},
             {"upsert_agent_policy", {{"input", {{"policyId", "p"}, {"name", "n"}, {"policyJson", "{}"}}}}},
             {"delete_agent_policy", {{"policyId", "p"}}}})
        EXPECT_EQ(error(name, args), "Knowledge base not initialized") << name;
    // Arguments are read before the knowledge base is looked for: an incomplete input is reported
    // as such although none is open.
    EXPECT_EQ(error("upsert_agent_policy", {{"input", {{"policyId", "p"}, {"name", "n"}}}}),
              "invalid args `input` for command `upsert_agent_policy`: missing field `policyJson`");
}

TEST_F(AgentPolicyCommands, UpsertReplacesAndListingIsNewestFirstWithinItsLimits) {
    open_kb();
    // More rows than the largest listing of 200, all with the same old time, so that both the cap
    // and the order can be seen.
    for (int i = 0; i < 205; ++i)
        exec("INSERT INTO agent_policies (policy_id, name, policy_json, updated_at) VALUES ('p" + std::to_string(i) +
             "', 'n', '{}', '2024-01-01 00:00:00')");
    Json first = upsert("p7", "renamed", "not json at all");
    EXPECT_EQ(first["name"], "renamed");
    EXPECT_EQ(first["policyJson"], "not json at all");
    // Replacing a policy renews its time, and this is what brings p7 to the front of the listing.
    EXPECT_NE(first["updatedAt"], "2024-01-01 00:00:00");
    struct Case { Json limit; std::size_t count; };
    // Without a limit 100 rows come back. Other values are held between 1 and 200: 0 and -5 give
    // 1, 1000 gives 200.
    for (const auto& c : std::vector<Case>{{nullptr, 100}, {0, 1}, {-5, 1}, {1, 1}, {200, 200}, {1000, 200}}) {
        Json list = value("list_agent_policies", c.limit.is_null() ? Json::object() : Json{{"limit", c.limit}});
        ASSERT_EQ(list.size(), c.count) << c.limit.dump();
        // p7 is the one row with a newer time, so it must lead even a listing of a single row.
        EXPECT_EQ(list[0]["policyId"], "p7");
    }
    // A fraction is refused as a bad argument, not rounded.
    EXPECT_EQ(error("list_agent_policies", {{"limit", 2.5}}).rfind(
                  "invalid args `limit` for command `list_agent_policies`: ", 0),
              0u);
}

TEST_F(AgentPolicyCommands, AnOversizedTextWritesNothing) {
    open_kb();
    // A text of exactly the limit is accepted and comes back at full length.
    EXPECT_EQ(upsert("p", "n", std::string(kLimit, 'x'))["policyJson"].get<std::string>().size(), kLimit);
    EXPECT_EQ(error("upsert_agent_policy",
                    {{"input", {{"policyId", "q"}, {"name", "n"}, {"policyJson", std::string(kLimit + 1, 'x')}}}}),
              guard_message("agent_policies.policy_json", kLimit + 1));
    // Just "p" is stored; the refused "q" left no row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_policies"), 1);
}

TEST_F(AgentPolicyCommands, DeleteAnswersWhetherARowWent) {
    open_kb();
    upsert("Policy", "n", "{}");
    // The id must match exactly: other case, a leading blank or an empty id deletes nothing and
    // answers false.
    for (const std::string other : {"policy", " Policy", ""})
        EXPECT_EQ(value("delete_agent_policy", {{"policyId", other}}), false) << other;
    EXPECT_EQ(value("delete_agent_policy", {{"policyId", "Policy"}}), true);
    // The row is gone by now, so the same call answers false and not an error.
    EXPECT_EQ(value("delete_agent_policy", {{"policyId", "Policy"}}), false);
    // The dispatcher's check reads the same table: nothing left to deny.
    EXPECT_EQ(value("list_agent_policies"), Json::array());
}

}  // namespace
}  // namespace korvu
