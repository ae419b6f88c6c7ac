// The agent commands through the dispatcher on a real knowledge base: the
// steering commands, checkpoints, comparison, the context bundle, the
// benchmark suite and the embedding settings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/agentic/run_engine.hpp"
#include "app/memory/agents/control.hpp"
#include "app/memory/agents/runs.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// The bundle test expects the snippet text "table orders columns id, amount", so renaming a table
// or reordering the columns here changes that expectation. The schema travels as a JSON string
// inside each request, not as a nested object.
const std::string kSchema =
    R"({"tables":[{"name":"orders","columns":[{"name":"id"},{"name":"amount"}]},{"name":"customers","columns":[{"name":"id"}]}]})";

// Runs, steps, events and checkpoints are real rows in a knowledge base opened for the test; only
// the tool call underneath a step is replaced by a canned answer. Tests therefore check what the
// engine and the commands store, while the tool results stay fixed. A test may swap the tool hook
// again in its body, because TearDown puts the saved hooks back.
class AgentCommands : public testsupport::CommandFixture {
protected:
    void SetUp() override {
        open_kb();
        // The hooks are shared by the whole process, so the copy is taken before the assignment
        // below; without it the stub would stay installed for later tests.
        saved_ = agent_engine_hooks();
        // Answers by tool name, and anything that is neither SQL generation nor validation gets
        // the query result shape with two rows. No SQL is run, so "SELECT 1" is only text that
        // later checks can recognise.
        agent_engine_hooks().run_tool = [](const AgentToolCall& call) -> Result<AgentToolOutput> {
            Json out;
            if (call.tool_name == "generate_sql") out = {{"response_text", "t"}, {"sql", "SELECT 1"}};
            else if (call.tool_name == "validate_sql_plan") out = {{"valid", true}, {"retryable", false}};
            else out = {{"row_count", 2}, {"columns", Json::array()}, {"rows", Json::array()}};
            // resolved_sql appears only in this summary, for execute_query. The comparison test
            // expects "Resolved SQL differs" between a finished step 3 and a pending one, so
            // dropping the field here breaks it.
            Json summary = call.tool_name == "execute_query"
                               ? Json{{"row_count", 2}, {"resolved_sql", "SELECT 1"}}
                               : Json::object();
            return AgentToolOutput{out.dump(), Json{{"tool", call.tool_name}, {"summary", summary}}};
        };
    }
    void TearDown() override { agent_engine_hooks() = saved_; }

    // Without approval, three calls to next take the run through its three steps to "completed".
    // With approval, the first call stops at step 1 as "waiting_approval" and runs nothing further
    // until a person answers.
    Json create(bool approval = false) {
        return value("create_agent_run",
                     {{"request", {{"goal", "orders by amount"}, {"schema_json", kSchema}, {"require_human_approval", approval}}}});
    }
    // One call advances the run by at most one step and returns the view after it, which is why
    // tests loop three times to finish a run.
    Json next(const std::string& run_id) {
        return value("execute_agent_next_step", {{"request", {{"run_id", run_id}, {"schema_json", kSchema}}}});
    }
    // Element i belongs to step i + 1: requests and stored steps count from 1, while the steps
    // array counts from 0.
    static std::vector<std::string> statuses(const Json& view) {
        std::vector<std::string> out;
        for (const auto& s : view["steps"]) out.push_back(s["status"]);
        return out;
    }

    AgentEngineHooks saved_;
};

