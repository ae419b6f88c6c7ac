#pragma once
// What the generate_sql benchmarks share: a knowledge base in a private temp
// folder, the command table behind a dispatcher, the loopback provider fake
// answering at once, and the bare POST of the very request the command sent,
// which is the figure the command's own work is measured against.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "app/commands/handlers_sql_generation.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"

namespace korvu::bench {

inline double p50(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
std::vector<double> time_runs(int runs, F&& f) {
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return out;
}

class GenerateSqlHarness {
public:
    GenerateSqlHarness(std::string_view answer, const llm::SqlGenerationSeams& seams, bool context_reuse)
        : endpoints_(fake_.base_url()) {
        fake_.set_default_answer(std::string(answer));
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-sqlgen-bench-XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
        kb_ = *KnowledgeBase::open(dir_ / "knowledge.db");

        LlmConfig config;
        config.provider = "openai";
        config.model = "gpt-4o-mini";
        config.api_key = "sk-bench";
        config.per_session_max_calls = 100000;
        // The leader's pause for joinable calls would otherwise be the figure.
        config.enable_prompt_cache = false;
        config.enable_context_reuse = context_reuse;
        auto app = AppState::create();
        *app->kb->lock() = kb_;
        auto table = std::make_shared<CommandTable>();
        register_sql_generation_commands_with(*table, seams);
        Context ctx;
        ctx.app = app;
        ctx.llm = LlmState::with_config(config);
        ctx.events = std::make_shared<EventHub>();
        dispatcher_ = std::make_unique<Dispatcher>(table, ctx, runtime_);
    }
    ~GenerateSqlHarness() {
        dispatcher_.reset();
        kb_.reset();
        std::filesystem::remove_all(dir_);
    }

    KnowledgeBase& kb() { return *kb_; }

    std::vector<double> time_command(int runs, const Json& args) {
        return time_runs(runs, [&] {
            auto out = dispatcher_->invoke_blocking("generate_sql", args);
            if (!out.ok) std::fprintf(stderr, "generate_sql failed: %s\n", out.text.c_str());
        });
    }

    //! The command as the loopback bridge runs it: the argument text read
    //! as the bridge reads a request body, then the call.
    std::vector<double> time_command_text(int runs, const std::string& args_text) {
        return time_runs(runs, [&] {
            auto args = read_call_arguments("generate_sql", args_text);
            if (!args) {
                std::fprintf(stderr, "arguments not read: %s\n", args.error().message().c_str());
                return;
            }
            auto out = dispatcher_->invoke_blocking("generate_sql", std::move(*args));
            if (!out.ok) std::fprintf(stderr, "generate_sql failed: %s\n", out.text.c_str());
        });
    }

    //! The last request the command sent, posted again as it was.
    std::vector<double> time_bare_post(int runs) {
        const auto sent = fake_.requests().back();
        httplib::Client client(fake_.base_url());
        httplib::Headers headers;
        for (const auto& [k, v] : sent.headers)
            if (k == "authorization") headers.emplace(k, v);
        return time_runs(runs, [&] {
            auto r = client.Post(sent.path, headers, sent.body, "application/json");
            if (!r || r->status != 200) std::fprintf(stderr, "bare POST failed\n");
        });
    }

private:
    fakes::LlmProviderFake fake_;
    fakes::ScopedLlmEndpoints endpoints_;
    std::filesystem::path dir_;
    std::shared_ptr<KnowledgeBase> kb_;
    Runtime runtime_{2, 8};
    std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace korvu::bench
