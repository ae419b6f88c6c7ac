// Agent runs, steps, events, artifacts, checkpoints and the run detail load.
#include <fmt/format.h>

#include <functional>

#include "app/memory/agents/runs.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using testing::bytes;
using testing::kLimit;

// Every test starts with "run1", created through the API with human approval required. Steps,
// events and artifacts need such a run, since their inserts fail on the foreign key without it.
class AgentRuns : public testing::KbTest {
protected:
    void SetUp() override {
        KbTest::SetUp();
        // A fatal failure during setup keeps the test body from running, so no test goes on
        // without its run.
        ASSERT_TRUE(insert_agent_run(*kb, "run1", "goal", "sig", "sql_bi", true));
    }
    // Finds a step by its stored index, not by its position in the list, and returns a copy. That
    // copy does not follow later changes, so tests call this again after each update. A missing
    // step is reported as a failure and gives a default row.
    AgentStepRow step(std::int64_t index) {
        auto steps = list_agent_steps(*kb, "run1");
        EXPECT_TRUE(steps);
        for (auto& s : *steps)
            if (s.step_index == index) return s;
        ADD_FAILURE() << "no step " << index;
        return {};
    }
    // The defaults for tool and input stay the same between calls, so repeating an index changes
    // only its status. A failed assertion leaves just this helper, and the calling test continues.
    void upsert(std::int64_t index, const std::string& status, const std::string& tool = "generate_sql",
                const std::string& input = "{}", bool approval_required = false) {
        auto r = upsert_agent_step(*kb, "run1", index, "Step", tool, input, status, approval_required);
        ASSERT_TRUE(r) << r.error().message();
    }
};

TEST_F(AgentRuns, RunRoundTripAndStatusUpdates) {
    auto run = get_agent_run(*kb, "run1");
    ASSERT_TRUE(run && *run);
    EXPECT_EQ((*run)->status, "planned");
    // The flag is passed as true and read back as the integer 1.
    EXPECT_EQ((*run)->require_human_approval, 1);
    EXPECT_FALSE((*run)->last_error);
    EXPECT_FALSE((*run)->context_bundle_hash);

    // The hash is set before the status update, so its presence afterwards shows that changing
    // status and error leaves it alone.
    ASSERT_TRUE(set_agent_run_context_bundle_hash(*kb, "run1", "abc"));
    ASSERT_TRUE(update_agent_run_status(*kb, "run1", "failed", std::string("boom")));
    run = get_agent_run(*kb, "run1");
    EXPECT_EQ((*run)->status, "failed");
    EXPECT_EQ((*run)->last_error, std::optional<std::string>("boom"));
    EXPECT_EQ((*run)->context_bundle_hash, std::optional<std::string>("abc"));

    // No message clears the stored one and is not measured.
    ASSERT_TRUE(update_agent_run_status(*kb, "run1", "running", std::nullopt));
    EXPECT_FALSE((*get_agent_run(*kb, "run1"))->last_error);

    // Unknown runs: updates succeed without effect, reads are absent.
    EXPECT_TRUE(update_agent_run_status(*kb, "nope", "failed", std::nullopt));
    EXPECT_TRUE(update_agent_step_status(*kb, "nope", 1, "failed", std::nullopt, std::nullopt));
    EXPECT_FALSE(*get_agent_run(*kb, "nope"));
    // The updates for "nope" reported success but must not have created a run.
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_runs"), 1);

    // Creating a run is a plain insert: a repeated id fails and does not overwrite the existing
    // run, unlike steps, which are updated in place.
    auto dup = insert_agent_run(*kb, "run1", "g", "s", "l", false);
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message().find("UNIQUE"), std::string::npos);
}

