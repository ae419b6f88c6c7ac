// Recording the phases of a reasoning loop, finishing it and reading it back.
#include <gtest/gtest.h>

#include <string>

#include "app/memory/agents/reasoning.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using testing::kLimit;


// Each test starts with one unfinished trace, "t1". It has to exist first: recording an iteration
// for an unknown trace fails on the foreign key, and finishing an unknown trace succeeds without
// creating it.
class ReasoningTrace : public testing::KbFixture {
protected:
    void SetUp() override {
        testing::KbTest::SetUp();
        // The loop creates its trace row itself.
        exec("INSERT INTO reasoning_trace (trace_id, request_id, question, schema_signature, outcome) "
             "VALUES ('t1', 'r1', 'How many orders?', 'sig', 'in_progress')");
    }
    // The counter stored on the trace, which is separate from the number of iteration rows. Tests
    // compare both, because a refused or failed write must leave each of them unchanged.
    std::int64_t iterations() { return count("SELECT iterations FROM reasoning_trace WHERE trace_id = 't1'"); }
    std::int64_t rows() { return count("SELECT COUNT(*) FROM reasoning_trace_iteration"); }
};

TEST_F(ReasoningTrace, RecordsRoundTripAndTheCountOnlyGrows) {
    // All seven fields get different values, so the comparisons below would catch two columns
    // being swapped on the way in or out.
    ReasoningIterationInput full{"SELECT 1", "ok", "hint", "accept", "[\"fine\"]", "syntax", "fix it"};
    ASSERT_TRUE(record_reasoning_iteration(*kb, "i1", "t1", "generate", 1, full));
    ASSERT_TRUE(record_reasoning_iteration(*kb, "i3", "t1", "critic", 3, {}));
    // Only two rows exist, yet the counter is 3: it follows the highest iteration number seen, not
    // the number of rows.
    EXPECT_EQ(iterations(), 3);
    ASSERT_TRUE(record_reasoning_iteration(*kb, "i2", "t1", "validate", 2, {}));
    EXPECT_EQ(iterations(), 3);  // recorded out of order: never lowered

    auto trace = get_reasoning_trace(*kb, "t1");
    ASSERT_TRUE(trace) << trace.error().message();
    ASSERT_TRUE(trace->has_value());
    // The bindings refer into the loaded trace and do not copy it, so trace has to stay alive
    // while they are used.
    const auto& [row, its] = **trace;
    EXPECT_EQ(row.request_id, "r1");
    EXPECT_EQ(row.question, "How many orders?");
    EXPECT_EQ(row.outcome, "in_progress");
    EXPECT_EQ(row.iterations, 3);
    EXPECT_EQ(row.final_sql, std::nullopt);
    ASSERT_EQ(its.size(), 3u);
    // Listed by iteration number although they were recorded as 1, 3, 2.
    EXPECT_EQ(its[0].iteration_id, "i1");
    EXPECT_EQ(its[1].iteration_id, "i2");
    EXPECT_EQ(its[2].iteration_id, "i3");
    EXPECT_EQ(its[0].phase, "generate");
    EXPECT_EQ(its[0].sql, full.sql);
    EXPECT_EQ(its[0].validator_code, full.validator_code);
    EXPECT_EQ(its[0].validator_hint, full.validator_hint);
    EXPECT_EQ(its[0].critic_verdict, full.critic_verdict);
    EXPECT_EQ(its[0].critic_reasons, full.critic_reasons);
    EXPECT_EQ(its[0].repair_class, full.repair_class);
    EXPECT_EQ(its[0].repair_prompt, full.repair_prompt);
    // Fields that were not given are read back as absent, not as empty strings.
    EXPECT_EQ(its[1].sql, std::nullopt);
    EXPECT_EQ(its[1].repair_prompt, std::nullopt);
}

TEST_F(ReasoningTrace, RepeatedIterationNumbersAreKeptInCreationOrder) {
    // Both records carry iteration number 1 and "late" is written first, so listing in insertion
    // order would give the wrong result.
    ASSERT_TRUE(record_reasoning_iteration(*kb, "late", "t1", "validate", 1, {}));
    ASSERT_TRUE(record_reasoning_iteration(*kb, "early", "t1", "generate", 1, {}));
    // Fixed times four seconds apart make creation time decide the order, however quickly the two
    // inserts ran.
    exec("UPDATE reasoning_trace_iteration SET created_at = '2024-01-01 00:00:05' WHERE iteration_id = 'late';"
         "UPDATE reasoning_trace_iteration SET created_at = '2024-01-01 00:00:01' WHERE iteration_id = 'early'");
    auto trace = get_reasoning_trace(*kb, "t1");
    ASSERT_TRUE(trace && *trace);
    const auto& its = (*trace)->second;
    ASSERT_EQ(its.size(), 2u);
    EXPECT_EQ(its[0].iteration_id, "early");
    EXPECT_EQ(its[1].iteration_id, "late");
}

