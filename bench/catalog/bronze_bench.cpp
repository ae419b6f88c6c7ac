// Bronze registration of 2,000 DuckDB tables against 2,000 single
// `upsert_catalog_dataset` calls writing the same rows, each on a fresh
// knowledge base, one run each. Goal: the registration within 1.3x of the
// single calls (the engine's schema listing included).
//
//   catalog_bench [tables]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/lib.hpp"
#include "app/llm/tool_text.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "query_engine/duckdb/session.hpp"
#include "query_engine/engine.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path make_dir(const char* name) {
    std::string tmpl = (fs::temp_directory_path() / name).string();
    // mkdtemp fills in the X's in place, which is why the path is copied into a mutable string
    // first.
    return mkdtemp(tmpl.data());
}

// Builds a core and puts the knowledge base at the given path into its slot. Each side calls this
// with a path of its own, so neither writes into rows the other left.
std::unique_ptr<korvu::Core> core_on(const fs::path& kb_path) {
    auto core = korvu::build_core(std::make_shared<korvu::MemoryCredentialStore>());
    auto kb = korvu::KnowledgeBase::open(kb_path);
    if (!kb) {
        std::fprintf(stderr, "knowledge base: %s\n", kb.error().message().c_str());
        std::exit(1);
    }
    *core->app->kb->lock() = *kb;
    return core;
}

// Runs a command and ends the process on failure, so a timing never covers a failed call. The text
// is the message to print on failure and JSON on success; parsing it falls inside the timed span
// on both sides.
korvu::Json must(korvu::Core& core, const std::string& name, korvu::Json args) {
    auto out = core.dispatcher->invoke_blocking(name, std::move(args));
    if (!out.ok) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), out.text.c_str());
        std::exit(1);
    }
    return korvu::Json::parse(out.text);
}

//! Plain tables in one embedded database, listed as the file engines list
//! theirs: the schema listing costs what the catalog's does, not what sniffing
//! files would.
class TablesEngine final : public korvu::QueryEngine {
public:
    // The session is shared: main creates the tables through it before the engine lists them.
    explicit TablesEngine(std::shared_ptr<korvu::duck::Session> s) : session_(std::move(s)) {}
    korvu::Result<korvu::QueryResult> execute_query(std::string_view sql) override { return session_->run(sql); }
    korvu::Result<korvu::SchemaInfo> fetch_schema() override { return session_->list_schema(); }
    korvu::Result<korvu::SchemaInfo> fetch_table_names_cancellable(korvu::CancelToken& token) override {
        return session_->list_table_names(&token);
    }
    std::optional<std::string_view> engine_kind_name() const override { return "duckdb"; }

private:
    std::shared_ptr<korvu::duck::Session> session_;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int tables = argc > 1 ? std::atoi(argv[1]) : 2000;
    const fs::path kbs = make_dir("korvu-bronze-kb-XXXXXX");
    auto session = korvu::duck::Session::open();
    if (!session) {
        std::fprintf(stderr, "duckdb: %s\n", session.error().message().c_str());
        return 1;
    }
    for (int i = 0; i < tables; ++i) {
        // The name holds a space and therefore has to be quoted. Four digits are a minimum width:
        // 7 gives "Table 0007", 12345 gives "Table 12345".
        auto made = (*session)->exec_internal(
            fmt::format("CREATE TABLE {} (id INTEGER, v VARCHAR)", korvu::duck::quote_ident(fmt::format("Table {:04}", i))));
        if (!made) {
            std::fprintf(stderr, "create: %s\n", made.error().message().c_str());
            return 1;
        }
    }

    double bronze_ms = 0, schema_ms = 0, single_ms = 0;
    // Printed beside the table count, so that a registration that skipped tables is not mistaken
    // for a fast one.
    std::size_t registered = 0;
    {
        auto core = core_on(kbs / "bronze.db");
        *core->app->engine->lock() = std::make_shared<TablesEngine>(*session);
        // The listing is timed by itself first, only for comparison; its time is not subtracted
        // from the registration's.
        auto start = Clock::now();
        must(*core, "get_schema_info", korvu::Json::object());
        schema_ms = ms_since(start);
        // The clock restarts here, so the registration's time leaves out the listing call above
        // but includes whatever listing the command does itself.
        start = Clock::now();
        auto report = must(*core, "auto_register_bronze_from_active_engine", korvu::Json::object());
        bronze_ms = ms_since(start);
        registered = report["registered"].size();
    }
    {
        // The engine slot is left alone on this side, since the datasets come from the loop and
        // not from a listing.
        auto core = core_on(kbs / "single.db");
        auto start = Clock::now();
        for (int i = 0; i < tables; ++i) {
            // The same format as in the table creation, so both sides register the same names.
            // Building the name and the arguments counts towards the single calls' time.
            const std::string name = fmt::format("Table {:04}", i);
            must(*core, "upsert_catalog_dataset",
                 {{"dataset", {{"datasetId", korvu::dataset_id_from_name(name)},
                               {"name", name},
                               {"layer", "bronze"},
                               {"sinkUri", "duckdb://" + name}}}});
        }
        single_ms = ms_since(start);
    }
    // Both cores have left their scopes by now, so the directory is removed after they are gone.
    fs::remove_all(kbs);

    std::printf("tables                          %d (registered %zu)\n", tables, registered);
    std::printf("bronze registration             %.1f ms (schema listing alone %.1f ms)\n", bronze_ms, schema_ms);
    std::printf("single upsert_catalog_dataset   %.1f ms\n", single_ms);
    // Whole registration over all single calls: 260 ms against 200 ms prints 1.30x. The exit code
    // stays 0 whether or not the goal is met.
    std::printf("ratio                           %.2fx (goal <= 1.30x)\n", bronze_ms / single_ms);
    return 0;
}
