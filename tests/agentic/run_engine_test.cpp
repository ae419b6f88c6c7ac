// Agent runs end to end through the engine, with scripted tools and a
// scripted Orchestrator: completion, the approval gate, re-planning, the
// claim of a step and failures after the claim.
#include "app/agentic/run_engine.hpp"

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "app/memory/agents/control.hpp"
#include "app/memory/agents/runs.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Plays whole agent runs through the engine on a real knowledge base, with lambdas in place of the
// director, the tools and the model. A test starts a run, which plans the steps, then calls for
// one step at a time and inspects the returned view: status, steps, artifacts and events. The
// fixture's scripted tools read its row count when they are called, so a test sets that before
// stepping. Approvals and retries are separate calls that change a stored step, and the next step
// call acts on it. This schema text is passed both at the start and at each step.
const std::string kSchema = R"({"tables":[{"name":"orders","columns":[{"name":"id"},{"name":"amount"}]}]})";

// A director that fails does not fail the run: the engine falls back to its default three steps,
// so tests using this need no plan of their own.
AgentDirector failing_director() {
    return [](const KnowledgeBase&, const AgentCallStates&, const std::string&, const std::string&) -> Result<AnalysisRoute> { return fail("offline"); };
}

AgentDirector planned(std::vector<std::string> tools) {
    return [tools](const KnowledgeBase&, const AgentCallStates&, const std::string&, const std::string&) -> Result<AnalysisRoute> {
        AnalysisRoute route;
        route.lane = "sql_bi";
        // Null overrides leave the engine to build each step's input from the run's goal and
        // schema.
        for (const auto& t : tools) route.planned_tools.push_back(Json{{"tool", t}, {"rationale", "r"}, {"input_overrides", nullptr}});
        return route;
    };
}

// The confidence of 0.5 is a placeholder that the engine replaces with its own score, as the
// completion test shows with 0.7965.
AgentToolOutput output(const std::string& tool, const Json& out, const Json& summary = Json::object()) {
    return {to_json_text(out), Json{{"tool", tool}, {"summary", summary}, {"confidence", 0.5}, {"rationale", "ok"}}};
}

class AgentEngine : public testing::KbTest {
protected:
    std::map<std::string, int> calls;
    // Captured through the fixture pointer, so a change made after the runner was built still
    // counts. Zero is what sets off the re-plan question.
    std::int64_t rows = 1;
    AgentToolRunner tools = [this](const AgentToolCall& call) -> Result<AgentToolOutput> {
        ++calls[call.tool_name];
        // response_text has to be there: the engine checks the structure of this tool's output,
        // and a later test fails the step by leaving that key out.
        if (call.tool_name == "generate_sql")
            return output(call.tool_name, Json{{"response_text", "t"}, {"sql", "SELECT 1"}});
        if (call.tool_name == "validate_sql_plan")
            return output(call.tool_name, Json{{"valid", true}, {"retryable", false}}, Json{{"valid", true}});
        if (call.tool_name == "execute_query")
            return output(call.tool_name, Json{{"row_count", rows}, {"columns", Json::array()}, {"rows", Json::array()}},
                          Json{{"row_count", rows}});
        // Any other tool fails here, audit.emit and metric.compute among them, which gives tests a
        // failing tool without a runner of their own.
        return fail("tool exploded");
    };
    AgentModelCall no_replan = [](const std::string&, const std::string&) -> Result<std::string> {
        return std::string(R"({"replan":false,"reasoning":"fine","inject_steps":[]})");
    };

    // EXPECT is used because ASSERT can't return from a function with a result. On failure the
    // caller gets an empty view, and its own size checks stop it before it indexes steps.
    AgentRunView start(bool approval, AgentDirector director = failing_director()) {
        auto view = start_agent_run(*kb, director, "total amount of orders", kSchema, approval);
        EXPECT_TRUE(view) << view.error().message();
        return view ? *view : AgentRunView{};
    }
    // Executes at most one step. Without a model of its own a test gets the answer that declines
    // to re-plan, so the plan stays as made.
    AgentRunView step(const std::string& run_id, const AgentModelCall& model = nullptr) {
        auto view = execute_next_agent_step(*kb, tools, model ? model : no_replan, run_id, kSchema);
        EXPECT_TRUE(view) << view.error().message();
        return view ? *view : AgentRunView{};
    }
    std::vector<std::string> events(const AgentRunView& v) {
        std::vector<std::string> out;
        for (const auto& e : v.events) out.push_back(e.event_type);
        return out;
    }
};

