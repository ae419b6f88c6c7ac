// The guarded central call against the fake provider and a real knowledge
// base: budget guard, model fallback, prompt cache, joined calls, usage rows.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/llm/cache_keys.hpp"
#include "app/llm/call.hpp"
#include "app/llm/inflight.hpp"
#include "app/llm/provider.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/state/llm_state.hpp"
#include "common/stop_signal.hpp"
#include "tests/fakes/llm_provider_fake.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu::llm {
namespace {

using fakes::LlmProviderFake;
using fakes::LlmReply;

// Drives call_llm against a local fake provider and checks three things: the result, the requests
// the fake received and the rows left in the knowledge base. The session counter and the table of
// calls in flight live in state_, which the runs of one test share, so order matters: earlier
// calls use up caps and fill the cache. Budget tests use ollama, which the prompt cache does not
// serve, so that repeated questions still reach the guard. The InFlight test works on the slots
// directly, without a provider.
class CallTest : public testing::KbTest {
protected:
    // fake_ is declared before endpoints_ and so is built first; swapping the two members would
    // read the address of a fake that does not exist yet.
    CallTest() : endpoints_(fake_.base_url()) {}

    LlmConfig config(std::string provider = "openai", std::string model = "gpt-4o") {
        LlmConfig c;
        c.provider = std::move(provider);
        c.model = std::move(model);
        c.api_key = "sk-call-test";
        c.base_url = fake_.base_url();
        return c;
    }
    // The fixed system text has 14 characters and counts as 4 tokens, a number the budget and cost
    // checks below build on.
    LlmCall call_of(LlmConfig c, std::string question, std::string op = "generate_sql") {
        return LlmCall{std::move(c), "You write SQL.", {{"user", std::move(question)}}, std::move(op)};
    }
    // Passing false hands call_llm a null knowledge base, which leaves it without prompt cache,
    // usage rows and daily budget.
    Result<std::string> run(const LlmCall& c, bool with_kb = true) { return call_llm(*state_, c, with_kb ? kb.get() : nullptr); }
    std::uint32_t session_calls() { return state_->session_calls->snapshot(); }
    // The operation is matched in full, so rows with a suffix such as `:prompt_cache_hit` are
    // counted separately from plain ones.
    std::int64_t usage_rows(const std::string& op) {
        return count("SELECT COUNT(*) FROM llm_usage_logs WHERE operation = '" + op + "'");
    }

    LlmProviderFake fake_;
    fakes::ScopedLlmEndpoints endpoints_;
    // GoogleTest builds a new fixture for each test, so the session count starts at zero every
    // time.
    std::shared_ptr<LlmState> state_ = LlmState::with_config(LlmConfig{});
};

// The cap is kept between 512 and 128000 and is inclusive: 0 acts as 512 and 200000 as 128000, and
// a prompt of exactly the cap passes while one token more is refused.
TEST_F(CallTest, PerQueryCapIsClampedAndExact) {
    struct Case {
        std::uint32_t configured;
        std::size_t prompt_tokens;
        bool admitted;
        std::uint32_t effective;
    };
    // The system text "You write SQL." is 4 tokens; the question makes up the rest.
    const Case cases[] = {{1000, 1000, true, 1000}, {1000, 1001, false, 1000}, {0, 512, true, 512},
                          {0, 513, false, 512},     {200000, 128001, false, 128000}};
    for (const auto& c : cases) {
        auto cfg = config("ollama", "llama3");
        cfg.per_query_max_tokens = c.configured;
        // Four characters make one token: for 1000 tokens the question is (1000 - 4) * 4 = 3984
        // characters, and the system text adds the other 4 tokens.
        auto call = call_of(cfg, std::string((c.prompt_tokens - 4) * 4, 'x'), "narrative");
        auto before = session_calls();
        auto r = run(call);
        if (c.admitted) {
            EXPECT_TRUE(r) << c.configured << "/" << c.prompt_tokens;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(),
                      fmt::format("LLM budget limit exceeded: prompt estimated at {} tokens, above per-query cap of {}",
                                  c.prompt_tokens, c.effective));
            // A refused prompt must not use up a session call.
            EXPECT_EQ(session_calls(), before);
        }
    }
    EXPECT_EQ(usage_rows("narrative"), 2);  // refusals leave no row
}

