// The reasoning loop with scripted generator and critic answers, its trace
// read back through both trace commands.
#include <gtest/gtest.h>

#include "app/reasoning/reasoning_loop.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Drives run_reasoning_loop with answers played from a script and checks what it returns and what
// it stores. The generator and critic are lambdas that take the next scripted answer by index, so
// the number of calls the loop makes decides which answers it gets. The result is compared first;
// its trace id and the request id then fetch the stored trace through the two commands. The
// knowledge base has to be open before the loop runs, because the tests dereference kb_ to pass it
// in.
constexpr const char* kSchema =
    R"({"engine_kind":"local_datafusion","tables":[{"name":"sales","columns":[{"name":"region"},{"name":"amount"}]}]})";
// Passes validation against kSchema. The final SQL is expected to be just the text between the
// fences, without the line break before the closing one.
constexpr const char* kGood = "```sql\nSELECT region FROM sales\n```";
// Well-formed SQL whose table is missing from kSchema, so the validator turns it down as
// unknown_table_reference and the loop may try again.
constexpr const char* kUnknown = "```sql\nSELECT region FROM nowhere\n```";

Result<std::string> answer(std::string text) { return text; }
Result<std::string> gen_error(std::string text) { return fail(std::move(text)); }
// Two layers of wrapping: the outer Result lets a script mix verdicts with critic failures, while
// the inner optional matches the critic's return type and is filled here.
Result<std::optional<CriticVerdict>> verdict(std::string v, std::vector<std::string> reasons = {}) {
    return std::optional<CriticVerdict>(CriticVerdict{std::move(v), std::move(reasons), std::nullopt});
}
Result<std::optional<CriticVerdict>> critic_error(std::string text) { return fail(std::move(text)); }

struct LoopCase {
    const char* name;
    std::uint32_t max_iterations;
    bool critic;
    // Can hold more answers than the loop should use: a good answer left over at the end would
    // turn the outcome into success if the loop ran one round too many.
    std::vector<Result<std::string>> answers;
    std::vector<Result<std::optional<CriticVerdict>>> verdicts;
    std::string status;
    std::uint32_t iterations;
    // Can be longer than the iteration count, since a critic failure adds a row of its own: one
    // iteration then gives critic_error followed by success.
    std::vector<std::string> phases;  //!< of the trace rows, in order
    std::optional<std::string> last_repair_class;
    // Left empty in the exhausted cases where the error text is not compared; for a success the
    // test separately requires that there is no error.
    std::optional<std::string> last_error;
};

class ReasoningLoopTest : public testsupport::CommandFixture {};

