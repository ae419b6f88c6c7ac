// Column sketches rebuilt through the dispatcher from a real PostgreSQL 15
// server: whole-name quoting, binary columns, and slot locks released while
// a scan runs.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <future>
#include <set>

#include "app/memory/catalog/catalog.hpp"
#include "app/memory/documents/column_sketches.hpp"
#include "query_engine/postgres/postgres_engine.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/pg_server.hpp"

namespace korvu {
namespace {

using testsupport::PgServer;

// Rebuilds sketches from a live server that belongs to the fixture, so each test gets freshly made
// tables. SetUp fills the tables, connects an engine, opens the knowledge base and then makes that
// engine the active one. Tests add datasets with catalog() and run the rebuild through the
// dispatcher.
class PgSketchRebuild : public testsupport::CommandFixture {
protected:
    void SetUp() override {
        std::string why;
        // Where no server can be started the test is skipped with the reason, and its body does
        // not run.
        if (!server_.start(why)) GTEST_SKIP() << why;
        // The 250 multiples of 4 among 1 to 1000 get a NULL status; the others get s0, s1 or s2.
        // Doubled quotes in the SQL stand for one, so the last table is we"ird and its column
        // col"q.
        server_.exec(
            "CREATE TABLE orders (id int, status text, doc bytea);"
            "INSERT INTO orders SELECT g, CASE WHEN g % 4 = 0 THEN NULL ELSE 's' || (g % 3) END, '\\x00'::bytea "
            "FROM generate_series(1, 1000) g;"
            "CREATE TABLE \"MixedCase\" (\"Id\" int);"
            "INSERT INTO \"MixedCase\" SELECT generate_series(1, 10);"
            "CREATE TABLE \"we\"\"ird\" (\"col\"\"q\" text);"
            "INSERT INTO \"we\"\"ird\" VALUES ('a'), ('b'), (NULL);");
        auto engine = PostgresEngine::connect({"127.0.0.1", static_cast<std::uint16_t>(server_.port()), "postgres",
                                               PgServer::kUser, PgServer::kPassword, "disable"});
        ASSERT_TRUE(engine) << engine.error().message();
        open_kb();
        *app_->engine->lock() = *engine;
    }
    // Each pair is a dataset id and a table name. The name need not exist on the server, and the
    // sink is the same for all, so only the name can lead to a table.
    void catalog(std::initializer_list<std::pair<const char*, const char*>> datasets) {
        for (auto [id, name] : datasets) {
            CatalogDatasetInput input{.dataset_id = id, .name = name, .layer = "gold", .sink_uri = "pg://x"};
            ASSERT_TRUE(upsert_catalog_dataset(*kb_, input));
        }
    }
    // Returns names as a set, so the order in which sketches are listed does not matter.
    std::set<std::string> columns_of(const std::string& dataset) {
        std::set<std::string> out;
        auto rows = list_column_sketches(*kb_, "ws", dataset);
        EXPECT_TRUE(rows);
        for (const auto& r : *rows) out.insert(r.column_name);
        return out;
    }
    PgServer server_;
};

TEST_F(PgSketchRebuild, QuotedNamesScanAndByteaIsSkipped) {
    // The name "mixedcase" matches no table because case counts, so ds_lower is the one skipped
    // dataset and not a scan failure.
    catalog({{"ds_orders", "orders"}, {"ds_mixed", "MixedCase"}, {"ds_weird", "we\"ird"}, {"ds_lower", "mixedcase"}});
    Json stats = value("rebuild_workspace_sketches", {{"workspaceId", "ws"}});
    EXPECT_EQ(stats["scan_failures"], 0) << stats.dump();
    EXPECT_EQ(stats["datasets_skipped"], 1);
    // These are id, status, Id and col"q; the bytea column doc is not counted.
    EXPECT_EQ(stats["columns_scanned"], 4);
    EXPECT_EQ(columns_of("ds_orders"), (std::set<std::string>{"id", "status"}));
    EXPECT_EQ(columns_of("ds_mixed"), std::set<std::string>{"Id"});
    EXPECT_EQ(columns_of("ds_weird"), std::set<std::string>{"col\"q"});
    auto status = list_column_freqs(*kb_, "ws", "ds_orders");
    ASSERT_TRUE(status);
    for (const auto& row : *status)
        if (row.column_name == "status") EXPECT_EQ(row.freq.null_count, 250u);
    auto weird = list_column_sketches(*kb_, "ws", "ds_weird");
    // The values are 'a', 'b' and NULL: two distinct, with the NULL counted apart.
    EXPECT_EQ(weird->front().sketch.estimate_distinct(), 2u);
    EXPECT_EQ(weird->front().sketch.null_count, 1u);
}

// Asks over a connection of its own whether another session is running the slow scan. Its own
// query text contains the searched pattern too, so its backend is excluded. A failed query gives
// false, and the caller simply polls again.
bool sleeping_query_running(const PgServer& server) {
    PGconn* conn = PQconnectdb(server.conninfo().c_str());
    PGresult* r = PQexec(conn,
                         "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%FROM \"slow\"%' "
                         "AND pid <> pg_backend_pid()");
    bool running = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) != "0";
    PQclear(r);
    PQfinish(conn);
    return running;
}

TEST_F(PgSketchRebuild, KnowledgeBaseCommandAnswersDuringAScan) {
    // Reading the view takes about three seconds, which is the time the other command has to
    // answer.
    server_.exec("CREATE VIEW slow AS SELECT pg_sleep(3)::text AS waited, 1 AS id");
    catalog({{"ds_slow", "slow"}});
    auto rebuild = std::async(std::launch::async, [this] {
        return dispatcher_->invoke_blocking("rebuild_workspace_sketches", {{"workspaceId", "ws"}});
    });
    while (!sleeping_query_running(server_)) {
        // The wait also paces the polling at 20 ms. If the assertion returns early, the future's
        // destructor still waits for the rebuild thread before the fixture goes away.
        ASSERT_NE(rebuild.wait_for(std::chrono::milliseconds(20)), std::future_status::ready)
            << "the rebuild ended before its scan was seen";
    }
    Json listed = value("list_catalog_datasets", Json::object());
    EXPECT_FALSE(listed.is_null());
    // A timeout after no wait at all shows that the rebuild was still running once the listing had
    // been answered.
    EXPECT_EQ(rebuild.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the knowledge-base command waited for the whole rebuild";
    auto outcome = rebuild.get();
    EXPECT_TRUE(outcome.ok) << outcome.text;
}

}  // namespace
}  // namespace korvu