TEST_F(CallTest, SessionAndDailyHardLimits) {
    auto cfg = config("ollama", "llama3");
    cfg.per_session_max_calls = 0;  // acts as 1
    cfg.enforce_budget_hard_limit = true;
    ASSERT_TRUE(run(call_of(cfg, "q")));
    auto refused = run(call_of(cfg, "q"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "LLM hard limit reached: session call cap 1 exceeded");
    // The refusal itself is not counted, so the counter stays at the one admitted call.
    EXPECT_EQ(session_calls(), 1u);
    cfg.enforce_budget_hard_limit = false;  // over the cap, only a warning
    EXPECT_TRUE(run(call_of(cfg, "q")));
    EXPECT_EQ(session_calls(), 2u);

    // Spend of the last 24 hours against a budget of 0.5, which acts as 1.0;
    // an equal projection passes, a greater one is refused.
    cfg.per_session_max_calls = 100;
    // With the session cap raised out of reach, a refusal from here on can only come from the
    // daily budget.
    cfg.enforce_budget_hard_limit = true;
    cfg.daily_budget_usd = 0.5;
    exec("INSERT INTO llm_usage_logs (provider, model, operation, total_cost_usd) VALUES ('x', 'y', 'old', 1.0)");
    EXPECT_TRUE(run(call_of(cfg, "q")));
    exec("INSERT INTO llm_usage_logs (provider, model, operation, total_cost_usd, created_at) "
         "VALUES ('x', 'y', 'old', 0.5, datetime('now', '-2 day'))");
    EXPECT_TRUE(run(call_of(cfg, "q")));  // older than a day: not counted
    exec("INSERT INTO llm_usage_logs (provider, model, operation, total_cost_usd) VALUES ('x', 'y', 'old', 0.5)");
    // The two recent rows make 1.0 + 0.5 = 1.5; the local model adds no cost, so the projection in
    // the message is exactly that sum.
    auto over = run(call_of(cfg, "q"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "LLM hard limit reached: projected daily spend $1.5000 exceeds budget $1.0000");
    // Without a knowledge base there is no daily check.
    EXPECT_TRUE(run(call_of(cfg, "q"), false));
}

TEST_F(CallTest, WarningsFromTheAlertThresholdOn) {
    auto cfg = config("ollama", "llama3");
    cfg.per_session_max_calls = 5;
    cfg.budget_alert_threshold = 0.8;
    cfg.daily_budget_usd = 1.0;
    std::vector<std::string> lines;
    for (int i = 1; i <= 6; ++i) {
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(run(call_of(cfg, "q")));
        lines.push_back(::testing::internal::GetCapturedStderr());
    }
    // The list counts from zero, so this is the third call: 3 of 5 is 0.6, below the threshold of
    // 0.8. The fourth reaches 0.8 exactly and already warns.
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "[korvudb][llm-budget] session usage warning: 4 / 5 calls\n");
    EXPECT_EQ(lines[5], "[korvudb][llm-budget] session usage warning: 6 / 5 calls\n");  // over the cap, soft limit
    exec("INSERT INTO llm_usage_logs (provider, model, operation, total_cost_usd) VALUES ('x', 'y', 'old', 0.85)");
    // The seventh call is now 7 of 100, far below the threshold, so the captured text holds the
    // daily warning alone.
    cfg.per_session_max_calls = 100;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run(call_of(cfg, "q")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[korvudb][llm-budget] daily spend warning: $0.8500 / $1.0000\n");
}

TEST_F(CallTest, CandidatesFallBackAndAreAccounted) {
    fake_.on({.model = "gpt-4o-mini"}, LlmReply::text_error(500, "mini down"));
    fake_.on({.model = "gpt-4o"}, LlmReply::text_error(503, "4o down"));
    fake_.on({.model = "gpt-3.5-turbo"}, LlmReply::answer("SELECT 35"));
    LlmConfig routed = config();
    routed.enable_model_routing = true;
    auto call = call_of(routed, "revenue by month", "narrative");  // tier 0: gpt-4o-mini, gpt-4o, gpt-3.5-turbo
    auto r = run(call);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "SELECT 35");
    const std::uint32_t estimate = 4 + 4;  // system and question, 4 tokens each
    // The whole chain of attempts leaves one row, which adds up the prompt estimate of each model
    // tried: 3 * 8 = 24 tokens.
    EXPECT_EQ(count("SELECT prompt_tokens FROM llm_usage_logs WHERE operation = 'narrative'"), 3 * estimate);
    EXPECT_EQ(text("SELECT model FROM llm_usage_logs WHERE operation = 'narrative'"), "gpt-3.5-turbo");
    // Failed attempts are charged for their prompt, but completion tokens are charged only for the
    // answer: 8 / 1000 * 0.0105 = 0.000084, plus 3 tokens at 0.0015 per thousand = 0.0000045,
    // gives 0.0000885.
    const double expected_cost = estimate / 1000.0 * (0.005 + 0.005 + 0.0005) + 3 / 1000.0 * 0.0015;
    auto conn = kb->connection();
    ASSERT_TRUE(conn);
    auto cost = (*conn)->query_one<double>("SELECT total_cost_usd FROM llm_usage_logs WHERE operation = 'narrative'");
    ASSERT_TRUE(cost);
    EXPECT_NEAR(*cost, expected_cost, 1e-12);

    // All candidates failing: the last error, a failed row without completion tokens.
    fake_.on({.model = "gpt-4.1"}, LlmReply::echo_key(401));
    // The failing replies set above for gpt-4o and gpt-4o-mini still apply, so the call works its
    // way down to gpt-4.1.
    auto heavy = call_of(routed, "q", "narrative_heavy");
    heavy.attempt = 1;  // tier 1: gpt-4o, gpt-4o-mini, gpt-4.1
    auto failed = run(heavy);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message().rfind("OpenAI API Error: ", 0), 0u);
    // The key from config() must not appear in the error handed to the caller.
    EXPECT_EQ(failed.error().message().find("sk-call-test"), std::string::npos);
    EXPECT_EQ(count("SELECT success FROM llm_usage_logs WHERE operation = 'narrative_heavy'"), 0);
    EXPECT_EQ(count("SELECT completion_tokens FROM llm_usage_logs WHERE operation = 'narrative_heavy'"), 0);
    // A failed row names the last model tried, as a successful one names the model that answered.
    EXPECT_EQ(text("SELECT model FROM llm_usage_logs WHERE operation = 'narrative_heavy'"), "gpt-4.1");
}

