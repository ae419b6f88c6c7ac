// The schema graph and identifier completion over a PostgreSQL 15 server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query_engine/postgres/postgres_engine.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/pg_server.hpp"

namespace korvu {
namespace {

using testsupport::PgServer;

class PgSchemaGraph : public testsupport::CommandFixture {
protected:
    // Starts the server, creates the tables and then connects, so the engine finds both tables
    // from its first query. A server that cannot start skips the test, while a failed connection
    // fails it.
    void SetUp() override {
        std::string why;
        if (!server_.start(why)) GTEST_SKIP() << why;
        server_.exec("CREATE TABLE customers (id int, name text);"
                     "CREATE TABLE orders (id int, customer_id int, amount numeric);");
        auto engine = PostgresEngine::connect({"127.0.0.1", static_cast<std::uint16_t>(server_.port()), "postgres",
                                               PgServer::kUser, PgServer::kPassword, "disable"});
        ASSERT_TRUE(engine) << engine.error().message();
        open_kb();
        // Puts the name customers in the catalogue as well as on the server. The test still
        // expects two table nodes and a single table hit for it.
        exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('c', 'customers', 'gold', 's')");
        *app_->engine->lock() = *engine;
    }
    PgServer server_;
};

TEST_F(PgSchemaGraph, TablesColumnsAndTheInferredKeyComeFromTheServer) {
    auto graph = value("get_schema_graph");
    std::vector<std::string> tables;
    std::vector<std::string> soft;
    for (const auto& n : graph["nodes"])
        if (n["node"]["kind"] == "table") tables.push_back(n["node"]["id"]);
    for (const auto& e : graph["edges"])
        if (e["kind"] == "soft_fk")
            soft.push_back(e["from"]["id"].get<std::string>() + "." + e["payload"]["from_column"].get<std::string>() +
                           ">" + e["to"]["id"].get<std::string>());
    ASSERT_EQ(tables.size(), 2u) << graph.dump();
    // The SQL declares no foreign key, so the one edge must be inferred, here from
    // orders.customer_id towards customers.
    EXPECT_EQ(soft.size(), 1u) << graph.dump();
    if (!soft.empty()) EXPECT_NE(soft[0].find("customer_id>"), std::string::npos) << soft[0];
    const std::string summary = graph["summary"];
    // Five columns are the 2 of customers plus the 3 of orders.
    EXPECT_NE(summary.find("2 tables \u00b7 5 columns \u00b7 1 inferred FKs \u00b7 engine postgresql"), std::string::npos)
        << summary;

    // The upper-case prefix has to match the lower-case names. In the expected order customer_id
    // precedes customers, as '_' sorts before 's'.
    auto hits = value("autocomplete_identifiers", {{"workspaceId", "ws"}, {"prefix", "CUSTOMER"}});
    ASSERT_EQ(hits.size(), 2u) << hits.dump();
    EXPECT_EQ(hits[0]["value"], "customer_id");
    EXPECT_EQ(hits[0]["kind"], "column");
    EXPECT_EQ(hits[1], Json({{"value", "customers"}, {"kind", "table"}}));
}

}  // namespace
}  // namespace korvu
