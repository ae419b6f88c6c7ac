// The Orchestrator's re-plan check through the configured LLM, against the
// provider fake: what it is asked, and a zero-row answer that injects a step.
#include <gtest/gtest.h>

#include "app/agentic/run_engine.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Drives the engine's model calls over HTTP to a local fake provider, so both the request text and
// the effect of the answer can be checked. One test scripts the director and the tools and leaves
// the re-plan check to the model; the other uses the engine's own director hook. The fake's
// default answer must be set before the engine call that consumes it. The fake is declared ahead
// of the endpoints because they are built from its address, and members are destroyed in reverse,
// so the endpoints go first.
class ReplanModel : public testing::KbTest {
protected:
    ReplanModel() : endpoints_(fake_.base_url()) {}
    fakes::LlmProviderFake fake_;
    fakes::ScopedLlmEndpoints endpoints_;
};

TEST_F(ReplanModel, ZeroRowsAskTheOrchestratorWhichInjectsGenerateSql) {
    LlmConfig config;
    config.provider = "ollama";
    config.model = "llama3";
    config.base_url = fake_.base_url();
    auto llm = LlmState::with_config(config);
    fake_.set_default_answer(
        R"({"replan":true,"reasoning":"zero rows returned","inject_steps":[{"tool":"generate_sql","rationale":"broaden"}]})");
    AgentDirector director = [](const KnowledgeBase&, const AgentCallStates&, const std::string&, const std::string&) -> Result<AnalysisRoute> {
        AnalysisRoute route;
        route.lane = "sql_bi";
        // A single planned step means nothing remains after it, which the prompt has to say in
        // words.
        route.planned_tools = {Json{{"tool", "execute_query"}}};
        return route;
    };
    const std::string schema = R"({"tables":[]})";
    auto run = start_agent_run(*kb, director, "orders last week", schema, false);
    ASSERT_TRUE(run) << run.error().message();
    // The tool succeeds with no rows, the result that leads the engine to ask the model.
    AgentToolRunner tools = [](const AgentToolCall& call) -> Result<AgentToolOutput> {
        return AgentToolOutput{R"({"row_count":0,"columns":[],"rows":[]})", Json{{"tool", call.tool_name}}};
    };
    auto view = execute_next_agent_step(*kb, tools, orchestrator_model(*llm, kb.get()), run->run_id, schema);
    ASSERT_TRUE(view) << view.error().message();
    // Director and tools are scripted, so the one chat request is the re-plan question.
    ASSERT_EQ(fake_.chat_count(), 1);
    const std::string body = fake_.requests().back().body;
    EXPECT_NE(body.find("You are the Orchestrator agent for Korvudb."), std::string::npos);
    EXPECT_NE(body.find("Completed tool: execute_query"), std::string::npos);
    EXPECT_NE(body.find("(none \u2014 this was the last planned step)"), std::string::npos) << body;
    // The injected step becomes step 2, and the run stays running where it would otherwise have
    // ended with its last step.
    ASSERT_EQ(view->steps.size(), 2u);
    EXPECT_EQ(view->steps[1].tool_name, "generate_sql");
    EXPECT_EQ(view->status, "running");
}

TEST_F(ReplanModel, TheDirectorsToolsBecomeTheRunsStepsAndItsRouteIsRecorded) {
    LlmConfig config;
    config.provider = "ollama";
    config.model = "llama3";
    config.base_url = fake_.base_url();
    AgentCallStates states{nullptr, LlmState::with_config(config)};
    fake_.set_default_answer(
        R"({"lane":"sql_bi","reasoning":"count then audit","planned_tools":[{"tool":"generate_sql","rationale":"r","input_overrides":{}},{"tool":"audit.emit","rationale":"a","input_overrides":null}]})");
    // Here the model's answer is the plan itself: its two tools become steps 1 and 2 in the order
    // given.
    auto run = start_agent_run(*kb, agent_engine_hooks().director, "orders", R"({"tables":[]})", true, states);
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_EQ(run->steps.size(), 2u);
    EXPECT_EQ(run->steps[1].tool_name, "audit.emit");
    // audit.emit waits for approval because the run was started with approvals on.
    EXPECT_TRUE(run->steps[1].approval_required);
    EXPECT_NE(fake_.requests().back().body.find("`context.assemble` [read]"), std::string::npos);
    // The last event after the start holds the route. The model's reasoning appears both as the
    // one reason and as director_reasoning, and a null input_overrides is recorded as null, not as
    // an empty object.
    EXPECT_EQ(run->events.back().payload_json,
              R"({"lane":"sql_bi","should_decompose":false,"recommended_horizon":12,"reasons":["count then audit"],"director_reasoning":"count then audit","planned_tools":[{"tool":"generate_sql","rationale":"r","input_overrides":{}},{"tool":"audit.emit","rationale":"a","input_overrides":null}],"spawn_subagents":false})");
}

}  // namespace
}  // namespace korvu