TEST_F(AgentEngine, DefaultLaneRunsToCompletionRecordingEachStep) {
    AgentRunView run = start(false);
    EXPECT_EQ(run.status, "planned");
    EXPECT_EQ(run.run_id.rfind("arun_", 0), 0u);
    ASSERT_TRUE(run.context_bundle_hash);
    // The hash is 64 characters long and already set on the planned run, before any step has been
    // executed.
    EXPECT_EQ(run.context_bundle_hash->size(), 64u);
    ASSERT_EQ(run.steps.size(), 3u);
    EXPECT_EQ(run.steps[0].tool_name, "generate_sql");
    EXPECT_EQ(run.steps[1].title, "Validate SQL");
    // The context is recorded before the run_created event, and nothing else is logged until a
    // step is executed.
    EXPECT_EQ(events(run), (std::vector<std::string>{"context_assembled", "run_created"}));

    // One call handles one step, so the three default steps take three calls, and the last of them
    // also completes the run.
    step(run.run_id);
    step(run.run_id);
    AgentRunView done = step(run.run_id);
    EXPECT_EQ(done.status, "completed");
    for (const auto& s : done.steps) {
        EXPECT_EQ(s.status, "completed") << s.tool_name;
        // Every executed step leaves what went in and what came out, in that order.
        ASSERT_EQ(s.artifacts.size(), 2u);
        EXPECT_EQ(s.artifacts[0].phase, "input");
        EXPECT_EQ(s.artifacts[1].phase, "output");
    }
    // One row falls in the same band as 1000 rows in the scoring table, so the score is 0.7965.
    EXPECT_NE(done.steps[2].artifacts[1].payload_json.find(R"("confidence":0.7965)"), std::string::npos)
        << done.steps[2].artifacts[1].payload_json;
    EXPECT_EQ(*done.steps[0].output_json, R"({"response_text":"t","sql":"SELECT 1"})");
    EXPECT_EQ(events(done).back(), "run_completed");
    auto spans = list_agent_trace_spans(*kb, run.run_id, 10);
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), 3u);
    // Spans are listed newest first, so the front one belongs to step 3.
    EXPECT_EQ(spans->front().payload_json, R"({"tool":"execute_query","ok":true,"error":null,"step_index":3})");
}