// Every case starts from a fresh run with all three steps completed, so each "pending" in the
// expected list is a step the command re-armed.
TEST_F(AgentCommands, SteeringCommandsReArmStepsAndAppendOneEvent) {
    struct Case {
        const char* command;
        Json request;
        std::vector<std::string> statuses;
        const char* event;
        const char* payload;
    };
    // A retry re-arms just its own step: for step 2, step 3 stays completed. Replay takes
    // step_index 0 as 1 and re-arms everything from there. A plan edit without reset_from_step
    // behaves as true and also re-arms the later steps, while false touches only the edited one.
    // Payloads are compared as strings, so the order of their keys counts too.
    const Case cases[] = {
        {"retry_agent_step", {{"step_index", 2}}, {"completed", "pending", "completed"}, "step_retry_requested", "{}"},
        {"replay_agent_from_step", {{"step_index", 0}}, {"pending", "pending", "pending"}, "run_replay_requested",
         R"({"from_step":1,"lane":"sql_bi","goal":"orders by amount"})"},
        {"edit_agent_step_plan", {{"step_index", 2}, {"title", "Check"}, {"input_json", "[1]"}, {"reset_from_step", false}},
         {"completed", "pending", "completed"}, "step_plan_edited",
         R"({"title_updated":true,"input_updated":true,"reset_from_step":false})"},
        {"edit_agent_step_plan", {{"step_index", 2}}, {"completed", "pending", "pending"}, "step_plan_edited",
         R"({"title_updated":false,"input_updated":false,"reset_from_step":true})"},
    };
    for (const auto& c : cases) {
        std::string run_id = create()["run_id"];
        for (int i = 0; i < 3; ++i) next(run_id);
        // The table is const and the run id is known only after create, so the id is added to a
        // copy of the request.
        Json request = c.request;
        request["run_id"] = run_id;
        Json view = value(c.command, {{"request", request}});
        // The run was completed before the command; with a step pending again it has to be open
        // for the next call.
        EXPECT_EQ(view["status"], "running") << c.command;
        EXPECT_EQ(statuses(view), c.statuses) << c.command;
        // Events come oldest first, so the last one is the event the command has just appended.
        EXPECT_EQ(view["events"].back()["event_type"], c.event) << c.command;
        EXPECT_EQ(view["events"].back()["payload_json"], c.payload) << c.command;
    }
}

// A process killed inside a step leaves it "running" with no output, as the
// claim wrote it. Resuming the run must not skip it: the step fails as
// interrupted, the run stops there, and a retry runs it again.
TEST_F(AgentCommands, AStepLeftRunningByAKilledProcessFailsAndCanBeRetried) {
    std::vector<std::string> ran;
    // The fixture's stub is copied out first. The new lambda calls this copy; calling through the
    // hook would make it call itself.
    auto tool = agent_engine_hooks().run_tool;
    // Capturing by reference works because the steps run inside this test body, and TearDown
    // replaces the lambda before another test can call it.
    agent_engine_hooks().run_tool = [&](const AgentToolCall& call) {
        ran.push_back(call.tool_name);
        return tool(call);
    };
    const std::string interrupted = "Interrupted: the application stopped during this step";
    struct Case {
        int crashed_step;  // the last step, or one with a step after it
        std::vector<std::string> after_resume;
    };
    // With step 3 nothing follows the interrupted step, so a run that skipped it would look
    // finished. With step 2, step 3 must stay pending, which shows that the run stopped there.
    for (const Case& c : {Case{3, {"completed", "completed", "failed"}}, Case{2, {"completed", "failed", "pending"}}}) {
        SCOPED_TRACE(c.crashed_step);
        std::string run_id = create()["run_id"];
        for (int i = 1; i < c.crashed_step; ++i) next(run_id);
        // Claims the step directly and never runs a tool or stores a result, which leaves the same
        // row as a process that died in the middle. For crashed_step 2 the steps are now
        // completed, running, pending.
        ASSERT_TRUE(*claim_agent_step(*kb_, run_id, c.crashed_step));
        // Forgets the tools used to reach the crash point, so the check below sees only what the
        // resuming call ran.
        ran.clear();

        Json view = next(run_id);
        EXPECT_TRUE(ran.empty()) << "no tool runs on the call that finds the interrupted step";
        EXPECT_EQ(view["status"], "failed");
        EXPECT_EQ(view["last_error"], interrupted);
        EXPECT_EQ(statuses(view), c.after_resume);
        EXPECT_EQ(view["steps"][c.crashed_step - 1]["error_message"], interrupted);
        // The step never produced a result, so a null output must stay distinguishable from an
        // empty one.
        EXPECT_TRUE(view["steps"][c.crashed_step - 1]["output_json"].is_null());
        EXPECT_EQ(view["events"].back()["event_type"], "step_failed");

        // The retry makes the failed step pending again, and the loop then finishes the run: one
        // call when step 3 was interrupted, two calls when it was step 2.
        value("retry_agent_step", {{"request", {{"run_id", run_id}, {"step_index", c.crashed_step}}}});
        for (int i = c.crashed_step; i <= 3; ++i) view = next(run_id);
        EXPECT_EQ(view["status"], "completed");
        EXPECT_EQ(statuses(view), (std::vector<std::string>{"completed", "completed", "completed"}));
        // Counts the one explicit retry; finding the interrupted step must not add to it.
        EXPECT_EQ(view["steps"][c.crashed_step - 1]["retry_count"], 1);
    }
}