TEST_F(AgentRuns, PayloadGuardsNameTheFirstOversizedColumn) {
    struct Case {
        const char* what;
        // The call is stored and runs only when the loop reaches its case. The lambdas capture the
        // two payload strings by reference, so those strings must outlive the list.
        std::function<Result<void>()> call;
        const char* label;  // nullptr: accepted
    };
    const std::string at = bytes(kLimit), over = bytes(kLimit + 1);
    // Two cases exceed the limit in two columns at once to fix which one is named: goal before
    // lane, and output before error message. Step 1 is never stored, because its own upsert is
    // refused, so the step status cases also show that the size check does not depend on a
    // matching row.
    std::vector<Case> cases = {
        {"goal at the limit", [&] { return insert_agent_run(*kb, "r2", at, "s", "l", false); }, nullptr},
        {"lane over", [&] { return insert_agent_run(*kb, "r3", "g", "s", over, false); }, "agent_runs.lane"},
        {"goal and lane over", [&] { return insert_agent_run(*kb, "r4", over, "s", over, false); }, "agent_runs.goal"},
        {"signature over", [&] { return insert_agent_run(*kb, "r5", "g", over, "l", false); }, "agent_runs.schema_signature"},
        {"last error over", [&] { return update_agent_run_status(*kb, "run1", "failed", over); }, "agent_runs.last_error"},
        {"bundle hash over", [&] { return set_agent_run_context_bundle_hash(*kb, "run1", over); }, "agent_runs.context_bundle_hash"},
        {"step input over", [&] { return upsert_agent_step(*kb, "run1", 1, "t", "x", over, "pending", false); }, "agent_steps.input_json"},
        {"output and error over",
         [&] { return update_agent_step_status(*kb, "run1", 1, "failed", over, over); }, "agent_steps.output_json"},
        {"error over", [&] { return update_agent_step_status(*kb, "run1", 1, "failed", std::nullopt, over); },
         "agent_steps.error_message"},
        {"event payload over", [&] { return insert_agent_event(*kb, "run1", std::nullopt, "e", over); }, "agent_events.payload_json"},
        {"artifact payload over", [&] { return insert_agent_step_artifact(*kb, "run1", 1, 0, "p", over); },
         "agent_step_artifacts.payload_json"},
    };
    // Only the first case is accepted. It adds "r2" next to "run1", which is why two runs are
    // expected at the end.
    for (const auto& c : cases) {
        auto r = c.call();
        if (!c.label) {
            EXPECT_TRUE(r) << c.what;
            continue;
        }
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message(), fmt::format("KB metadata contract violation: '{}' payload is {} bytes (limit {} bytes)",
                                                   c.label, kLimit + 1, kLimit))
            << c.what;
    }
    // Nothing of the refused calls reached the file.
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_runs"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_steps"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_events"), 0);
    // The oversized error came with the status "failed". Still reading "planned" shows that the
    // status was not saved without its message.
    EXPECT_EQ(text("SELECT status FROM agent_runs WHERE run_id = 'run1'"), "planned");
}

TEST_F(AgentRuns, UpsertKeepsApprovalOnlyForTheSameToolAndInput) {
    upsert(2, "waiting_approval", "run.submit", R"({"a":1})", true);
    // Sets the approval and the step's history directly, with values that are easy to recognise,
    // so the checks below can tell kept columns from reset ones.
    exec("UPDATE agent_steps SET approved = 1, retry_count = 2, output_json = 'o', error_message = 'e'");

    // Same tool and input: a new title or status keeps the decision.
    ASSERT_TRUE(upsert_agent_step(*kb, "run1", 2, "Renamed", "run.submit", R"({"a":1})", "approved", true));
    EXPECT_EQ(step(2).approved, 1);
    EXPECT_EQ(step(2).title, "Renamed");

    struct Case {
        const char* what;
        const char* tool;
        const char* input;
    };
    // Each case changes exactly one of tool and input, since either change alone has to withdraw
    // the approval. Otherwise a decision made for one action would carry over to a different one.
    for (const Case& c : {Case{"new input", "run.submit", R"({"a":2})"}, Case{"new tool", "audit.emit", R"({"a":1})"}}) {
        // Restores the approval and the original tool and input before each case. The previous
        // case leaves approved at 0, so without this the second would pass even if a new tool kept
        // the approval.
        exec("UPDATE agent_steps SET approved = 1, tool_name = 'run.submit', input_json = '{\"a\":1}'");
        ASSERT_TRUE(upsert_agent_step(*kb, "run1", 2, "Step", c.tool, c.input, "waiting_approval", true));
        auto s = step(2);
        EXPECT_EQ(s.approved, 0) << c.what;
        EXPECT_EQ(s.tool_name, c.tool) << c.what;
        EXPECT_EQ(s.input_json, c.input) << c.what;
        // The rest of the step's history stays.
        EXPECT_EQ(s.retry_count, 2) << c.what;
        EXPECT_EQ(s.output_json, std::optional<std::string>("o")) << c.what;
        EXPECT_EQ(s.error_message, std::optional<std::string>("e")) << c.what;
    }
    // Four upserts went to index 2 and one row remains, so a step is identified by its run and
    // index, not by its title, tool or input.
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_steps"), 1);
}