TEST_F(AgentEngine, ApprovalGateWaitsForAPersonAndRejectionFailsTheRun) {
    AgentRunView run = start(true);
    EXPECT_TRUE(run.steps[0].approval_required);
    EXPECT_FALSE(run.steps[1].approval_required);
    // The first call just parks the step as waiting. The tool must not have been called yet, which
    // the count of 0 below confirms.
    AgentRunView waiting = step(run.run_id);
    EXPECT_EQ(waiting.status, "waiting_approval");
    EXPECT_EQ(waiting.steps[0].status, "waiting_approval");
    EXPECT_EQ(calls["generate_sql"], 0);

    // Only a waiting step can be decided; nothing is written otherwise.
    auto refused = decide_agent_step(*kb, run.run_id, 2, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Step 2 is not waiting for approval");
    auto missing = decide_agent_step(*kb, "arun_none", 1, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Agent run not found: arun_none");

    // Approving records the decision without running anything; it takes the next step call to
    // execute the tool.
    ASSERT_TRUE(decide_agent_step(*kb, run.run_id, 1, true));
    AgentRunView ran = step(run.run_id);
    EXPECT_EQ(ran.steps[0].status, "completed");
    EXPECT_EQ(calls["generate_sql"], 1);
    // A decision can't be repeated once the step has completed, so a second click doesn't run it
    // again.
    auto again = decide_agent_step(*kb, run.run_id, 1, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Step 1 is not waiting for approval");

    AgentRunView other = start(true);
    step(other.run_id);
    ASSERT_TRUE(decide_agent_step(*kb, other.run_id, 1, false));
    // The view is loaded without another step call, which shows that the rejection itself ends the
    // run.
    auto rejected = load_agent_run_view(*kb, other.run_id);
    EXPECT_EQ(rejected->status, "failed");
    EXPECT_EQ(*rejected->last_error, "Step rejected by human reviewer");
    EXPECT_EQ(rejected->steps[0].status, "rejected");
    EXPECT_EQ(rejected->events.back().payload_json, R"({"approved":false})");
}

TEST_F(AgentEngine, ZeroRowsReplanInjectsStepsAndMovesLaterOnesWithoutOverwriting) {
    // With zero rows from step 1 the engine consults the model while two steps are still pending.
    rows = 0;
    AgentRunView run = start(false, planned({"execute_query", "validate_sql_plan", "audit.emit"}));
    ASSERT_EQ(run.steps.size(), 3u);
    std::string seen_user;
    AgentModelCall model = [&](const std::string&, const std::string& user) -> Result<std::string> {
        seen_user = user;
        // The answer has words before its JSON, which the reader must skip. Of the two injected
        // steps one names an unknown tool and is dropped.
        return std::string(
            R"(Sure: {"replan":true,"reasoning":"zero rows","inject_steps":[{"tool":"generate_sql","rationale":"retry"},{"tool":"no.such_tool","rationale":"x"}]})");
    };
    AgentRunView after = step(run.run_id, model);
    EXPECT_NE(seen_user.find("Remaining steps: validate_sql_plan, audit.emit"), std::string::npos) << seen_user;
    // Three planned steps plus one accepted injection make four. generate_sql takes index 2,
    // validate_sql_plan moves from 2 to 3 and audit.emit from 3 to 4, so no pending step is lost.
    ASSERT_EQ(after.steps.size(), 4u);
    EXPECT_EQ(after.steps[0].tool_name, "execute_query");
    EXPECT_EQ(after.steps[0].status, "completed");
    EXPECT_EQ(after.steps[1].tool_name, "generate_sql");
    // The answer gave no input, so the engine fills it from the run's goal and the schema.
    EXPECT_EQ(after.steps[1].input_json, Json({{"goal", "total amount of orders"}, {"schema_json", kSchema}}).dump());
    EXPECT_EQ(after.steps[2].tool_name, "validate_sql_plan");
    EXPECT_EQ(after.steps[2].step_index, 3);
    EXPECT_EQ(after.steps[3].tool_name, "audit.emit");
    EXPECT_EQ(after.events.back().event_type, "replan_triggered");
    EXPECT_EQ(after.events.back().payload_json,
              R"({"reasoning":"zero rows","injected":[{"tool":"generate_sql","rationale":"retry","input_overrides":null}],"after_step":1,"new_max_index":4})");
    EXPECT_EQ(after.status, "running");
    // The injected step is an ordinary pending step that the next call picks up.
    EXPECT_EQ(step(run.run_id).steps[1].status, "completed");
}

TEST_F(AgentEngine, AReplanDecisionThatDoesNotReadChangesNothing) {
    // Each answer is valid JSON with one flaw: no reasoning, a null list, a text where a boolean
    // belongs, or a step without a rationale. The whole decision is then ignored, not just the bad
    // part.
    const char* answers[] = {
        R"({"replan":true,"inject_steps":[{"tool":"generate_sql","rationale":"retry"}]})",  // no reasoning
        R"({"replan":true,"reasoning":"r","inject_steps":null})",
        R"({"replan":"yes","reasoning":"r","inject_steps":[{"tool":"generate_sql","rationale":"retry"}]})",
        R"({"replan":true,"reasoning":"r","inject_steps":[{"tool":"generate_sql"}]})",
    };
    for (const char* answer : answers) {
        rows = 0;
        // Each answer gets a run of its own, since the first step can be completed once and the
        // plan must start unchanged.
        AgentRunView run = start(false, planned({"execute_query", "audit.emit"}));
        AgentModelCall model = [&](const std::string&, const std::string&) -> Result<std::string> {
            return std::string(answer);
        };
        AgentRunView after = step(run.run_id, model);
        ASSERT_EQ(after.steps.size(), 2u) << answer;
        EXPECT_EQ(after.steps[1].tool_name, "audit.emit") << answer;
        EXPECT_NE(after.events.back().event_type, "replan_triggered") << answer;
    }
}

TEST_F(AgentEngine, ConcurrentExecutesRunTheToolOnce) {
    AgentRunView run = start(false);
    // Two signals fix the timing: inside tells the test that the first call is in the tool, and
    // release lets the tool finish.
    std::promise<void> inside, release;
    auto released = release.get_future().share();
    std::atomic<int> runs{0};
    AgentToolRunner blocking = [&](const AgentToolCall& call) -> Result<AgentToolOutput> {
        ++runs;
        // A promise can be set once, so a second run of the tool would throw here as well as raise
        // the counter.
        inside.set_value();
        released.wait();
        return output(call.tool_name, Json{{"response_text", "t"}});
    };
    auto first = std::async(std::launch::async, [&] {
        return execute_next_agent_step(*kb, blocking, no_replan, run.run_id, kSchema);
    });
    // Waiting here guarantees that the first call has claimed the step before the second one
    // starts. Without it the two could arrive in either order.
    inside.get_future().wait();
    auto second = execute_next_agent_step(*kb, blocking, no_replan, run.run_id, kSchema);
    ASSERT_TRUE(second) << second.error().message();
    // The loser of the claim is answered with the current view, where the step is running, not
    // with an error, and it doesn't wait for the tool.
    EXPECT_EQ(second->steps[0].status, "running");
    // The release must come before first.get(), which would otherwise wait forever for a blocked
    // tool.
    release.set_value();
    ASSERT_TRUE(first.get());
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(AgentEngine, FailuresAfterTheClaimFailStepAndRun) {
    struct Case {
        const char* name;
        std::string input;
        AgentToolRunner runner;
        std::string error_prefix;
    };
    AgentToolRunner not_json = [](const AgentToolCall&) -> Result<AgentToolOutput> {
        return AgentToolOutput{"not json", Json::object()};
    };
    // The output lacks response_text, so it parses as JSON but fails the structure check.
    AgentToolRunner missing_key = [](const AgentToolCall& c) -> Result<AgentToolOutput> {
        return output(c.tool_name, Json{{"sql", "SELECT 1"}});
    };
    const Case cases[] = {
        {"bad input", "{oops", tools, "Invalid step input JSON: "},
        {"output not JSON", "{}", not_json, "Step output is not valid JSON: "},
        {"output check", "{}", missing_key, "Structured output validation failed: "},
    };
    for (const auto& c : cases) {
        AgentRunView run = start(false);
        // Writing step 1 again replaces its input and leaves it pending, so a broken input can
        // reach the engine without going through the planner.
        ASSERT_TRUE(upsert_agent_step(*kb, run.run_id, 1, "Generate SQL", "generate_sql", c.input, "pending", false));
        auto r = execute_next_agent_step(*kb, c.runner, no_replan, run.run_id, kSchema);
        // These failures come back as errors, yet step and run must both be marked failed, or the
        // claimed step would stay running. The stored message equals the one returned.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message().rfind(c.error_prefix, 0), 0u) << c.name << ": " << r.error().message();
        auto view = load_agent_run_view(*kb, run.run_id);
        EXPECT_EQ(view->status, "failed") << c.name;
        EXPECT_EQ(view->steps[0].status, "failed") << c.name;
        EXPECT_EQ(*view->steps[0].error_message, r.error().message()) << c.name;
    }
}

TEST_F(AgentEngine, ToolFailureIsAnsweredAsAFailedRunView) {
    AgentRunView run = start(false, planned({"metric.compute"}));
    // Unlike the failures above, a tool's own failure is an answer: the call succeeds and the view
    // carries the failed status.
    AgentRunView failed = step(run.run_id);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(*failed.last_error, "tool exploded");
    EXPECT_EQ(failed.steps[0].artifacts.back().phase, "error");
    // A failed call is scored too, with the same 0.315 that the scoring table gives a failed
    // generate_sql.
    EXPECT_NE(failed.steps[0].artifacts.back().payload_json.find(R"("confidence":0.315)"), std::string::npos);
    EXPECT_EQ(failed.events.back().payload_json, R"({"tool":"metric.compute","error":"tool exploded"})");
    // The retry makes the failed step runnable again. Its next artifacts carry attempt_index 1,
    // which keeps them apart from those of the first try.
    ASSERT_TRUE(retry_agent_step_in_run(*kb, run.run_id, 1));
    AgentRunView retried = step(run.run_id);
    EXPECT_EQ(retried.steps[0].artifacts.back().attempt_index, 1);
}

}  // namespace
}  // namespace korvu
