// The Director's prompt, its lenient reading of the answer, and the routing
// that falls back to the word lists and lets the user's mode win.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/llm/director.hpp"
#include "tests/llm/planning_fixture.hpp"

namespace korvu::llm {
namespace {

using fakes::LlmReply;

const std::vector<DirectorTool> kTools = {{"generate_sql", "read", "Write SQL."},
                                          {"execute_query", "execute_compute", "Run it."}};

TEST(DirectorPrompt, ToolListAndLines) {
    EXPECT_EQ(director_tool_list(kTools), "  - `generate_sql` [read]: Write SQL.\n  - `execute_query` [execute_compute]: Run it.");
    const std::string prompt = director_system_prompt("{}", director_tool_list(kTools));
    EXPECT_TRUE(prompt.starts_with("You are the Director agent for Korvudb, a data analysis platform.\n\nYour task:"));
    EXPECT_NE(prompt.find("\n\nAVAILABLE TOOLS:\n  - `generate_sql` [read]: Write SQL.\n"), std::string::npos);
    EXPECT_NE(prompt.find("OUTPUT \u2014 a single JSON object ONLY"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("unless the goal is purely exploratory/definitional or lane=conversational."));
}

TEST(DirectorAnswer, ReadLeniently) {
    struct Case {
        const char* answer;
        std::size_t tools;
        bool decompose;
        std::vector<std::string> goals;
        const char* lane;
    };
    const std::string t = R"({"tool":"x","rationale":"r"})";
    // Four tools turn decomposing on even with spawn_subagents false; three do not. An entry
    // without a rationale is dropped, so the reasoning row keeps 1 of 2. A lane that is missing or
    // not a string becomes sql_bi. Goals are dropped when spawn_subagents is false, and a goal
    // that is not a string is skipped: [1,"g1","g2"] gives g1 and g2. The last row also has prose
    // around the JSON.
    const Case cases[] = {
        {R"({"planned_tools":[)" "{\"tool\":\"a\",\"rationale\":\"r\"},{\"tool\":\"b\",\"rationale\":\"r\"},"
         "{\"tool\":\"c\",\"rationale\":\"r\"},{\"tool\":\"d\",\"rationale\":\"r\"}],\"spawn_subagents\":false}",
         4, true, {}, "sql_bi"},
        {R"({"lane":"forecast","planned_tools":[{"tool":"a","rationale":"r"},{"tool":"b","rationale":"r"},{"tool":"c","rationale":"r"}]})",
         3, false, {}, "forecast"},
        {R"({"lane":"reasoning","planned_tools":[{"tool":"a","rationale":"r"},{"tool":"b"}]})", 1, false, {}, "reasoning"},
        {R"({"lane":7,"planned_tools":[{"tool":"a","rationale":"r"}],"spawn_subagents":false,"subagent_goals":["x","y","z"]})",
         1, false, {}, "sql_bi"},
        {R"(Plan follows. {"planned_tools":[{"tool":"a","rationale":"r"}],"spawn_subagents":true,"subagent_goals":[1,"g1","g2"]} Done.)",
         1, true, {"g1", "g2"}, "sql_bi"},
    };
    for (const auto& c : cases) {
        auto r = read_director_answer(c.answer);
        ASSERT_TRUE(r) << c.answer << ": " << r.error().message();
        EXPECT_EQ(r->planned_tools.size(), c.tools) << c.answer;
        EXPECT_EQ(r->should_decompose, c.decompose) << c.answer;
        EXPECT_EQ(r->subagent_goals, c.goals) << c.answer;
        EXPECT_EQ(r->lane, c.lane) << c.answer;
        // No answer in the table names a horizon, so this is the default.
        EXPECT_EQ(r->recommended_horizon, 12u);
    }
    auto first = read_director_answer(R"({"reasoning":"why","planned_tools":[{"tool":"a","rationale":"r"}]})");
    ASSERT_TRUE(first);
    // Compared as text, so the order of the keys counts too. The one "reasoning" value fills
    // primary_reason, reasons and director_reasoning, and a tool without overrides gets null.
    EXPECT_EQ(first->to_json().dump(),
              R"({"lane":"sql_bi","primary_reason":"why","reasons":["why"],"recommended_horizon":12,"should_decompose":false,)"
              R"("planned_tools":[{"tool":"a","rationale":"r","input_overrides":null}],"subagent_goals":[],"director_reasoning":"why"})");

    // An empty list, a list whose single entry lacks a rationale and is dropped, and JSON that is
    // not an object all end in the same error; a lane alone is not enough.
    for (const char* bad : {R"({"lane":"conversational","planned_tools":[]})", R"({"planned_tools":[{"tool":"a"}]})", "[1]"}) {
        auto r = read_director_answer(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "Director plan returned no planned_tools");
    }
    EXPECT_EQ(read_director_answer("prose only").error().message(), "LLM response did not contain valid JSON object");
}

class RoutingTest : public ::testing::Test {
protected:
    RoutingTest() { llm.state = LlmState::with_config(llm.config()); }
    testing::FakeLlm llm;
};

TEST_F(RoutingTest, DirectorRequestAndFourToolsDecompose) {
    llm.fake.set_default_answer(
        R"({"lane":"sql_bi","reasoning":"r","planned_tools":[{"tool":"a","rationale":"r"},{"tool":"b","rationale":"r"},)"
        R"({"tool":"c","rationale":"r"},{"tool":"d","rationale":"r"}],"spawn_subagents":false,"subagent_goals":[]})");
    // No mode is given (nullopt), so the route is the Director's alone; spawn_subagents is false
    // and the four tools turn decomposing on.
    auto route = plan_analysis_route("total sales", R"({"tables":[]})", std::nullopt, kTools, nullptr, *llm.state);
    EXPECT_TRUE(route.should_decompose);
    EXPECT_EQ(route.planned_tools.size(), 4u);
    auto chats = llm.chats();
    ASSERT_EQ(chats.size(), 1u);
    // The schema is rebuilt for the message: engine_kind appears as null though the input did not
    // have it.
    EXPECT_EQ(chats[0]["messages"][1]["content"], "Goal: total sales\n\nSchema JSON:\n{\"engine_kind\":null,\"tables\":[]}");
}

TEST_F(RoutingTest, OpenAiTakesTheDirectorRequest) {
    // Replaces the config the fixture set; base_url still points at the fake, so the openai
    // request lands there too.
    LlmConfig c;
    c.provider = "openai";
    c.model = "gpt-4o";
    c.api_key = "sk-director-test";
    c.base_url = llm.fake.base_url();
    c.enable_prompt_cache = false;
    *llm.state->config->lock() = c;
    llm.fake.set_default_answer(R"({"lane":"forecast","reasoning":"r","planned_tools":[{"tool":"context.assemble","rationale":"r",)"
                                R"("input_overrides":{"k":1}}],"spawn_subagents":false,"subagent_goals":[]})");
    auto route = director_plan("forecast revenue", "{}", kTools, nullptr, *llm.state);
    ASSERT_TRUE(route) << route.error().message();
    EXPECT_EQ(route->lane, "forecast");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(route->planned_tools[0]["input_overrides"], (Json{{"k", 1}}));
    auto reqs = llm.fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].provider, "openai");
    auto body = Json::parse(reqs[0].body);
    // The plan's schema has an open object, so it cannot go as a strict schema.
    EXPECT_EQ(body["response_format"]["type"], "json_object");
}

TEST_F(RoutingTest, ProseFallsBackToWordListsAndModesOverride) {
    llm.fake.set_default_answer("I think you should look at sales.");
    auto route = plan_analysis_route("total sales by region", R"({"engine_kind":"postgresql","tables":[]})",
                                     std::nullopt, kTools, nullptr, *llm.state);
    EXPECT_EQ(route.lane, "sql_bi");
    // The prose yields no JSON, and the goal matches none of the word lists, so the last resort of
    // the fallback answers.
    EXPECT_EQ(route.reasons, std::vector<std::string>{"Defaulting to SQL-first BI lane."});

    struct Case {
        const char* director_lane;
        const char* mode;
        const char* lane;
        bool decompose;
        const char* primary;
    };
    // ML Analytics keeps the forecast lane and turns timeseries_stats into ml_experimental; both
    // SQL modes force sql_bi, and Basic SQL also switches decomposing off. Mode names are read
    // without regard to case, outer blanks or a blank in place of the underscore. An unknown mode
    // changes nothing, so the Director's lane and its "why" remain.
    const Case cases[] = {
        {"forecast", "ml_analytics", "forecast", true, "User selected ML Analytics mode."},
        {"timeseries_stats", "ML Analytics", "ml_experimental", true, "User selected ML Analytics mode."},
        {"forecast", "  Advanced SQL ", "sql_bi", true, "User selected Advanced SQL mode."},
        {"ml_experimental", "basic_sql", "sql_bi", false, "User selected Basic SQL mode."},
        {"timeseries_stats", "nonsense", "timeseries_stats", true, "why"},
    };
    for (const auto& c : cases) {
        // Doubled braces are fmt's escape for literal ones; the single {} takes the lane.
        // spawn_subagents is true throughout, so the false expected for basic_sql comes from the
        // mode.
        llm.fake.set_default_answer(fmt::format(
            R"({{"lane":"{}","reasoning":"why","planned_tools":[{{"tool":"a","rationale":"r"}}],"spawn_subagents":true,"subagent_goals":["g"]}})",
            c.director_lane));
        auto r = plan_analysis_route("q", "{}", std::string_view(c.mode), kTools, nullptr, *llm.state);
        EXPECT_EQ(r.lane, c.lane) << c.mode;
        EXPECT_EQ(r.should_decompose, c.decompose) << c.mode;
        EXPECT_EQ(r.primary_reason, c.primary) << c.mode;
        EXPECT_EQ(r.subagent_goals, std::vector<std::string>{"g"}) << c.mode;  // the mode keeps the Director's plan
        EXPECT_EQ(r.planned_tools.size(), 1u);
        // The mode replaces primary_reason but leaves the Director's own reason at the head of the
        // list.
        EXPECT_EQ(r.reasons.front(), "why");
    }
}

}  // namespace
}  // namespace korvu::llm

namespace korvu::llm {
namespace {

TEST(DirectorRegistry, PromptListsEveryRegistryTool) {
    auto tools = registry_director_tools();
    // Pins the size of the registry: adding or removing a tool means changing this number and the
    // 60 below.
    ASSERT_EQ(tools.size(), 61u);
    const std::string list = director_tool_list(tools);
    // 61 entries joined by 60 newlines, which also shows that no description breaks its line.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 60);
    EXPECT_NE(list.find("  - `generate_sql` ["), std::string::npos);
}

}  // namespace
}  // namespace korvu::llm
