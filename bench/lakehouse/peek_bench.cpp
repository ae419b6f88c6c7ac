// The bounded read of a published local Delta table of many one-file commits
// (300 commits of 20,000 rows by default; limit 10,000, latest version)
// through `peek_open_table_published_asset`, against the embedded engine
// reading the first live file with LIMIT 10000. One run each. Goal: the
// command within 2x of the plain read (log replay and row conversion
// included).
//
//   lakehouse_bench [commits] [rows_per_file]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <duckdb.h>
#include <fmt/format.h>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "query_engine/duckdb/session.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the process, so code after a failed check can use the checked value without an else branch.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// For setup commands: a failed one stops the run with its name and message. The answer is parsed
// as JSON, so a command called through here has to answer with JSON text.
korvu::Json must(korvu::Core& core, const std::string& name, korvu::Json args) {
    auto out = core.dispatcher->invoke_blocking(name, std::move(args));
    if (!out.ok) die(name + ": " + out.text);
    return korvu::Json::parse(out.text);
}

// The writer, the log entry and the plain read all build the file name here and must agree; 7
// gives part-00007.parquet.
std::string part_name(int i) { return fmt::format("part-{:05}.parquet", i); }

}  // namespace

int main(int argc, char** argv) {
    // At least one commit is needed, because the plain read opens part 0. An argument that is not
    // a number becomes 0 through atoi.
    const int commits = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 20000;
    std::string tmpl = (fs::temp_directory_path() / "korvu-lake-bench-XXXXXX").string();
    const fs::path root = mkdtemp(tmpl.data());
    const fs::path table = root / "events";
    fs::create_directories(table / "_delta_log");

    {
        // A plain database writes the fixture; the application's sessions only read.
        duckdb_database db;
        duckdb_connection conn;
        if (duckdb_open(nullptr, &db) != DuckDBSuccess || duckdb_connect(db, &conn) != DuckDBSuccess) die("duckdb open");
        // Each pass writes the data file first and then the commit that adds it. For i = 2 that is
        // part-00002.parquet with batch 2, then a log entry with timestamp 1700000000002 and
        // readVersion 1.
        for (int i = 0; i < commits; ++i) {
            const std::string sql = fmt::format(
                "COPY (SELECT range AS id, {} AS batch, 'event ' || range AS label FROM range({})) TO {} (FORMAT parquet)",
                i, rows, korvu::duck::quote_literal((table / part_name(i)).string()));
            duckdb_result r;
            if (duckdb_query(conn, sql.c_str(), &r) != DuckDBSuccess) die(std::string("write: ") + duckdb_result_error(&r));
            duckdb_destroy_result(&r);
            // The log file name is the version padded to twenty digits, as Delta names its
            // commits, with one JSON action per line. The temporary stream closes at the end of
            // the statement, so the commit is on file before the next pass.
            std::ofstream(table / "_delta_log" / fmt::format("{:020}.json", i))
                << fmt::format(R"({{"commitInfo":{{"timestamp":{},"readVersion":{}}}}})", 1700000000000LL + i, i - 1)
                << "\n"
                << fmt::format(R"({{"add":{{"path":"{}","dataChange":true}}}})", part_name(i)) << "\n";
        }
        duckdb_disconnect(&conn);
        duckdb_close(&db);
    }

    auto core = korvu::build_core(std::make_shared<korvu::MemoryCredentialStore>());
    auto kb = korvu::KnowledgeBase::open(root / "knowledge.db");
    if (!kb) die("knowledge base: " + kb.error().message());
    *core->app->kb->lock() = *kb;
    // These commands run after the knowledge base has been placed in the application state. The
    // dataset goes in first, since the asset then refers to it by datasetId.
    must(*core, "upsert_catalog_dataset",
         {{"dataset", {{"datasetId", "events"}, {"name", "events"}, {"layer", "gold"}, {"sinkUri", table.string()}}}});
    must(*core, "upsert_published_asset",
         {{"asset", {{"assetId", "events"}, {"datasetId", "events"}, {"name", "events"}, {"sinkUri", table.string()},
                     {"tableFormat", "delta"}}}});

    auto start = Clock::now();
    // Called directly instead of through must, which would parse the answer inside the timed span.
    auto answer = core->dispatcher->invoke_blocking("peek_open_table_published_asset", {{"assetId", "events"}, {"rowLimit", 10000}});
    const double peek_ms = ms_since(start);
    if (!answer.ok) die("peek_open_table_published_asset: " + answer.text);
    const auto peeked = korvu::Json::parse(answer.text);

    // The clock starts before the session opens, so the plain figure includes opening the engine
    // and allowing the folder as well as the read.
    start = Clock::now();
    auto reader = korvu::duck::Session::open();
    if (!reader) die("duckdb: " + reader.error().message());
    (*reader)->allow_directory(table.string());
    // With the default 20,000 rows per file, part 0 alone fills the limit. Below 10,000 rows per
    // file this read returns fewer rows than the limit, which the printed row counts show.
    auto plain = (*reader)->run(fmt::format("SELECT * FROM read_parquet({}) LIMIT 10000",
                                            korvu::duck::quote_literal((table / part_name(0)).string())));
    if (!plain) die("read: " + plain.error().message());
    const double plain_ms = ms_since(start);
    // The fixture is removed only after both reads have finished and both times are taken.
    fs::remove_all(root);

    std::printf("commits x rows                  %d x %d\n", commits, rows);
    std::printf("peek_open_table_published_asset %.1f ms (%zu rows)\n", peek_ms, peeked["rows"].size());
    std::printf("first live file, LIMIT 10000    %.1f ms (%zu rows)\n", plain_ms, plain->rows.size());
    // A peek of 30 ms against a plain read of 15 ms prints 2.00x, which just meets the goal.
    std::printf("ratio                           %.2fx (goal <= 2.00x)\n", peek_ms / plain_ms);
    return 0;
}
