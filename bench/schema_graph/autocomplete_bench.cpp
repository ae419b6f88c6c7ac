// `autocomplete_identifiers` through the dispatcher over 1,000 catalog rows
// and 20,000 DuckDB columns, against the same reads, index build and search
// done alone, one run each. Goal: the command within 1.2x of the parts.
// The command runs first, so its figure carries what a first call pays (new
// threads, their first allocations, symbols bound on first use) and the parts
// do not; a second call of the command after the parts is printed beside the
// goal's line to tell that share from the command's own work.
//
// Before it, the page's schema read (`get_schema_info`, which the page makes
// on connecting and before every question) runs once and is printed apart:
// the engine's first listing of its catalog costs about a third more than the
// ones after it, and in the application that first listing is the schema
// read's, not the first completion's. With KORVU_BENCH_COLD=1 the schema read
// is left out and the command pays that first listing itself; the parts then
// read the catalog again too (the engine would otherwise answer them from the
// listing the command made).
//
//   schema_graph_bench [tables] [columns per table]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/execution/active_engine.hpp"
#include "app/lib.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/documents/evidence.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/records/semantic_model.hpp"
#include "app/state/app_state.hpp"
#include "app/util/query_limits.hpp"
#include "query_engine/duckdb/session.hpp"
#include "query_engine/engine.hpp"
#include "workspace_index/autocomplete.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class TablesEngine final : public korvu::QueryEngine {
public:
    explicit TablesEngine(std::shared_ptr<korvu::duck::Session> s) : session_(std::move(s)) {}
    korvu::Result<korvu::QueryResult> execute_query(std::string_view sql) override { return session_->run(sql); }
    korvu::Result<korvu::SchemaInfo> fetch_schema() override { return session_->list_schema(); }
    std::optional<std::string_view> engine_kind_name() const override { return "duckdb"; }

private:
    std::shared_ptr<korvu::duck::Session> session_;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void die(const char* what, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int tables = argc > 1 ? std::atoi(argv[1]) : 400;
    const int columns = argc > 2 ? std::atoi(argv[2]) : 50;
    std::string tmpl = (fs::temp_directory_path() / "korvu-autocomplete-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());

    auto session = korvu::duck::Session::open();
    if (!session) die("duckdb", session.error().message());
    for (int t = 0; t < tables; ++t) {
        std::string cols;
        for (int c = 0; c < columns; ++c) cols += fmt::format("{}col_{}_{} INTEGER", c ? ", " : "", t, c);
        if (auto made = (*session)->exec_internal(fmt::format("CREATE TABLE t_{} ({})", t, cols)); !made)
            die("create", made.error().message());
    }
    auto kb = korvu::KnowledgeBase::open(dir / "knowledge.db");
    if (!kb) die("knowledge base", kb.error().message());
    {
        auto conn = (*kb)->connection();
        if (!conn) die("connection", conn.error().message());
        if (auto ok = (*conn)->execute(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                "INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) "
                "SELECT 'ds_' || i, 'col_dataset_' || i, 'gold', 's' FROM n");
            !ok)
            die("catalog rows", ok.error().message());
    }
    auto core = korvu::build_core(std::make_shared<korvu::MemoryCredentialStore>());
    *core->app->kb->lock() = *kb;
    std::shared_ptr<korvu::QueryEngine> engine = std::make_shared<TablesEngine>(*session);
    *core->app->engine->lock() = engine;
    const korvu::Json args = {{"workspaceId", "ws"}, {"prefix", "col_1"}, {"limit", 200}};

    const bool cold = std::getenv("KORVU_BENCH_COLD") != nullptr;
    double schema_read_ms = 0;
    if (!cold) {
        auto read_start = Clock::now();
        auto read = core->dispatcher->invoke_blocking("get_schema_info", korvu::Json::object());
        schema_read_ms = ms_since(read_start);
        if (!read.ok) die("get_schema_info", read.text);
    }

    auto start = Clock::now();
    auto out = core->dispatcher->invoke_blocking("autocomplete_identifiers", args);
    const double command_ms = ms_since(start);
    if (!out.ok) die("autocomplete_identifiers", out.text);

    // The engine keeps its catalog read until a statement may have changed
    // the catalog: in the cold order the parts read it again, as the command
    // did, after a statement that marks it stale and lists nothing new.
    if (cold)
        if (auto marked = (*session)->run("CREATE OR REPLACE TEMP VIEW bench_stale AS SELECT 1 AS x"); !marked)
            die("temp view", marked.error().message());
    start = Clock::now();
    std::vector<korvu::IdentifierEntry> entries;
    auto datasets = korvu::list_catalog_dataset_summaries(**kb, std::nullopt, 2000);
    if (!datasets) die("datasets", datasets.error().message());
    for (auto& d : *datasets) korvu::push_autocomplete_identifier(entries, d.name, korvu::IdentifierKind::Table, {});
    auto schema = korvu::fetch_schema_bounded(engine, korvu::query_limits_from_env().timeout_ms);
    if (!schema) die("schema", schema.error().message());
    std::size_t column_count = 0;
    for (auto& t : schema->tables)
        for (auto& c : t.columns) {
            korvu::push_autocomplete_identifier(entries, c.name, korvu::IdentifierKind::Column, t.name);
            ++column_count;
        }
    (void)korvu::list_manifest_rows(**kb, "ws");
    auto index = korvu::index::build_identifier_index(std::move(entries));
    if (!index) die("index", index.error().message());
    const auto matches = index->search_prefix("col_1", 200);
    const double parts_ms = ms_since(start);

    start = Clock::now();
    auto again = core->dispatcher->invoke_blocking("autocomplete_identifiers", args);
    const double second_ms = ms_since(start);
    if (!again.ok) die("autocomplete_identifiers", again.text);

    fs::remove_all(dir);
    std::printf("catalog rows 1000, engine columns %zu, %zu matches\n", column_count, matches.size());
    if (cold) std::printf("  no schema read before: the command pays the engine's first listing\n");
    else std::printf("  the page's schema read before it     %8.1f ms (not counted)\n", schema_read_ms);
    std::printf("  autocomplete_identifiers          %8.1f ms\n", command_ms);
    std::printf("  reads, index build, search alone  %8.1f ms\n", parts_ms);
    std::printf("  ratio                             %8.2fx (goal <= 1.20x)\n", command_ms / parts_ms);
    std::printf("  a second call of the command      %8.1f ms (%.2fx the parts; not the goal's figure)\n", second_ms,
                second_ms / parts_ms);
    return 0;
}