// Calls after a run stopped at a step never turn it "completed": a failed,
// interrupted or rejected step keeps the run failed with that step's error,
// and a step waiting for a person keeps the run waiting.
TEST_F(AgentCommands, ARunIsCompletedOnlyWhenEveryStepIs) {
    auto tool = agent_engine_hooks().run_tool;
    // Only execute_query fails, and that is step 3, so the cases that stop at step 1 never reach
    // it. If the interrupted step were run again by mistake, last_error would read "engine went
    // away" instead of the interruption text.
    agent_engine_hooks().run_tool = [tool](const AgentToolCall& call) -> Result<AgentToolOutput> {
        if (call.tool_name == "execute_query") return fail("engine went away");
        return tool(call);
    };
    struct Case {
        const char* name;
        bool approval;
        // Drives a fresh run up to the point where it stops; the loop below then makes the calls
        // that must not change anything.
        std::function<void(const std::string&)> stop;
        const char* status;
        // Json rather than a string, so that the waiting case can expect null: waiting for a
        // person is not an error.
        Json last_error;
    };
    const Case cases[] = {
        {"interrupted last step", false,
         [&](const std::string& run_id) {
             next(run_id);
             next(run_id);
             // ASSERT_TRUE returns from the enclosing function, here the lambda, and for that the
             // lambda has to return void.
             ASSERT_TRUE(*claim_agent_step(*kb_, run_id, 3));
             next(run_id);
         },
         "failed", "Interrupted: the application stopped during this step"},
        {"tool failed on the last step", false,
         [&](const std::string& run_id) {
             for (int i = 0; i < 3; ++i) next(run_id);
         },
         "failed", "engine went away"},
        {"waiting for approval", true, [&](const std::string& run_id) { next(run_id); }, "waiting_approval", nullptr},
        {"rejected", true,
         [&](const std::string& run_id) {
             // The step has to reach "waiting_approval" first, because a decision on a step that
             // is not waiting is refused.
             next(run_id);
             value("approve_agent_step", {{"request", {{"run_id", run_id}, {"step_index", 1}, {"approved", false}}}});
         },
         "failed", "Step rejected by human reviewer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run_id = create(c.approval)["run_id"];
        c.stop(run_id);
        // Two more calls, so that a state which survives the first call but is misread by the
        // second is caught as well.
        for (int i = 0; i < 2; ++i) {
            Json view = next(run_id);
            EXPECT_EQ(view["status"], c.status) << view.dump();
            EXPECT_EQ(view["last_error"], c.last_error);
            EXPECT_NE(view["events"].back()["event_type"], "run_completed");
        }
        // Reads the run back through a separate command, so the stored status is checked and not
        // just the answer of the step call.
        EXPECT_EQ(value("get_agent_run", {{"runId", run_id}})["status"], c.status);
    }
}

// Starts from a completed run, so any step that a refused command had re-armed would lower the
// count of three completed steps.
TEST_F(AgentCommands, RefusedSteeringWritesNothing) {
    std::string run_id = create()["run_id"];
    for (int i = 0; i < 3; ++i) next(run_id);
    // A goal too long for the replay event: the whole replay is refused.
    exec("UPDATE agent_runs SET goal = printf('%.262200c', 'g') WHERE run_id = '" + run_id + "'");
    // The replay event carries the goal in its payload, so the oversized goal makes the event
    // insert fail. The error names that column, and the step and run changes belonging to the same
    // replay must not remain.
    std::string refused = error("replay_agent_from_step", {{"request", {{"run_id", run_id}, {"step_index", 1}}}});
    EXPECT_NE(refused.find("agent_events.payload_json"), std::string::npos) << refused;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_steps WHERE status = 'completed' AND run_id = '" + run_id + "'"), 3);
    EXPECT_EQ(scalar<std::string>("SELECT status FROM agent_runs WHERE run_id = '" + run_id + "'"), "completed");

    // rfind with position 0 matches only at the start, so this pins the prefix and leaves the JSON
    // parser's own wording open.
    EXPECT_EQ(error("edit_agent_step_plan", {{"request", {{"run_id", run_id}, {"step_index", 1}, {"input_json", "{oops"}}}})
                  .rfind("Invalid plan input JSON: ", 0),
              0u);
    EXPECT_EQ(error("rewind_agent_to_checkpoint", {{"request", {{"run_id", run_id}, {"checkpoint_id", 99}}}}),
              "Checkpoint not found: 99");
    EXPECT_EQ(error("approve_agent_step", {{"request", {{"run_id", run_id}, {"step_index", 1}, {"approved", true}}}}),
              "Step 1 is not waiting for approval");
    // Counted again after the bad JSON, the unknown checkpoint and the approval of a step that was
    // not waiting.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_steps WHERE status = 'completed' AND run_id = '" + run_id + "'"), 3);
}

// Both commands take a run id and a step index, yet a malformed request has to be reported under
// the record name of the command that was called.
TEST_F(AgentCommands, EachSteeringRequestIsNamedForItsCommand) {
    std::string run_id = create()["run_id"];
    for (int i = 0; i < 3; ++i) next(run_id);
    const std::pair<const char*, const char*> cases[] = {
        {"retry_agent_step", "AgentRetryStepRequest"},
        {"replay_agent_from_step", "AgentReplayFromStepRequest"},
    };
    for (const auto& [command, record] : cases) {
        // A bare string is neither an object nor a list, so the message quotes the value it found.
        EXPECT_EQ(error(command, {{"request", run_id}}),
                  fmt::format("invalid args `request` for command `{}`: invalid type: string \"{}\", expected struct {}",
                              command, run_id, record));
        // A list is read as the fields in order. One element fills only the first of the two,
        // hence "invalid length 1".
        EXPECT_EQ(error(command, {{"request", Json::array({run_id})}}),
                  fmt::format("invalid args `request` for command `{}`: invalid length 1, expected struct {} with 2 elements",
                              command, record));
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_steps WHERE status = 'completed' AND run_id = '" + run_id + "'"), 3);
    // The pattern matches both step_retry_requested and run_replay_requested, the events these two
    // commands would have appended.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM agent_events WHERE event_type LIKE '%request%' AND run_id = '" + run_id + "'"),
              0);
}

TEST_F(AgentCommands, ApprovalThroughTheCommandsAndANewInputAsksAgain) {
    std::string run_id = create(true)["run_id"];
    EXPECT_EQ(next(run_id)["status"], "waiting_approval");
    Json approved = value("approve_agent_step", {{"request", {{"run_id", run_id}, {"step_index", 1}, {"approved", true}}}});
    EXPECT_EQ(approved["steps"][0]["status"], "approved");
    EXPECT_TRUE(approved["steps"][0]["approved"].get<bool>());
    // The approval covered the old input; edited without a reset, it is asked for again.
    Json edited = value("edit_agent_step_plan", {{"request", {{"run_id", run_id}, {"step_index", 1},
                                                              {"input_json", R"({"goal":"drop it"})"},
                                                              {"reset_from_step", false}}}});
    // The flag is cleared even though reset_from_step is false; otherwise the new input would run
    // under a decision made about the old one.
    EXPECT_FALSE(edited["steps"][0]["approved"].get<bool>());
    EXPECT_EQ(next(run_id)["steps"][0]["status"], "waiting_approval");
}

TEST_F(AgentCommands, CheckpointsPointAtTheWaitingStepAndRewindToIt) {
    std::string run_id = create()["run_id"];
    next(run_id);
    // step_index is left out, so the checkpoint takes the first step that is not completed, here
    // 2. A name of spaces counts as empty and gets the default, and a missing note stays null.
    Json cp = value("create_agent_checkpoint", {{"request", {{"run_id", run_id}, {"name", "  "}}}});
    EXPECT_EQ(cp["step_index"], 2);
    EXPECT_EQ(cp["name"], "Checkpoint step 2");
    EXPECT_TRUE(cp["note"].is_null());
    EXPECT_FALSE(cp.contains("snapshot_json"));
    next(run_id);
    next(run_id);
    // A limit of 0 still returns the one checkpoint, so it is raised rather than taken as "none".
    Json listed = value("list_agent_checkpoints", {{"runId", run_id}, {"limit", 0}});
    ASSERT_EQ(listed.size(), 1u);
    // All three steps are completed by now. Rewinding to step 2 keeps step 1 and re-arms 2 and 3.
    Json rewound = value("rewind_agent_to_checkpoint", {{"request", {{"run_id", run_id}, {"checkpoint_id", cp["id"]}}}});
    EXPECT_EQ(statuses(rewound), (std::vector<std::string>{"completed", "pending", "pending"}));
    // Doubled braces are fmt's escape for literal ones; only the single {} is filled, with the
    // checkpoint's id.
    EXPECT_EQ(rewound["events"].back()["payload_json"],
              fmt::format(R"({{"checkpoint_id":{},"checkpoint_name":"Checkpoint step 2","step_index":2}})",
                          cp["id"].get<std::int64_t>()));
}

TEST_F(AgentCommands, CheckpointStepResolution) {
    struct Case {
        std::vector<std::string> statuses;
        std::optional<std::int64_t> requested;
        std::int64_t expected;
    };
    // Without a requested index the first step that is not completed wins: completed, pending,
    // waiting_approval gives 2, not the waiting step 3. A run without steps gives 1. A requested
    // index is raised to at least 1 but has no upper bound, so 99 stays 99 with a single step.
    const Case cases[] = {
        {{"completed", "completed", "waiting_approval", "pending"}, std::nullopt, 3},
        {{"completed", "pending", "waiting_approval"}, std::nullopt, 2},
        {{"completed", "failed"}, std::nullopt, 2},
        {{}, std::nullopt, 1},
        {{"pending"}, -4, 1},
        {{"pending"}, 99, 99},
    };
    for (const auto& c : cases) {
        std::string run_id = create()["run_id"];
        // Removes the steps that create planned, so that each case controls the exact list of
        // statuses.
        exec("DELETE FROM agent_steps WHERE run_id = '" + run_id + "'");
        for (std::size_t i = 0; i < c.statuses.size(); ++i)
            exec(fmt::format("INSERT INTO agent_steps (run_id, step_index, title, tool_name, input_json, status) "
                             "VALUES ('{}', {}, 't', 'x', '{{}}', '{}')",
                             run_id, i + 1, c.statuses[i]));
        Json request = {{"run_id", run_id}, {"name", ""}, {"note", ""}};
        // The field is sent only when the case has one, because leaving it out is what triggers
        // the search for a step.
        if (c.requested) request["step_index"] = *c.requested;
        Json cp = value("create_agent_checkpoint", {{"request", request}});
        EXPECT_EQ(cp["step_index"], c.expected) << c.statuses.size();
        EXPECT_EQ(cp["name"], fmt::format("Checkpoint step {}", c.expected));
        // An empty note is stored as given, unlike the empty name, which is replaced by the
        // default.
        EXPECT_EQ(cp["note"], "");
    }
}

TEST_F(AgentCommands, CompareLinesStepsUpByIndex) {
    std::string left = create()["run_id"];
    for (int i = 0; i < 3; ++i) next(left);
    std::string right = create()["run_id"];
    // Only step 1 of the right run is done, but its other two steps already exist as pending, so
    // all three line up.
    next(right);
    Json diff = value("compare_agent_runs", {{"request", {{"left_run_id", left}, {"right_run_id", right}}}});
    ASSERT_EQ(diff["step_diffs"].size(), 3u);
    EXPECT_EQ(diff["step_diffs"][0]["deltas"], Json::array({"No material deltas"}));
    // Step 3 finished on the left and never ran on the right. A missing row count is written as
    // "n/a", and the order of the deltas is part of the check.
    EXPECT_EQ(diff["step_diffs"][2]["deltas"],
              Json::array({"Status differs", "Resolved SQL differs", "Row count differs (2 vs n/a)"}));
    // A run compared with itself must show no delta for any step, including the ones with SQL and
    // row counts.
    Json self = value("compare_agent_runs", {{"request", {{"left_run_id", left}, {"right_run_id", left}}}});
    for (const auto& d : self["step_diffs"]) EXPECT_EQ(d["deltas"], Json::array({"No material deltas"}));
    EXPECT_EQ(error("compare_agent_runs", {{"request", {{"left_run_id", left}, {"right_run_id", "nope"}}}}),
              "Agent run not found: nope");
}

TEST_F(AgentCommands, ListingsClampAndReadTheRegistry) {
    std::string run_id = create()["run_id"];
    next(run_id);
    next(run_id);
    // A negative limit must not hide the run: it is raised instead of being passed on or refused.
    EXPECT_EQ(value("list_agent_runs", {{"limit", -5}}).size(), 1u);
    // Two steps have run, yet a limit of 0 gives exactly one span, so the lowest limit in effect
    // is 1.
    EXPECT_EQ(value("list_trace_spans", {{"runId", run_id}, {"limit", 0}}).size(), 1u);
    // An unknown run gives an empty list here, while get_agent_run reports an error for an id it
    // cannot find.
    EXPECT_EQ(value("list_trace_spans", {{"runId", "none"}}).size(), 0u);
    Json registry = value("get_agent_tool_registry");
    // Adding or removing a tool in the registry means changing this number. The assertion also
    // protects the indexing below.
    ASSERT_EQ(registry.size(), 61u);
    EXPECT_EQ(registry[0]["name"], "context.assemble");
    EXPECT_EQ(error("get_agent_run", {{"runId", ""}}), "Agent run not found: ");
}

TEST_F(AgentCommands, ContextBundleAndSchemaContext) {
    // The blank rag_query falls back to the goal, whose words match the orders table, and a
    // rag_top_k of 0 still yields one snippet.
    Json bundle = value("assemble_context_bundle_cmd",
                        {{"request", {{"schema_json", kSchema}, {"goal", "orders amount"}, {"rag_query", "   "}, {"rag_top_k", 0}}}});
    EXPECT_EQ(bundle["catalog_summary"], "No catalog datasets registered yet.");
    EXPECT_EQ(bundle["schema_signature"].get<std::string>().size(), 64u);
    ASSERT_EQ(bundle["rag_snippets"].size(), 1u);
    EXPECT_EQ(bundle["rag_snippets"][0]["source_ref"], "schema::orders");
    EXPECT_EQ(bundle["rag_snippets"][0]["text"], "table orders columns id, amount");
    // A schema that does not parse is handed back unchanged with no snippets; the command does not
    // fail on it.
    Json bare = value("assemble_context_bundle_cmd", {{"request", {{"schema_json", "not json"}}}});
    EXPECT_EQ(bare["schema_json"], "not json");
    EXPECT_EQ(bare["rag_snippets"], Json::array());

    Json pruned = value("retrieve_schema_context", {{"schema", kSchema}, {"question", "orders"}});
    EXPECT_TRUE(pruned.contains("kept_tables"));
    EXPECT_TRUE(pruned["schema_json"].is_string());
}

TEST_F(AgentCommands, BenchmarkSuiteRecordsEachGoalAndTheBaselineReadsIt) {
    Json rows = value("run_analytics_benchmark_suite", {{"schemaJson", kSchema}, {"goals", {"orders", "customers"}}});
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        EXPECT_EQ(r["suite"], "phase0");
        EXPECT_EQ(r["metric_name"], "end_to_end_ms");
        EXPECT_EQ(r["success"], 1);
        // Durations vary between machines, so only the lower bound is checked.
        EXPECT_GE(r["metric_value"].get<double>(), 0.0);
    }
    // This row is marked unsuccessful, yet its 1500 ms still show up in the baseline further down.
    EXPECT_EQ(value("record_phase0_benchmark",
                    {{"request", {{"suite", "s"}, {"scenario", "a"}, {"metric_name", "dashboard_refresh_ms"},
                                  {"metric_value", 1500}, {"metric_unit", "ms"}, {"success", false}}}}),
              Json(nullptr));
    Json listed = value("list_phase0_benchmarks", {{"limit", 5000}});
    // Two rows from the suite plus the one recorded by hand.
    EXPECT_EQ(listed.size(), 3u);
    Json baseline = value("get_phase0_kpi_baseline");
    EXPECT_EQ(baseline["benchmark_dashboard_refresh_ms"], 1500.0);
    EXPECT_EQ(baseline["llm_p95_latency_ms"], 0);

    // A goal whose run fails is recorded as not successful.
    agent_engine_hooks().run_tool = [](const AgentToolCall&) -> Result<AgentToolOutput> { return fail("down"); };
    // The command still returns a value when a goal's run fails; the failure appears only in the
    // recorded row.
    Json failed = value("run_analytics_benchmark_suite", {{"schemaJson", kSchema}, {"goals", {"orders"}}});
    // Earlier phase0 rows were successful, so the newest row has to be picked by id.
    EXPECT_EQ(scalar("SELECT success FROM phase0_benchmarks WHERE suite = 'phase0' ORDER BY id DESC LIMIT 1"), 0);
}

