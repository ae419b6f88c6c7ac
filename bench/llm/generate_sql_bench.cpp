// What `generate_sql` adds to the model request it makes: the command through
// the dispatcher on a knowledge base with a glossary, a semantic layer and 200
// catalog datasets, answered by the loopback fake at once, against a bare POST
// of the very request body it sent. Prints the p50 of each and the overhead.
//
// Goal: overhead p50 at most 5 ms. The prompt cache is off, so the leader's
// pause for joinable calls does not enter the figure; the knowledge base's
// commits (usage row, memory row, evidence snapshot) do: run with
// TMPDIR=/dev/shm to leave the disk out.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "app/commands/handlers_sql_generation.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"

using namespace korvu;

namespace {

constexpr int kRuns = 200;
constexpr const char* kSchema =
    R"({"engine_kind":"local_datafusion","tables":[{"name":"sales","columns":[{"name":"region"},{"name":"amount"}]}]})";

double p50(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
std::vector<double> time_runs(F&& f) {
    std::vector<double> out;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f(i);
        out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return out;
}

}  // namespace

int main() {
    fakes::LlmProviderFake fake;
    fakes::ScopedLlmEndpoints endpoints(fake.base_url());
    fake.set_default_answer("```sql\nSELECT region, SUM(amount) FROM sales GROUP BY region\n```\n[CHART_TYPE: bar]");

    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-sqlgen-bench-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    auto kb = *KnowledgeBase::open(dir / "knowledge.db");
    {
        auto conn = *kb->connection();
        std::string sql = "INSERT INTO knowledge (term, definition) VALUES ('GMV', 'sum of amount');";
        for (int i = 0; i < 200; ++i)
            sql += fmt::format("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES "
                               "('ds{0}', 'dataset {0}', 'silver', 's3://bucket/ds{0}');",
                               i);
        sql += "INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql) VALUES "
               "('m1', 'any', 'revenue', 'SUM(amount)');";
        (void)conn->execute_batch(sql);
    }

    LlmConfig config;
    config.provider = "openai";
    config.model = "gpt-4o-mini";
    config.api_key = "sk-bench";
    config.per_session_max_calls = 100000;
    config.enable_prompt_cache = false;
    auto state = LlmState::with_config(config);
    auto app = AppState::create();
    *app->kb->lock() = kb;
    auto table = std::make_shared<CommandTable>();
    register_sql_generation_commands_with(*table, {});
    Runtime runtime(2, 8);
    Context ctx;
    ctx.app = app;
    ctx.llm = state;
    ctx.events = std::make_shared<EventHub>();
    Dispatcher dispatcher(table, ctx, runtime);

    const Json args = {{"messages", Json::array({{{"role", "user"}, {"content", "revenue by region"}}})},
                       {"schema", kSchema}};
    auto command = time_runs([&](int) {
        auto out = dispatcher.invoke_blocking("generate_sql", args);
        if (!out.ok) std::fprintf(stderr, "generate_sql failed: %s\n", out.text.c_str());
    });

    const auto sent = fake.requests().back();
    httplib::Client client(fake.base_url());
    httplib::Headers headers;
    for (const auto& [k, v] : sent.headers)
        if (k == "authorization") headers.emplace(k, v);
    auto bare = time_runs([&](int) {
        auto r = client.Post(sent.path, headers, sent.body, "application/json");
        if (!r || r->status != 200) std::fprintf(stderr, "bare POST failed\n");
    });

    const double c = p50(command), b = p50(bare);
    std::printf("generate_sql p50 %.3f ms, bare POST p50 %.3f ms, overhead p50 %.3f ms (goal <= 5 ms)\n", c, b, c - b);
    kb.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