TEST_F(AgentRuns, StepStatusKeepsOutputUnlessGivenAndClearsError) {
    upsert(1, "running");
    ASSERT_TRUE(update_agent_step_status(*kb, "run1", 1, "failed", std::string("out"), std::string("err")));
    // Leaving out a value means something different for each argument: a missing output keeps the
    // stored "out", while a missing error clears "err".
    ASSERT_TRUE(update_agent_step_status(*kb, "run1", 1, "running", std::nullopt, std::nullopt));
    auto s = step(1);
    EXPECT_EQ(s.status, "running");
    EXPECT_EQ(s.output_json, std::optional<std::string>("out"));
    EXPECT_FALSE(s.error_message);
}

TEST_F(AgentRuns, ResetRearmsFromIndexAndWithdrawsRequiredApprovals) {
    upsert(1, "completed");
    upsert(2, "completed");
    // Only this step requires approval, which is what separates it from step 2 in the checks after
    // the reset.
    upsert(3, "completed", "run.submit", "{}", true);
    // Gives all three steps the same approval, output, error and retry count, so any difference
    // afterwards comes from the reset.
    exec("UPDATE agent_steps SET approved = 1, output_json = 'o', error_message = 'e', retry_count = 1");

    ASSERT_TRUE(reset_agent_steps_from(*kb, "run1", 2));
    // The reset starts at index 2 inclusive: step 1 keeps its status and output, while steps 2 and
    // 3 are both opened again.
    auto s1 = step(1), s2 = step(2), s3 = step(3);
    EXPECT_EQ(s1.status, "completed");
    EXPECT_EQ(s1.output_json, std::optional<std::string>("o"));
    for (const auto& s : {s2, s3}) {
        EXPECT_EQ(s.status, "pending");
        EXPECT_FALSE(s.output_json);
        EXPECT_FALSE(s.error_message);
        // The retry count survives the reset, so a step that runs again does not start counting
        // from zero.
        EXPECT_EQ(s.retry_count, 1);
    }
    EXPECT_EQ(s2.approved, 1);  // no approval required: kept
    EXPECT_EQ(s3.approved, 0);  // must be approved again

    // An index beyond the last step is accepted and changes nothing.
    ASSERT_TRUE(reset_agent_steps_from(*kb, "run1", 9));
    EXPECT_EQ(step(1).status, "completed");
}

