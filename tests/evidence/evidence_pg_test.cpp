// The evidence builder over the schema of a real PostgreSQL 15 server, whose
// table names keep their case and may hold quotes.
#include <gtest/gtest.h>

#include "app/evidence/evidence.hpp"
#include "app/records/engine_forms.hpp"
#include "query_engine/postgres/postgres_engine.hpp"
#include "tests/support/pg_server.hpp"

namespace korvu {
namespace {

using testsupport::PgServer;

TEST(EvidenceOverPostgres, MixedCaseChainGetsALowerCaseBridge) {
    PgServer server;
    std::string why;
    // Without a server that can start, the test is skipped with the reason and does not fail.
    if (!server.start(why)) GTEST_SKIP() << why;
    // PostgreSQL folds unquoted names to lower case, so the quotes are what keep Orders distinct
    // from orders. A doubled quote inside a quoted name stands for one, which makes the last table
    // we"ird.
    server.exec(
        "CREATE TABLE \"Orders\" (id int, customer_id int, amount numeric);"
        "CREATE TABLE \"Customers\" (id int, region_id int);"
        "CREATE TABLE \"Regions\" (id int, region_name text);"
        "CREATE TABLE \"we\"\"ird\" (id int, \"Orders_id\" int);");
    auto engine = PostgresEngine::connect({"127.0.0.1", static_cast<std::uint16_t>(server.port()), "postgres",
                                           PgServer::kUser, PgServer::kPassword, "disable"});
    ASSERT_TRUE(engine) << engine.error().message();
    auto schema = (*engine)->fetch_schema();
    ASSERT_TRUE(schema) << schema.error().message();

    EvidenceRequest request{.question = "orders amount by region", .schema_json = records::serialize_schema_info(*schema)};
    // Pinning puts Regions in the pack whatever the question matches, which fixes the far end of
    // the path.
    request.pinned_tables = {"Regions"};
    EvidencePack pack = build_schema_evidence(request);

    const ScoredNode* bridge = nullptr;
    std::set<std::string> labels;
    for (const ScoredNode& n : pack.nodes) {
        labels.insert(n.node.label);
        // Customers and customers are two nodes here: the table as the schema writes it, and the
        // lower-case middle step of the path from Orders to Regions. The search is by exact id, so
        // it finds the second.
        if (n.node.node.id == "customers") bridge = &n;
    }
    EXPECT_TRUE(labels.contains("Orders") && labels.contains("Regions") && labels.contains("Customers") &&
                labels.contains("we\"ird"))
        << serialize_evidence_pack(pack);
    ASSERT_NE(bridge, nullptr) << serialize_evidence_pack(pack);
    EXPECT_EQ(to_json_text(bridge->node.attributes), R"({"lineage_bridge_for":["Orders","Regions"]})");

    std::set<std::string> soft;
    for (const GraphEdge& e : pack.edges)
        if (e.kind == GraphEdgeKind::SoftFk) soft.insert(e.from.id + "->" + e.to.id);
    // Inferred edges keep the schema's spelling at both ends, even for the name with a quote in
    // it.
    EXPECT_TRUE(soft.contains("Orders->Customers")) << serialize_evidence_pack(pack);
    EXPECT_TRUE(soft.contains("Customers->Regions"));
    EXPECT_TRUE(soft.contains("we\"ird->Orders"));
    // The path line in the summary is in lower case, unlike the edges above.
    EXPECT_NE(pack.schema_summary.find("- orders \u2192 customers \u2192 regions (orders.customer_id = customers.id; "
                                       "customers.region_id = regions.id)\n"),
              std::string::npos)
        << pack.schema_summary;
}

}  // namespace
}  // namespace korvu
