// What a question costs before and after the model call when the schema is
// large: `generate_sql` through the dispatcher with the app's evidence builder
// on a 2,000-table, 40-column schema of distinct column names, answered at once by the loopback fake,
// against a bare POST of the very request body it sent. The difference is the
// prompt build and the checks of the answer (reading the schema, pruning,
// engine notes, reference checks).
//
// Goal: the difference at least 2x smaller than when every stop of the
// question road read the schema text again.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

using namespace korvu;

namespace {

constexpr int kRuns = 15;

std::string large_schema() {
    static const char* types[] = {"integer", "text", "timestamp", "numeric", "boolean", "date"};
    Json tables = Json::array();
    for (int t = 0; t < 2000; ++t) {
        Json columns = Json::array();
        // Distinct names but for one key to the table before: the pairing of
        // tables by a shared column name is another benchmark's matter.
        for (int c = 0; c < 40; ++c)
            columns.push_back({{"name", c == 0 && t > 0 ? "sales_table_" + std::to_string(t - 1) + "_id"
                                                        : "t" + std::to_string(t) + "_field_" + std::to_string(c)},
                               {"data_type", types[(t + c) % 6]},
                               {"nullable", true}});
        tables.push_back({{"name", "sales_table_" + std::to_string(t)},
                          {"description", "Generated table number " + std::to_string(t)},
                          {"columns", columns}});
    }
    return Json{{"engine_kind", "local_datafusion"}, {"tables", tables}}.dump();
}

double p50(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
std::vector<double> time_runs(F&& f) {
    std::vector<double> out;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return out;
}

}  // namespace

int main() {
    fakes::LlmProviderFake fake;
    fakes::ScopedLlmEndpoints endpoints(fake.base_url());
    fake.set_default_answer(
        "```sql\nSELECT t1234_field_1, SUM(t1234_field_2) FROM sales_table_1234 GROUP BY t1234_field_1\n```\n"
        "[CHART_TYPE: bar]");

    std::string tmpl = (std::filesystem::temp_directory_path() / "korvu-sqlgen-schema-bench-XXXXXX").string();
    const std::filesystem::path dir = mkdtemp(tmpl.data());
    auto kb = *KnowledgeBase::open(dir / "knowledge.db");

    LlmConfig config;
    config.provider = "openai";
    config.model = "gpt-4o-mini";
    config.api_key = "sk-bench";
    config.per_session_max_calls = 100000;
    config.enable_prompt_cache = false;
    config.enable_context_reuse = false;
    auto state = LlmState::with_config(config);
    auto app = AppState::create();
    *app->kb->lock() = kb;
    auto table = std::make_shared<CommandTable>();
    register_sql_generation_commands_with(*table, schema_evidence_seams());
    Runtime runtime(2, 8);
    Context ctx;
    ctx.app = app;
    ctx.llm = state;
    ctx.events = std::make_shared<EventHub>();
    Dispatcher dispatcher(table, ctx, runtime);

    const std::string schema = large_schema();
    const Json args = {
        {"messages", Json::array({{{"role", "user"}, {"content", "total field 2 of sales table 1234 by field 1"}}})},
        {"schema", schema}};
    auto command = time_runs([&] {
        auto out = dispatcher.invoke_blocking("generate_sql", args);
        if (!out.ok) std::fprintf(stderr, "generate_sql failed: %s\n", out.text.c_str());
    });

    const auto sent = fake.requests().back();
    httplib::Client client(fake.base_url());
    httplib::Headers headers;
    for (const auto& [k, v] : sent.headers)
        if (k == "authorization") headers.emplace(k, v);
    auto bare = time_runs([&] {
        auto r = client.Post(sent.path, headers, sent.body, "application/json");
        if (!r || r->status != 200) std::fprintf(stderr, "bare POST failed\n");
    });

    const double c = p50(command), b = p50(bare);
    std::printf("schema %zu bytes, 2000 tables x 40 columns\n", schema.size());
    std::printf("generate_sql p50 %.1f ms, bare POST p50 %.2f ms, prompt build and checks p50 %.1f ms\n", c, b,
                c - b);
    kb.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
