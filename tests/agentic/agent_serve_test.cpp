// One agent run driven over the loopback bridge, as the page drives it.
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/agentic/run_engine.hpp"
#include "app/dispatch/events.hpp"
#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/shell/serve.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu {
namespace {

TEST(AgentServe, RunIsCreatedApprovedAndCompletedOverTheBridge) {
    // Declared first and so destroyed last, after the core and the knowledge base whose file lies
    // inside it.
    testing::TempDir dir;
    // The Director and the Orchestrator are asked, so they talk to the fake.
    fakes::LlmProviderFake fake;
    fakes::ScopedLlmEndpoints endpoints(fake.base_url());
    auto core = build_core(std::make_shared<MemoryCredentialStore>());
    LlmConfig config;
    config.provider = "ollama";
    config.model = "llama3";
    config.base_url = fake.base_url();
    *core->llm->config->lock() = config;
    // Opened here and placed in the app state before the server starts, so the first command
    // already finds it.
    auto kb = KnowledgeBase::open(dir.path() / "knowledge.db");
    ASSERT_TRUE(kb) << kb.error().message();
    *core->app->kb->lock() = *kb;
    AgentEngineHooks saved = agent_engine_hooks();
    agent_engine_hooks().run_tool = [](const AgentToolCall& call) -> Result<AgentToolOutput> {
        Json out = call.tool_name == "generate_sql"        ? Json{{"response_text", "t"}, {"sql", "SELECT 1"}}
                   : call.tool_name == "validate_sql_plan" ? Json{{"valid", true}, {"retryable", false}}
                                                           : Json{{"row_count", 1}, {"columns", {"a"}}, {"rows", {{1}}}};
        return AgentToolOutput{out.dump(), Json{{"tool", call.tool_name}}};
    };
    BridgeServer server(*core->dispatcher, *core->events);
    // Port 0 lets the system choose a free one; the client has to use the port that start returns.
    auto port = server.start(0);
    ASSERT_TRUE(port) << port.error().message();
    httplib::Client client("127.0.0.1", *port);
    // Sends the arguments as the body with the server's key in a header, then unwraps {"ok",
    // "value"}. If no answer arrives, the envelope is an empty object, so ok reads as false and
    // the check fails without a parse exception.
    auto invoke = [&](const std::string& command, const Json& args) {
        auto r = client.Post(("/ipc/invoke/" + command).c_str(), {{"X-Korvu-Key", server.key()}}, args.dump(),
                             "application/json");
        EXPECT_TRUE(r);
        Json envelope = r ? Json::parse(r->body) : Json::object();
        EXPECT_TRUE(envelope.value("ok", false)) << command << ": " << (r ? r->body : "no answer");
        return envelope.value("value", Json());
    };
    const std::string schema = R"({"tables":[{"name":"orders","columns":[{"name":"id"}]}]})";
    Json run = invoke("create_agent_run", {{"request", {{"goal", "count orders"}, {"schema_json", schema},
                                                        {"require_human_approval", true}}}});
    const std::string run_id = run.value("run_id", "");
    Json next = {{"request", {{"run_id", run_id}, {"schema_json", schema}}}};
    EXPECT_EQ(invoke("execute_agent_next_step", next)["status"], "waiting_approval");
    invoke("approve_agent_step", {{"request", {{"run_id", run_id}, {"step_index", 1}, {"approved", true}}}});
    // Each call runs at most one step, so three calls cover the approved step and the two after
    // it. The call after the loop must still answer "completed".
    for (int i = 0; i < 3; ++i) invoke("execute_agent_next_step", next);
    Json done = invoke("execute_agent_next_step", next);
    EXPECT_EQ(done["status"], "completed");
    // Stopped before the hooks are restored, so no request can be using the tool hook while it is
    // assigned.
    server.stop();
    agent_engine_hooks() = saved;
}

}  // namespace
}  // namespace korvu