TEST_F(CallTest, WithoutRoutingEveryCallGoesToTheChosenModel) {
    // A long prompt and a retry would move a routed call to a bigger tier.
    fake_.on({.model = "gpt-4o-mini"}, LlmReply::text_error(500, "mini down"));
    LlmConfig chosen = config();
    chosen.model = "gpt-4o-mini";
    // 12000 characters are 3000 tokens, on top of the 4 of the system text.
    auto call = call_of(chosen, std::string(12000, 'x'), "narrative");
    call.attempt = 1;
    auto r = run(call);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "OpenAI API Error: mini down");
    // One request also means there is no fallback: the 500 ends the call. The assertion has to
    // stop the test here because front() on an empty list is undefined.
    ASSERT_EQ(fake_.chat_count(), 1);
    EXPECT_EQ(fake_.requests().front().model, "gpt-4o-mini");
}

TEST_F(CallTest, EmptyCandidateListStillWritesARow) {
    auto cfg = config("ollama", "");
    cfg.base_url = "http://127.0.0.1:" + std::to_string(fakes::free_port());
    auto r = run(call_of(cfg, "q", "narrative"));
    ASSERT_FALSE(r);  // one empty candidate: the closed port answers
    // A call that was admitted and then failed is recorded, unlike a budget refusal, which leaves
    // no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_usage_logs WHERE operation = 'narrative' AND success = 0"), 1);
}