TEST_F(AgentRuns, NextPendingStepSkipsStepsThatAreNotOpen) {
    struct Case {
        std::vector<std::pair<std::int64_t, const char*>> steps;
        std::optional<std::int64_t> next;
    };
    // Only "pending" and "approved" count as open here. In the first case step 2 waits for
    // approval and step 3 is returned, so a waiting step does not hold back later ones; a caller
    // that needs strict order has to check for that itself.
    const std::vector<Case> cases = {
        {{{1, "completed"}, {2, "waiting_approval"}, {3, "pending"}}, 3},
        {{{1, "completed"}, {2, "approved"}}, 2},
        {{{1, "completed"}, {2, "running"}, {3, "rejected"}, {4, "failed"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Removes the steps of the previous case, since an open step left behind could be returned
        // in place of the expected one.
        exec("DELETE FROM agent_steps");
        for (const auto& [index, status] : cases[i].steps) upsert(index, status);
        auto next = next_pending_agent_step(*kb, "run1");
        ASSERT_TRUE(next) << next.error().message();
        // Turns the optional step into an optional index, so one comparison covers both the right
        // step and the case where none is open.
        EXPECT_EQ(next->has_value() ? std::optional<std::int64_t>((*next)->step_index) : std::nullopt, cases[i].next)
            << "case " << i;
    }
}

TEST_F(AgentRuns, ChildRowsNeedTheirRun) {
    // All three calls run while the list is being built, before the first check. Their sizes are
    // fine, so the unknown run is what makes them fail.
    for (auto r : {upsert_agent_step(*kb, "ghost", 1, "t", "x", "{}", "pending", false),
                   insert_agent_event(*kb, "ghost", std::nullopt, "e", "{}"),
                   insert_agent_step_artifact(*kb, "ghost", 1, 0, "p", "{}")}) {
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);
    }
}

TEST_F(AgentRuns, EventsArtifactsAndCheckpointsReadBack) {
    // Explicit times keep the order independent of the clock.
    exec("INSERT INTO agent_events (run_id, step_index, event_type, payload_json, created_at) VALUES "
         "('run1', 1, 'step_completed', '{}', '2024-01-01 00:00:02'), "
         "('run1', NULL, 'run_created', '{\"a\":1}', '2024-01-01 00:00:01')");
    // Artifacts are added as step 2, then step 1 attempt 1, then step 1 attempt 0. The expected
    // list sorts by step and then by attempt, which differs from the insertion order.
    ASSERT_TRUE(insert_agent_step_artifact(*kb, "run1", 2, 0, "plan", "{}"));
    ASSERT_TRUE(insert_agent_step_artifact(*kb, "run1", 1, 1, "retry", "{}"));
    ASSERT_TRUE(insert_agent_step_artifact(*kb, "run1", 1, 0, "plan", "{}"));

    auto events = list_agent_events(*kb, "run1");
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    // This event was inserted second but has the earlier time, so events are listed by creation
    // time. Its NULL step index is read back as absent, not as 0.
    EXPECT_EQ((*events)[0].event_type, "run_created");
    EXPECT_FALSE((*events)[0].step_index);
    EXPECT_EQ((*events)[1].step_index, std::optional<std::int64_t>(1));

    auto artifacts = list_agent_step_artifacts(*kb, "run1");
    ASSERT_TRUE(artifacts);
    ASSERT_EQ(artifacts->size(), 3u);
    std::vector<std::pair<std::int64_t, std::int64_t>> order;
    for (const auto& a : *artifacts) order.emplace_back(a.step_index, a.attempt_index);
    EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}, {1, 1}, {2, 0}}));

    // "run2" is created so that the final lookup uses a run that exists. It then finds nothing
    // because the checkpoint belongs to "run1", not because the run is unknown.
    exec("INSERT INTO agent_runs (run_id, goal, schema_signature, lane, status) VALUES ('run2', 'g', 's', 'l', 'planned');"
         "INSERT INTO agent_checkpoints (run_id, name, step_index, note, snapshot_json) VALUES ('run1', 'cp', 2, NULL, '{}')");
    // Here the helper reads a single integer and does not count rows; with one checkpoint stored,
    // the id is unambiguous.
    const auto id = count("SELECT id FROM agent_checkpoints");
    auto cp = get_agent_checkpoint(*kb, "run1", id);
    ASSERT_TRUE(cp && *cp);
    EXPECT_EQ((*cp)->name, "cp");
    EXPECT_EQ((*cp)->step_index, 2);
    EXPECT_FALSE((*cp)->note);
    EXPECT_FALSE(*get_agent_checkpoint(*kb, "run2", id));  // another run's id is not found
}

TEST_F(AgentRuns, DetailGathersTheRunOrNamesTheMissingOne) {
    // Step 2 is stored before step 1, so finding index 1 first in the detail shows that the steps
    // are sorted by index.
    upsert(2, "pending");
    upsert(1, "completed");
    ASSERT_TRUE(insert_agent_event(*kb, "run1", std::nullopt, "run_created", "{}"));
    ASSERT_TRUE(insert_agent_step_artifact(*kb, "run1", 1, 0, "plan", "{}"));

    auto detail = load_agent_run_detail(*kb, "run1");
    ASSERT_TRUE(detail) << detail.error().message();
    EXPECT_EQ(detail->run.run_id, "run1");
    ASSERT_EQ(detail->steps.size(), 2u);
    EXPECT_EQ(detail->steps[0].step_index, 1);
    EXPECT_EQ(detail->events.size(), 1u);
    EXPECT_EQ(detail->artifacts.size(), 1u);

    // Reading a single run reports an unknown id as a successful but empty result. The detail load
    // turns the same situation into an error that names the id.
    auto missing = load_agent_run_detail(*kb, "run-x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Agent run not found: run-x");

    // A failing read answers its display text.
    exec("DROP TABLE agent_step_artifacts");
    // The run and its steps and events can still be read; only the artifact table is gone. The
    // load fails as a whole and does not return a detail with an empty artifact list, which would
    // look like a run that produced none.
    auto broken = load_agent_run_detail(*kb, "run1");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message().find("agent_step_artifacts"), std::string::npos);
}

}  // namespace
}  // namespace korvu
