// Workspace LLM settings, agent policies, the usage log summary and the
// decomposition-plan cache.
#include <fmt/format.h>

#include "app/memory/llm/settings.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Runs the settings, policy, usage and plan-cache functions against the fixture's store. Usage
// rows are written through record_llm_usage and then moved back in time with SQL, because the
// function takes no timestamp; the summaries are read afterwards, and their windows depend on
// those moved times.
class LlmStore : public testing::KbTest {
protected:
    // A usage row `hours_ago` hours before the database's clock.
    void usage(const std::string& provider, const std::string& model, std::int64_t prompt, double cost, bool ok,
               std::int64_t latency, int hours_ago) {
        // Completion tokens are half the prompt tokens in integer division, so 100 gives 50. A
        // failed assertion leaves only this helper, and the test that called it goes on.
        ASSERT_TRUE(record_llm_usage(*kb, provider, model, "op", prompt, prompt / 2, cost, ok, latency));
        // The row to move is found by the highest id, so this has to follow directly after the
        // insert. For hours_ago 25 the modifier reads '-25 hours'.
        exec(fmt::format("UPDATE llm_usage_logs SET created_at = datetime('now', '-{} hours') "
                         "WHERE id = (SELECT MAX(id) FROM llm_usage_logs)",
                         hours_ago));
    }
    TokenUsageStats summary(const std::string& period) {
        auto s = llm_usage_summary(*kb, period);
        // EXPECT is needed here because the ASSERT macros return without a value and do not
        // compile in a function that returns one. On an error the caller gets blank stats.
        EXPECT_TRUE(s) << s.error().message();
        return s ? *s : TokenUsageStats{};
    }
};

TEST_F(LlmStore, WorkspaceSettingsDefaultsUpsertAndMissingRow) {
    // The test inserts no settings first: ws_default can already be read, with these defaults.
    auto defaults = get_workspace_llm_settings(*kb, "ws_default");
    ASSERT_TRUE(defaults) << defaults.error().message();
    EXPECT_EQ(defaults->adapter_id, "inherit");
    EXPECT_EQ(defaults->accuracy_mode, "balanced");
    EXPECT_EQ(defaults->offline, 0);

    auto saved = upsert_workspace_llm_settings(*kb, "ws_default", "ollama", "strict", true);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->adapter_id, "ollama");
    // The flag goes in as a bool and is read back as the integer 1.
    EXPECT_EQ(saved->offline, 1);

    // One byte over the limit is refused with an error that names table and column. The read after
    // it shows that the earlier adapter was not overwritten.
    auto big = upsert_workspace_llm_settings(*kb, "ws_default", std::string(testing::kLimit + 1, 'a'), "m", false);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message().find("'workspace_llm_settings.adapter_id'"), std::string::npos);
    EXPECT_EQ(get_workspace_llm_settings(*kb, "ws_default")->adapter_id, "ollama");

    // An unknown workspace is an error here, not an empty success as with the plan cache below.
    auto missing = get_workspace_llm_settings(*kb, "ws_none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no rows returned by a query that expected to return at least one row");
    // Saving settings does not create the workspace: the foreign key refuses the row.
    auto orphan = upsert_workspace_llm_settings(*kb, "ws_none", "a", "m", false);
    ASSERT_FALSE(orphan);
    EXPECT_NE(orphan.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);
}

TEST_F(LlmStore, PolicyUpsertKeepsCreationAndStoresTextAsGiven) {
    // The policy text is deliberately broken JSON, to show that it is stored without being parsed.
    auto first = upsert_agent_policy(*kb, "p1", "Strict", "{not json");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->policy_json, "{not json");
    // Both times are moved far back so the second upsert can be judged: created_at must stay at
    // 2000 and updated_at must move. Without this, two upserts within one second could carry equal
    // times and the strict comparison would fail.
    exec("UPDATE agent_policies SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
    auto second = upsert_agent_policy(*kb, "p1", "Loose", "{}");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "Loose");
    EXPECT_EQ(second->created_at, "2000-01-01 00:00:00");
    EXPECT_GT(second->updated_at, "2000-01-01 00:00:00");

    // Name and policy text are both too long, and the error has to name the name column, which
    // fixes which of the two is reported first.
    auto big = upsert_agent_policy(*kb, "p1", std::string(testing::kLimit + 1, 'n'), std::string(testing::kLimit + 1, 'j'));
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message().find("'agent_policies.name'"), std::string::npos);
}

