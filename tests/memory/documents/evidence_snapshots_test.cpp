// Evidence-pack snapshots and the NL-to-SQL evaluation case listing.
#include "app/memory/documents/evidence_snapshots.hpp"
#include "app/memory/llm/evaluations.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

class EvidenceSnapshots : public testing::KbTest {};

// The second insert under the same id must renew every column, including the creation time,
// whereas an artifact keeps its creation time when upserted again.
TEST_F(EvidenceSnapshots, SameIdReplacesTheWholeRow) {
    Json first = Json::parse(R"({"query":"revenue by region","tables":[]})");
    Json second = Json::parse(R"({"query":"orders per day","tables":[{"name":"orders"}]})");
    ASSERT_TRUE(insert_evidence_pack_snapshot(*kb, "eps_sql_1", "generate_sql:1", "generate_sql", first));
    // Moves the creation time back so that the last check can tell a renewed value from a kept
    // one.
    exec("UPDATE evidence_pack_snapshots SET created_at = '2000-01-01 00:00:00'");
    ASSERT_TRUE(insert_evidence_pack_snapshot(*kb, "eps_sql_1", "generate_sql:2", "generate_sql", second));
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_pack_snapshots"), 1);
    EXPECT_EQ(text("SELECT call_id FROM evidence_pack_snapshots"), "generate_sql:2");
    // No query is passed as an argument; the column is filled from the "query" field inside the
    // pack.
    EXPECT_EQ(text("SELECT query FROM evidence_pack_snapshots"), "orders per day");
    // The pack is stored as compact JSON with its keys in this order, and the comparison is on the
    // exact text.
    EXPECT_EQ(text("SELECT pack_json FROM evidence_pack_snapshots"),
              R"({"query":"orders per day","tables":[{"name":"orders"}]})");
    EXPECT_NE(text("SELECT created_at FROM evidence_pack_snapshots"), "2000-01-01 00:00:00");
}

TEST_F(EvidenceSnapshots, EvalCasesListOldestFirstWithAllColumns) {
    // The newer case is inserted first, so a listing in insertion order would fail the checks
    // below.
    exec("INSERT INTO nl_sql_eval_cases (case_id, question, schema_signature, expected_sql, category, created_at) "
         "VALUES ('b', 'q2', 's', 'SELECT 2', 'general', '2024-02-01 00:00:00'), "
         "('a', 'q1', 's', 'SELECT 1', 'joins', '2024-01-01 00:00:00')");
    auto cases = list_nl_sql_eval_cases(*kb);
    ASSERT_TRUE(cases) << cases.error().message();
    ASSERT_EQ(cases->size(), 2u);
    EXPECT_EQ((*cases)[0].case_id, "a");
    EXPECT_EQ((*cases)[0].category, "joins");
    EXPECT_EQ((*cases)[0].expected_sql, "SELECT 1");
    EXPECT_EQ((*cases)[0].created_at, "2024-01-01 00:00:00");
    EXPECT_EQ((*cases)[1].case_id, "b");
}

}  // namespace
}  // namespace korvu
