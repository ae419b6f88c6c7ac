// The evidence builder over the schema that a folder of Parquet files gives.
#include <gtest/gtest.h>

#include <duckdb.h>

#include "app/evidence/evidence.hpp"
#include "app/records/engine_forms.hpp"
#include "query_engine/local_files.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu {
namespace {

// Parquet files carry no foreign keys, so each join expected here has to be worked out from column
// names such as customer_id. The data takes the whole route: files on disk, engine tables, fetched
// schema, JSON text, evidence pack.
TEST(EvidenceOverFolder, InferredKeysJoinTheFolderTables) {
    testing::TempDir dir;
    duckdb_database db;
    duckdb_connection conn;
    ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &conn), DuckDBSuccess);
    for (const std::string& select :
         {std::string("SELECT range AS id, range % 7 AS customer_id, range * 1.5 AS amount FROM range(20)) TO 'orders"),
          std::string("SELECT range AS id, range % 3 AS region_id, 'c' AS name FROM range(7)) TO 'customers"),
          std::string("SELECT range AS id, 'r' AS region_name FROM range(3)) TO 'regions"),
          std::string("SELECT range AS id, range % 20 AS order_id, 2 AS qty FROM range(40)) TO 'order_items")}) {
        std::string sql = "COPY (" + select;
        // The path goes in after the last quote because some selects hold quotes of their own,
        // such as 'c'. For orders the statement ends as TO '<dir>/orders.parquet' (FORMAT
        // parquet); joining with "" supplies the trailing separator.
        sql.insert(sql.rfind('\'') + 1, (dir.path() / "").string());
        sql += ".parquet' (FORMAT parquet)";
        duckdb_result r;
        ASSERT_EQ(duckdb_query(conn, sql.c_str(), &r), DuckDBSuccess) << sql;
        duckdb_destroy_result(&r);
    }
    // This in-memory database serves just to write the files. It is closed before the engine under
    // test opens the folder.
    duckdb_disconnect(&conn);
    duckdb_close(&db);

    auto engine = LocalFilesEngine::create(dir.path().string());
    ASSERT_TRUE(engine);
    ASSERT_TRUE((*engine)->load_tables());
    auto schema = (*engine)->fetch_schema();
    ASSERT_TRUE(schema) << schema.error().message();

    EvidenceRequest request{.question = "order items amount by region", .schema_json = records::serialize_schema_info(*schema)};
    // The dataset has no table binding, so its edge to the orders table must come from its name.
    request.catalog_entries = {{"ds_orders", "orders", "gold", "file:///orders.parquet", std::nullopt}};
    EvidencePack pack = build_schema_evidence(request);

    std::set<std::string> tables;
    for (const ScoredNode& n : pack.nodes)
        if (n.node.node.kind == GraphNodeKind::Table) tables.insert(n.node.label);
    EXPECT_EQ(tables, (std::set<std::string>{"customers", "order_items", "orders", "regions"}));

    std::set<std::string> soft;
    // Weight 0.75 marks the inferred keys; edges added for a lineage path weigh 0.7 and are left
    // out. 0.75 is exact in binary, so == is reliable.
    for (const GraphEdge& e : pack.edges)
        if (e.kind == GraphEdgeKind::SoftFk && e.weight == 0.75f) soft.insert(e.from.id + "->" + e.to.id);
    EXPECT_EQ(soft, (std::set<std::string>{"orders->customers", "customers->regions", "order_items->orders"}));
    EXPECT_NE(pack.schema_summary.find("- orders \u2192 customers \u2192 regions (orders.customer_id = customers.id; "
                                       "customers.region_id = regions.id)\n"),
              std::string::npos)
        << pack.schema_summary;
    // The expected text stops before the edge's weight and payload, hence the unclosed brace.
    EXPECT_NE(serialize_evidence_pack(pack).find(
                  R"({"kind":"pipeline_produces","from":{"kind":"catalog_dataset","id":"ds_orders"},"to":{"kind":"table","id":"orders"})"),
              std::string::npos);
}

}  // namespace
}  // namespace korvu