TEST_F(AgentCommands, ShortPositionalRequestsTakeTheirDefaults) {
    // Only the schema is needed in the positional form of a bundle request.
    Json bundle = value("assemble_context_bundle_cmd", {{"request", {kSchema}}});
    EXPECT_EQ(bundle["schema_signature"].get<std::string>().size(), 64u);
    // A benchmark row of five values is a success; null is not a way to say so.
    EXPECT_EQ(value("record_phase0_benchmark", {{"request", {"s", "a", "m", 1.5, "ms"}}}), Json(nullptr));
    EXPECT_EQ(scalar("SELECT success FROM phase0_benchmarks WHERE suite = 's'"), 1);
    // Leaving success out means true, but an explicit null is refused. No other request uses suite
    // "t", so the count of 0 below shows that nothing was written.
    EXPECT_EQ(error("record_phase0_benchmark",
                    {{"request", {{"suite", "t"}, {"scenario", "a"}, {"metric_name", "m"}, {"metric_value", 1},
                                  {"metric_unit", "ms"}, {"success", nullptr}}}}),
              "invalid args `request` for command `record_phase0_benchmark`: invalid type: null, expected a boolean");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM phase0_benchmarks WHERE suite = 't'"), 0);
}

TEST_F(AgentCommands, EmbeddingCommandsSayThereIsNoRuntime) {
    EXPECT_EQ(value("get_active_embedding_model"), "bge-small-en-v1.5");
    EXPECT_EQ(value("embed_status"), Json::parse(R"({"active_model":"bge-small-en-v1.5","dim":384,"initialized":false,"backlog":0})"));
    // Model ids are matched with case: this one differs from the valid id below only in its
    // capitals.
    EXPECT_EQ(error("set_active_embedding_model", {{"modelId", "BGE-base-en-v1.5"}}),
              "unknown embedding model id: BGE-base-en-v1.5");
    value("set_active_embedding_model", {{"modelId", "bge-base-en-v1.5"}});
    // The dimension follows the selected model, from 384 to 768, although no model has been
    // loaded.
    EXPECT_EQ(value("embed_status")["dim"], 768);
    // Even an empty id gets the message about the build, so the missing feature is reported ahead
    // of any complaint about the id.
    EXPECT_EQ(error("ensure_embedding_model", {{"modelId", ""}}), "embeddings feature is disabled in this build");
    // A k of 0 is valid and finds nothing; a negative k is refused as a bad argument, and the
    // error names `k`.
    EXPECT_EQ(value("semantic_search_rules", {{"query", "x"}, {"k", 0}}), Json::array());
    EXPECT_NE(error("semantic_search_contracts", {{"query", "x"}, {"k", -1}}).find("`k`"), std::string::npos);
    // The backfill does not fail without the feature; it answers normally and gives the reason for
    // skipping.
    EXPECT_EQ(value("backfill_contract_embeddings")["skipped_reason"],
              "This build has no local text-embedding feature; nothing was embedded.");
    EXPECT_EQ(value("list_known_embedding_models").size(), 2u);
}

}  // namespace
}  // namespace korvu