TEST_F(ReasoningTrace, PayloadGuardOnSqlAndHint) {
    // Fills only the SQL field, so a refusal can only concern that field. The hint builder below
    // does the same for the hint, which shows that the hint is checked even when there is no SQL.
    auto with_sql = [](std::size_t n) {
        ReasoningIterationInput in;
        in.sql = std::string(n, 'x');
        return in;
    };
    auto with_hint = [](std::size_t n) {
        ReasoningIterationInput in;
        in.validator_hint = std::string(n, 'h');
        return in;
    };
    struct Case {
        const char* name;
        ReasoningIterationInput input;
        const char* refused_label;  // nullptr: accepted
    };
    const Case cases[] = {
        {"sql at the limit", with_sql(kLimit), nullptr},
        {"sql one byte over", with_sql(kLimit + 1), "reasoning_iteration.sql"},
        {"hint over, no sql", with_hint(kLimit + 1), "reasoning_iteration.validator_hint"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t rows_before = rows();
        const std::int64_t iterations_before = iterations();
        // Gives each case its own id and a rising iteration number: 11, 12, 13. The accepted first
        // case moves the counter to 11, so a refused case that still touched the trace would show
        // up as 12 or 13.
        ++n;
        auto r = record_reasoning_iteration(*kb, "i" + std::to_string(n), "t1", "generate", 10 + n, c.input);
        if (!c.refused_label) {
            EXPECT_TRUE(r) << r.error().message();
            continue;
        }
        ASSERT_FALSE(r);
        // The whole message is compared, so the label, the measured size and the inclusive limit
        // are all part of what callers can rely on.
        EXPECT_EQ(r.error().message(), std::string("KB metadata contract violation: '") + c.refused_label +
                                           "' payload is 262145 bytes (limit 262144 bytes)");
        EXPECT_EQ(rows(), rows_before);
        EXPECT_EQ(iterations(), iterations_before);
    }
}

TEST_F(ReasoningTrace, AFailedInsertLeavesTheTraceAlone) {
    ASSERT_TRUE(record_reasoning_iteration(*kb, "i1", "t1", "generate", 1, {}));
    // The id "i1" is already taken, so the insert fails. The number 7 would have raised the
    // counter, and its staying at 1 shows that the trace update does not outlive a failed insert.
    auto repeated = record_reasoning_iteration(*kb, "i1", "t1", "generate", 7, {});
    EXPECT_FALSE(repeated);
    EXPECT_EQ(iterations(), 1);
    auto orphan = record_reasoning_iteration(*kb, "i2", "no-such-trace", "generate", 1, {});
    ASSERT_FALSE(orphan);
    EXPECT_NE(orphan.error().message().find("FOREIGN KEY"), std::string::npos) << orphan.error().message();
    EXPECT_EQ(rows(), 1);
}

TEST_F(ReasoningTrace, FinishingSetsOutcomeAndGuardsTheFinalSql) {
    ASSERT_TRUE(finish_reasoning_trace(*kb, "t1", "success", std::string("SELECT COUNT(*) FROM orders")));
    // Joins both columns into one value. In SQL a NULL on either side makes the whole result NULL,
    // so a missing final SQL would fail here too.
    EXPECT_EQ(text("SELECT outcome || '|' || final_sql FROM reasoning_trace WHERE trace_id = 't1'"),
              "success|SELECT COUNT(*) FROM orders");

    // Model output is guarded like every other long text; a refusal changes nothing.
    auto big = finish_reasoning_trace(*kb, "t1", "failed", std::string(kLimit + 1, 's'));
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message().find("'reasoning_trace.final_sql'"), std::string::npos);
    // The refused call asked for "failed", and the outcome is still "success", so the outcome is
    // not written ahead of the size check.
    EXPECT_EQ(text("SELECT outcome FROM reasoning_trace WHERE trace_id = 't1'"), "success");

    // A finished trace can be finished again, and giving no SQL clears the stored one instead of
    // keeping it. The text helper shows the NULL as "<null>".
    ASSERT_TRUE(finish_reasoning_trace(*kb, "t1", "gave_up", std::nullopt));
    EXPECT_EQ(text("SELECT final_sql FROM reasoning_trace WHERE trace_id = 't1'"), "<null>");
    // An unknown trace id is not an error when finishing; callers cannot use this result to learn
    // whether the trace exists.
    EXPECT_TRUE(finish_reasoning_trace(*kb, "no-such-trace", "success", std::nullopt));
}

TEST_F(ReasoningTrace, ReadingMissingOrEmptyTraces) {
    // A missing trace is a successful read with no value, while the seeded trace below has a value
    // with an empty list of iterations. Callers have to keep the two apart.
    auto missing = get_reasoning_trace(*kb, "no-such-trace");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    auto empty = get_reasoning_trace(*kb, "t1");
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->first.trace_id, "t1");
    EXPECT_TRUE((*empty)->second.empty());
}

}  // namespace
}  // namespace korvu