TEST_F(LlmStore, SummaryWindowsAndTotals) {
    // With no usage rows the sums and the average have to be plain zeros and the model list empty,
    // not an error.
    auto empty = summary("today");
    EXPECT_EQ(empty.period, "today");
    EXPECT_EQ(empty.total_calls, 0);
    EXPECT_EQ(empty.estimated_cost_usd, 0.0);
    EXPECT_EQ(empty.avg_latency_ms, 0.0);
    EXPECT_TRUE(empty.by_model.empty());

    usage("openai", "gpt", 100, 0.5, true, 100, 1);
    usage("openai", "gpt", 10, 0.25, false, 200, 25);       // yesterday: week and month only
    usage("anthropic", "claude", 40, 0.75, true, 50, 1);
    usage("local", "llama", 10, 0.75, true, 10, 24 * 10);    // month only
    // One cache row with four hits; the summary of each period below has to report these four.
    exec("INSERT INTO llm_decomposition_cache (goal_hash, schema_signature, plan_json, hit_count) VALUES ('g', 's', '{}', 4)");

    struct Case {
        const char* period;
        const char* label;
        std::int64_t calls;
    };
    // A word other than today, week or month falls back to week, and the match is exact, so
    // "TODAY" and "" do too. The summary carries the label of the window it used, not the word it
    // was given.
    for (const auto& c : {Case{"today", "today", 2}, Case{"week", "week", 3}, Case{"year", "week", 3},
                          Case{"", "week", 3}, Case{"TODAY", "week", 3}, Case{"month", "month", 4}}) {
        auto s = summary(c.period);
        EXPECT_EQ(s.period, c.label) << c.period;
        EXPECT_EQ(s.total_calls, c.calls) << c.period;
        EXPECT_EQ(s.successful_calls + s.failed_calls, s.total_calls) << c.period;
        EXPECT_EQ(s.decomposition_cache_hits_total, 4) << c.period;
    }

    auto week = summary("week");
    // The week holds three calls, and the failed one counts in full: prompt tokens 100 + 10 + 40 =
    // 150, completion tokens 50 + 5 + 20 = 75, cost 0.5 + 0.25 + 0.75 = 1.5, latency (100 + 200 +
    // 50) / 3.
    EXPECT_EQ(week.failed_calls, 1);
    EXPECT_EQ(week.prompt_tokens, 150);
    EXPECT_EQ(week.completion_tokens, 75);
    EXPECT_DOUBLE_EQ(week.estimated_cost_usd, 1.5);
    EXPECT_DOUBLE_EQ(week.avg_latency_ms, 350.0 / 3.0);
    // Equal cost: more calls first.
    ASSERT_EQ(week.by_model.size(), 2u);
    // Both models cost 0.75 (0.5 + 0.25 against 0.75). These amounts are exact in binary, so the
    // tie is real and the two calls against one decide the order. The latency of the first is (100
    // + 200) / 2 = 150.
    EXPECT_EQ(week.by_model[0].provider, "openai");
    EXPECT_EQ(week.by_model[0].calls, 2);
    EXPECT_DOUBLE_EQ(week.by_model[0].avg_latency_ms, 150.0);
    EXPECT_EQ(week.by_model[1].model, "claude");
}

TEST_F(LlmStore, PlanCacheCountsHitsAndKeepsThemOnReplace) {
    // A miss is a success with an empty value, so the result and its content are checked one after
    // the other.
    auto miss = get_cached_decomposition_plan(*kb, "g", "s");
    ASSERT_TRUE(miss);
    EXPECT_FALSE(*miss);

    ASSERT_TRUE(put_cached_decomposition_plan(*kb, "g", "s", "plan1"));
    ASSERT_TRUE(put_cached_decomposition_plan(*kb, "g", "s2", "other"));
    // Each read that finds the plan adds one hit, so three reads leave 3. The entry for s2 has the
    // same goal but stays at 0, since goal and signature together form the key.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*get_cached_decomposition_plan(*kb, "g", "s"), std::optional<std::string>("plan1"));
    EXPECT_FALSE(*get_cached_decomposition_plan(*kb, "g", "nope"));
    EXPECT_EQ(count("SELECT hit_count FROM llm_decomposition_cache WHERE schema_signature = 's'"), 3);
    EXPECT_EQ(count("SELECT hit_count FROM llm_decomposition_cache WHERE schema_signature = 's2'"), 0);

    ASSERT_TRUE(put_cached_decomposition_plan(*kb, "g", "s", "plan2"));
    // The plan is read with SQL on purpose: the cache's own getter would raise the hit count that
    // the next check expects unchanged.
    EXPECT_EQ(text("SELECT plan_json FROM llm_decomposition_cache WHERE schema_signature = 's'"), "plan2");
    EXPECT_EQ(count("SELECT hit_count FROM llm_decomposition_cache WHERE schema_signature = 's'"), 3);

    // The cache has no payload limit: a plan past the limit of the other stores is kept whole.
    ASSERT_TRUE(put_cached_decomposition_plan(*kb, "g", "s", testing::bytes(testing::kLimit + 1)));
    EXPECT_EQ(count("SELECT length(plan_json) FROM llm_decomposition_cache WHERE schema_signature = 's'"),
              static_cast<std::int64_t>(testing::kLimit + 1));
    EXPECT_EQ(count("SELECT hit_count FROM llm_decomposition_cache WHERE schema_signature = 's'"), 3);
}

}  // namespace
}  // namespace korvu