TEST_F(CallTest, PromptCacheServesFreshRowsOnly) {
    LlmConfig routed = config();
    routed.enable_model_routing = true;  // the router's first pick, gpt-4o-mini, is the model cached
    auto call = call_of(routed, "top customers");
    auto first = run(call);
    ASSERT_TRUE(first);
    EXPECT_EQ(fake_.chat_count(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_prompt_cache WHERE model = 'gpt-4o-mini' AND ttl_seconds = 300"), 1);
    const auto calls = session_calls();

    // A hit costs nothing: no request, no session call, even above the caps.
    auto strict = call;
    // A session cap of 0 acts as 1, and the first run has already used that call. The guard would
    // therefore refuse this one if it ran before the cache lookup.
    strict.config.per_query_max_tokens = 0;
    strict.config.per_session_max_calls = 0;
    strict.config.enforce_budget_hard_limit = true;
    auto hit = run(strict);
    ASSERT_TRUE(hit) << hit.error().message();
    EXPECT_EQ(*hit, *first);
    EXPECT_EQ(fake_.chat_count(), 1);
    EXPECT_EQ(session_calls(), calls);
    EXPECT_EQ(usage_rows("generate_sql:prompt_cache_hit"), 1);
    // The hit is logged with no prompt tokens and no cost, but the size of the served answer is
    // still recorded.
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_usage_logs WHERE operation = 'generate_sql:prompt_cache_hit' "
                    "AND prompt_tokens = 0 AND total_cost_usd = 0 AND completion_tokens = 2 AND model = 'gpt-4o-mini'"),
              1);
    EXPECT_EQ(count("SELECT hit_count FROM llm_prompt_cache"), 1);

    // 301 seconds old with a 300-second life: a miss, then renewed in place.
    exec("UPDATE llm_prompt_cache SET created_at = datetime('now', '-301 seconds')");
    // A different answer makes it visible whether the next run asked the model or served the
    // expired row.
    fake_.set_default_answer("SELECT 2");
    auto renewed = run(call);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(*renewed, "SELECT 2");
    EXPECT_EQ(fake_.chat_count(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_prompt_cache"), 1);
    EXPECT_EQ(count("SELECT hit_count FROM llm_prompt_cache"), 1);  // kept
    // This hit depends on the renewal having reset created_at; with the old time the row would
    // still count as expired.
    EXPECT_EQ(*run(call), "SELECT 2");
    EXPECT_EQ(fake_.chat_count(), 2);

    // Retries, JSON mode, local providers and a switched-off cache never read it.
    auto retry = call;
    retry.attempt = 1;
    auto json = call;
    json.json_mode = true;
    auto off = call;
    off.config.enable_prompt_cache = false;
    // Each variant sends its own request, although a fresh row for the plain question exists: 2 +
    // 3 = 5.
    for (const auto* c : {&retry, &json, &off}) ASSERT_TRUE(run(*c));
    EXPECT_EQ(fake_.chat_count(), 5);
    auto local = call_of(config("ollama", "llama3"), "top customers");
    ASSERT_TRUE(run(local));
    ASSERT_TRUE(run(local));
    EXPECT_EQ(fake_.chat_count("ollama"), 2);
}

TEST_F(CallTest, TtlIsClampedOnStore) {
    // Two different questions give two rows, so the MIN and MAX below read one clamped value each:
    // 0 is raised to 30 and 100000 lowered to 86400.
    auto low = call_of(config(), "a");
    low.config.prompt_cache_ttl_seconds = 0;
    auto high = call_of(config(), "b");
    high.config.prompt_cache_ttl_seconds = 100000;
    ASSERT_TRUE(run(low));
    ASSERT_TRUE(run(high));
    EXPECT_EQ(count("SELECT MIN(ttl_seconds) FROM llm_prompt_cache"), 30);
    EXPECT_EQ(count("SELECT MAX(ttl_seconds) FROM llm_prompt_cache"), 86400);
}

TEST_F(CallTest, SecondCandidateHitIsServedUnderItsModel) {
    auto call = call_of(config(), "q");
    // Arrange a fresh row for the configured model (the second candidate) only.
    ASSERT_TRUE(prompt_cache_store(
        *kb,
        PromptCacheKey{"openai", "gpt-4o", "generate_sql",
                       prompt_cache_key("openai", "gpt-4o", "generate_sql", call.system, call.messages, false)},
        "SELECT cached", 300));
    auto r = run(call);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "SELECT cached");
    EXPECT_EQ(text("SELECT model FROM llm_usage_logs WHERE operation = 'generate_sql:prompt_cache_hit'"), "gpt-4o");
}

TEST_F(CallTest, IdenticalCallsShareOneRequest) {
    // The delay holds the first request open for 300 ms; the second call starts about 30 ms in and
    // finds it still in flight.
    fake_.on({}, LlmReply::answer("SELECT joined").after(300));
    auto a = call_of(config(), "Revenue  BY month");
    auto b = call_of(config(), "revenue by month");  // differs only in case and spacing
    auto first = std::async(std::launch::async, [&] { return run(a); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto second = std::async(std::launch::async, [&] { return run(b); });
    auto ra = first.get(), rb = second.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(*ra, "SELECT joined");
    EXPECT_EQ(*rb, "SELECT joined");
    EXPECT_EQ(fake_.chat_count(), 1);
    // The joiner writes a row of its own under the suffixed operation, although only one request
    // was sent.
    EXPECT_EQ(usage_rows("generate_sql:inflight_coalesced"), 1);
    EXPECT_EQ(count("SELECT success FROM llm_usage_logs WHERE operation = 'generate_sql:inflight_coalesced'"), 1);
    EXPECT_EQ(session_calls(), 2u);  // a joiner is an admitted call
    // The slot must be gone once the call ends, or a later identical call would join a finished
    // one.
    EXPECT_TRUE(state_->in_flight->snapshot().empty());
}

TEST_F(CallTest, JoinersShareTheLeadersFailure) {
    fake_.on({}, LlmReply::text_error(500, "down").after(300));
    auto call = call_of(config(), "q", "decompose_analysis");
    auto first = std::async(std::launch::async, [&] { return run(call); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto second = std::async(std::launch::async, [&] { return run(call); });
    auto ra = first.get(), rb = second.get();
    ASSERT_FALSE(ra);
    ASSERT_FALSE(rb);
    EXPECT_EQ(ra.error().message(), rb.error().message());
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_usage_logs WHERE operation = 'decompose_analysis:inflight_coalesced' "
                    "AND success = 0 AND completion_tokens = 0"),
              1);
    // Failures are not stored, so the next identical call asks the model again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_prompt_cache"), 0);
}

TEST_F(CallTest, AStoppedCallLeavesJoinedCallsToAnswer) {
    struct Case {
        std::string what;
        bool stop_leader;  //!< else the joiner is the one stopped
    };
    for (const Case& c : {Case{"the leader is stopped", true}, Case{"a joiner is stopped", false}}) {
        SCOPED_TRACE(c.what);
        // Requests are cleared on each pass so that chat_count below covers this case only. The
        // case's name doubles as the question, which keeps the passes apart in the cache and in
        // the in-flight table.
        fake_.clear_requests();
        fake_.on({.contains = c.what}, LlmReply::answer("SELECT joined").after(600));
        StopSignal stop;
        auto stoppable = call_of(config(), c.what, "decompose_analysis");
        // The call holds only a pointer to this pass's signal; both results are collected before
        // the signal goes out of scope.
        stoppable.stop = &stop;
        const auto plain = call_of(config(), c.what, "decompose_analysis");
        const LlmCall& lead = c.stop_leader ? stoppable : plain;
        const LlmCall& join = c.stop_leader ? plain : stoppable;
        auto first = std::async(std::launch::async, [&] { return run(lead); });
        // The answer takes 600 ms, the second call joins at about 150 and the stop comes at about
        // 300, so both calls are waiting when it is raised. Shortening the delay below the two
        // pauses would let the answer win.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto second = std::async(std::launch::async, [&] { return run(join); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop.raise();
        auto stopped = (c.stop_leader ? first : second).get();
        auto answered = (c.stop_leader ? second : first).get();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().message(), kLlmCallStopped);
        // Not the stopped call's error: the joiner asks the model itself.
        ASSERT_TRUE(answered) << answered.error().message();
        EXPECT_EQ(*answered, "SELECT joined");
        // With the leader stopped, its request and the joiner's own make two. A stopped joiner
        // leaves the leader's single request running.
        EXPECT_EQ(fake_.chat_count(), c.stop_leader ? 2 : 1);
        EXPECT_TRUE(state_->in_flight->snapshot().empty());
    }
    // Only the answer that came to its end is cached.
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_prompt_cache"), 2);
}

TEST(InFlight, AnAbandonedLeaderWakesItsJoiners) {
    auto state = LlmState::with_config(LlmConfig{});
    // The slot is held outside the block so that it can still be read after the leader's handle is
    // destroyed.
    std::shared_ptr<InFlightSlot> joined;
    {
        auto lead = join_or_lead(*state, "k");
        ASSERT_TRUE(lead.lead);
        auto join = join_or_lead(*state, "k");
        ASSERT_TRUE(join.joined);
        joined = join.joined;
        // The leader's caller gives up: the handle goes without publishing.
    }
    // Everything runs on one thread, so wait() can return only because destroying the leader's
    // handle has already set the outcome; without that it would block for good.
    auto outcome = joined->wait();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "LLM call abandoned");
    EXPECT_TRUE(state->in_flight->snapshot().empty());
    EXPECT_TRUE(join_or_lead(*state, "k").lead);  // the next call leads afresh
}

TEST_F(CallTest, WithoutAKnowledgeBase) {
    auto call = call_of(config(), "q");
    ASSERT_TRUE(run(call, false));
    // The identical question is sent again only after the first call has ended, so it cannot join
    // it either.
    ASSERT_TRUE(run(call, false));
    EXPECT_EQ(fake_.chat_count(), 2);  // no cache
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_usage_logs"), 0);
    call.config.per_query_max_tokens = 512;
    // 4000 characters are 1000 tokens, 1004 with the system text. That is over 512, so the
    // per-query cap applies without a knowledge base too.
    call.messages[0].content = std::string(4000, 'x');
    EXPECT_FALSE(run(call, false));
}

}  // namespace
}  // namespace korvu::llm
