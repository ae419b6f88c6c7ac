// What `call_llm` adds to a provider request: the same chat body sent as a
// bare POST to the loopback fake, against the central call on a knowledge base
// in a temporary folder (usage summary read, usage row written, cache looked
// up and stored).
//
//   BM_BarePost            the request alone
//   BM_CallNonCacheable    a label without cache: guard, summary, one usage row
//   BM_CallCacheableMiss   a new prompt each time: cache miss, the leader's
//                          90 ms pause, request, row and cache store
//   BM_CallCacheHit        a stored answer: lookup, hit count and usage row
//   BM_LeaderPause         the leader's pause alone, as the scheduler gives it
//                          (subtract this, not a flat 90 ms, from the miss)
//
// Goals: non-cacheable and cacheable miss (90 ms pause subtracted) at most
// 1 ms over the bare POST; a cache hit at most 0.5 ms in all.
//
// Each call makes one knowledge-base commit into the write-ahead log, which
// syncs only at checkpoints; on a busy disk those syncs can still show in a
// run, so run with TMPDIR=/dev/shm to see what the call itself adds.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/llm/call.hpp"
#include "app/llm/provider.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"

namespace korvu {
namespace {

struct World {
    World() : endpoints(fake.base_url()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-llm-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        kb = *KnowledgeBase::open(dir / "knowledge.db");
        config.provider = "openai";
        config.model = "gpt-4o-mini";
        config.api_key = "sk-bench";
        config.per_session_max_calls = 10000;
        state = LlmState::with_config(config);
    }
    ~World() {
        kb.reset();
        std::filesystem::remove_all(dir);
    }
    llm::LlmCall call(std::string op, std::string question) {
        return llm::LlmCall{config, "You write SQL for the sales schema.", {{"user", std::move(question)}}, std::move(op)};
    }

    fakes::LlmProviderFake fake;
    fakes::ScopedLlmEndpoints endpoints;
    std::filesystem::path dir;
    std::shared_ptr<KnowledgeBase> kb;
    LlmConfig config;
    std::shared_ptr<LlmState> state;
};

World& world() {
    static World w;
    return w;
}

void BM_BarePost(benchmark::State& s) {
    auto& w = world();
    auto c = w.call("narrative", "revenue by month");
    auto request = *llm::build_chat_request(w.config, c.system, c.messages, c.operation, c.max_tokens, false, w.state->http);
    for (auto _ : s) {
        auto r = http::perform(request);
        if (!r || r->status != 200) s.SkipWithError("bare POST failed");
        benchmark::DoNotOptimize(r);
    }
}

void BM_CallNonCacheable(benchmark::State& s) {
    auto& w = world();
    auto c = w.call("narrative", "revenue by month");
    for (auto _ : s) {
        *w.state->session_calls->lock() = 0;
        auto r = llm::call_llm(*w.state, c, w.kb.get());
        if (!r) s.SkipWithError(r.error().message().c_str());
    }
}

void BM_CallCacheableMiss(benchmark::State& s) {
    auto& w = world();
    int n = 0;
    for (auto _ : s) {
        *w.state->session_calls->lock() = 0;
        auto r = llm::call_llm(*w.state, w.call("generate_sql", "revenue by month #" + std::to_string(n++)), w.kb.get());
        if (!r) s.SkipWithError(r.error().message().c_str());
    }
}

void BM_CallCacheHit(benchmark::State& s) {
    auto& w = world();
    auto c = w.call("generate_sql", "top customers by revenue");
    (void)llm::call_llm(*w.state, c, w.kb.get());
    for (auto _ : s) {
        auto r = llm::call_llm(*w.state, c, w.kb.get());
        if (!r) s.SkipWithError(r.error().message().c_str());
    }
}

void BM_LeaderPause(benchmark::State& s) {
    for (auto _ : s) std::this_thread::sleep_for(std::chrono::milliseconds(llm::kLeaderPauseMs));
}

BENCHMARK(BM_BarePost)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_CallNonCacheable)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_CallCacheableMiss)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_CallCacheHit)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_LeaderPause)->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace
}  // namespace korvu