TEST_F(ReasoningLoopTest, OutcomesAndTraceRows) {
    // The iteration limit is held between 1 and 5: a request for 0 runs once, and a request for 9
    // stops after five although a sixth, good answer is waiting. A write query is terminal on the
    // first round, while unknown tables, missing blocks and generator errors use up rounds.
    // Verdicts PASS, ok and Approve all count as approval. In the last case the first block is
    // good but the second names an unknown table, and that fails the whole answer.
    const std::vector<LoopCase> cases = {
        {"zero iterations run one", 0, false, {answer(kUnknown), answer(kGood)}, {}, "exhausted", 1,
         {"validator_failed"}, "unknown_table_reference", std::nullopt},
        {"nine iterations run five", 9, false,
         {answer(kUnknown), answer(kUnknown), answer(kUnknown), answer(kUnknown), answer(kUnknown), answer(kGood)},
         {}, "exhausted", 5,
         {"validator_failed", "validator_failed", "validator_failed", "validator_failed", "validator_failed"},
         "unknown_table_reference", std::nullopt},
        {"no block then success", 3, false, {answer("I think you want regions."), answer(kGood)}, {}, "success", 2,
         {"validator_failed", "success"}, std::nullopt, std::nullopt},
        {"a write ends at once", 3, false, {answer("```sql\nDELETE FROM sales\n```"), answer(kGood)}, {}, "terminal",
         1, {"validator_failed"}, "unsafe_write_query",
         "Only read-only analytics queries are allowed in this workflow."},
        {"generator fails every time", 3, false, {gen_error("down 1"), gen_error("down 2"), gen_error("down 3")}, {},
         "exhausted", 3, {"generate_error", "generate_error", "generate_error"}, "unclassified", "down 3"},
        {"critic revise then pass", 3, true, {answer(kGood), answer(kGood)}, {verdict("revise", {"a", "b"}), verdict("PASS")},
         "success", 2, {"critic_rejected", "success"}, std::nullopt, std::nullopt},
        {"critic ok", 3, true, {answer(kGood)}, {verdict("ok")}, "success", 1, {"success"}, std::nullopt,
         std::nullopt},
        {"critic Approve", 3, true, {answer(kGood)}, {verdict("Approve")}, "success", 1, {"success"}, std::nullopt,
         std::nullopt},
        {"critic error lets the SQL through", 3, true, {answer(kGood)}, {critic_error("critic down")}, "success", 1,
         {"critic_error", "success"}, std::nullopt, std::nullopt},
        {"bad second block", 2, false,
         {answer(std::string(kGood) + "\n" + kUnknown), answer(std::string(kGood) + "\n" + kUnknown)}, {},
         "exhausted", 2, {"validator_failed", "validator_failed"}, "unclassified", std::nullopt},
    };
    open_kb();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both positions start again for each case, as every case brings its own script.
        std::size_t next_answer = 0, next_verdict = 0;
        std::vector<std::vector<ChatMessage>> repairs_seen;
        ReasoningGenerator gen = [&](const SharedSchema& schema, const std::vector<ChatMessage>& repairs) {
            EXPECT_EQ(schema->text, kSchema);
            repairs_seen.push_back(repairs);
            // Running past the script makes at() throw, so an unexpected extra call fails the test
            // instead of reading beyond the vector.
            return c.answers.at(next_answer++);
        };
        // Passed in even when the case has the critic switched off; the verdict list is then
        // empty, so a call would throw. When it is called, it must get the extracted SQL, not the
        // fenced answer.
        ReasoningCritic critic = [&](std::string_view q, std::string_view schema, std::string_view sql) {
            EXPECT_EQ(q, "which regions?");
            EXPECT_EQ(schema, kSchema);
            EXPECT_EQ(sql, "SELECT region FROM sales");
            return c.verdicts.at(next_verdict++);
        };
        // The case name makes the request id unique. The cases share one knowledge base, so with a
        // common id the lookup of the latest trace could not be tied to this case.
        ReasoningLoopInput in{"which regions?", share_schema(kSchema), "sig", std::string("req-") + c.name, c.max_iterations,
                              c.critic};
        auto r = run_reasoning_loop(*kb_, in, gen, critic);
        // Exhausted and terminal runs are still successful Results; their outcome is told by
        // status. A failed Result here ends the whole test, including the cases that follow.
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->iterations, c.iterations);
        EXPECT_EQ(r->last_repair_class, c.last_repair_class);
        if (c.last_error) {
            EXPECT_EQ(r->last_error, c.last_error);
        }
        EXPECT_EQ(r->trace_id.size(), 36u);
        if (c.status == "success") {
            EXPECT_EQ(r->final_sql, "SELECT region FROM sales");
            EXPECT_FALSE(r->last_error);
        } else {
            EXPECT_FALSE(r->final_sql);
        }
        // A terminal run has a response but no SQL, an exhausted run has neither, and a success
        // has both.
        EXPECT_EQ(r->final_response.has_value(), c.status != "exhausted");

        const Json by_trace = value("get_reasoning_trace", {{"traceId", r->trace_id}});
        const Json latest = value("get_latest_reasoning_trace", {{"requestId", in.request_id}});
        EXPECT_EQ(by_trace, latest);
        EXPECT_EQ(by_trace["trace"]["outcome"], c.status);
        EXPECT_EQ(by_trace["trace"]["iterations"], c.iterations);
        std::vector<std::string> phases;
        for (const auto& row : by_trace["iterations"]) phases.push_back(row["phase"]);
        // Compares the whole list, so a missing, extra or reordered trace row fails.
        EXPECT_EQ(phases, c.phases);
        if (c.status == "success") {
            EXPECT_EQ(by_trace["trace"]["final_sql"], "SELECT region FROM sales");
        } else {
            EXPECT_TRUE(by_trace["trace"]["final_sql"].is_null());
        }
    }
}

TEST_F(ReasoningLoopTest, RepairPromptsCarryTheFailureForward) {
    open_kb();
    std::vector<Result<std::string>> answers = {answer("no sql at all"), answer(kGood), answer(kGood)};
    std::vector<std::vector<ChatMessage>> seen;
    std::size_t i = 0;
    ReasoningGenerator gen = [&](const SharedSchema&, const std::vector<ChatMessage>& repairs) {
        seen.push_back(repairs);
        return answers.at(i++);
    };
    ReasoningCritic critic = [&](std::string_view, std::string_view, std::string_view) {
        // The generator has already advanced i when the critic runs. The first answer holds no SQL
        // and never gets here, the second arrives with i at 2 and is sent back, and the third
        // arrives with i at 3 and passes.
        return i == 2 ? verdict("revise", {"a", "b"}) : verdict("pass");
    };
    auto r = run_reasoning_loop(*kb_, {"q", share_schema(kSchema), "sig", "req-repair", 3, true}, gen, critic);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "success");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].empty());
    ASSERT_EQ(seen[1].size(), 1u);
    EXPECT_EQ(seen[1][0].role, "user");
    EXPECT_EQ(seen[1][0].content, format_validator_feedback(RepairClass::EmptySql,
                                                            std::string("Response contained no fenced sql block.")));
    // Repair messages pile up: the third call sees the validator's message from round one and,
    // after it, the critic's from round two.
    ASSERT_EQ(seen[2].size(), 2u);
    // The critic's reasons are joined with a semicolon and a space, so "a" and "b" become "a; b"
    // in the prompt, and the trace row below stores the same text.
    EXPECT_TRUE(seen[2][1].content.ends_with("\nValidator hint: a; b")) << seen[2][1].content;

    const Json t = value("get_reasoning_trace", {{"traceId", r->trace_id}});
    const Json& rows = t["iterations"];
    ASSERT_EQ(rows.size(), 3u);
    // An answer without a block is stored with empty SQL text, not null.
    EXPECT_EQ(rows[0]["sql"], "");
    EXPECT_EQ(rows[0]["validator_code"], "empty_sql");
    EXPECT_EQ(rows[0]["repair_class"], "empty_sql");
    EXPECT_EQ(rows[1]["critic_reasons"], "a; b");
    EXPECT_EQ(rows[1]["critic_verdict"], "revise");
    EXPECT_EQ(rows[2]["critic_verdict"], "pass");
}

TEST_F(ReasoningLoopTest, StartFailuresAndMissingTraces) {
    ReasoningGenerator gen = [](const SharedSchema&, const std::vector<ChatMessage>&) { return answer(kGood); };
    // These two calls have to come before open_kb, since they check the answer given while there
    // is no knowledge base.
    EXPECT_EQ(error("get_reasoning_trace", {{"traceId", "x"}}), "Knowledge base not initialized");
    EXPECT_EQ(error("get_latest_reasoning_trace", {{"requestId", "x"}}), "Knowledge base not initialized");
    open_kb();
    // One byte over the limit of 262144. The critic can be an empty function because the last
    // input value switches it off.
    auto big = run_reasoning_loop(*kb_, {std::string(262145, 'q'), share_schema(kSchema), "sig", "r", 3, false}, gen, {});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(),
              "KB metadata contract violation: 'reasoning_trace.question' payload is 262145 bytes (limit 262144 bytes)");
    // A refused start leaves no trace row behind.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM reasoning_trace"), 0);
    // With the knowledge base open, an unknown id is an ordinary null answer, not an error.
    EXPECT_TRUE(value("get_reasoning_trace", {{"traceId", "nope"}}).is_null());
    EXPECT_TRUE(value("get_latest_reasoning_trace", {{"requestId", "nope"}}).is_null());
}

}  // namespace
}  // namespace korvu
