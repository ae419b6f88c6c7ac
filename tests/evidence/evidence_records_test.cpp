/*
 * Pins down the exact JSON text of an evidence pack, in compact and indented form. Packs are built
 * by hand, without running the builder, so a failure here points at the encoders. The text is
 * compared as a string, which makes member order, number form and the treatment of absent values
 * part of what is checked. Scores derived from retrieval reasons and the string keys of graph
 * nodes are checked beside it.
 */
#include "app/evidence/evidence_records.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace korvu {
namespace {

// The pruned schema is written as a JSON string, not as a nested object, so its quotes are
// escaped. The sketch and frequency maps are left out while they are empty.
TEST(EvidenceRecords, EmptyPackWritesOnlyTheAlwaysMembers) {
    EvidencePack pack{.query = "q", .pruned_schema_json = R"({"tables":[]})", .schema_summary = "s"};
    EXPECT_EQ(serialize_evidence_pack(pack),
              R"({"query":"q","nodes":[],"edges":[],"pruned_schema_json":"{\"tables\":[]}","schema_summary":"s","dropped_tables":[]})");
    EXPECT_EQ(serialize_evidence_pack_pretty(pack),
              "{\n  \"query\": \"q\",\n  \"nodes\": [],\n  \"edges\": [],\n  \"pruned_schema_json\": "
              "\"{\\\"tables\\\":[]}\",\n  \"schema_summary\": \"s\",\n  \"dropped_tables\": []\n}");

    pack.column_freqs["orders"] = {records::ColumnFreqSummary{.column = "status"}};
    // Taking the text from dropped_tables to its end also shows that column_freqs comes last and
    // that the empty sketch map is still absent.
    EXPECT_EQ(serialize_evidence_pack(pack).substr(serialize_evidence_pack(pack).find("\"dropped_tables\"")),
              R"("dropped_tables":[],"column_freqs":{"orders":[{"column":"status","top_values":[],"skew_ratio":0.0,"total_count":0,"null_count":0}]}})");
}

TEST(EvidenceRecords, ReasonsScoresAndMapsHaveTheirForms) {
    struct Case {
        RetrievalReason reason;
        std::string json;
        float base;
    };
    // Lexical and embedding reasons score what they carry, and the other kinds have fixed bases. A
    // hop decays as 0.7 to the power of its count, so three hops give about 0.343.
    const std::vector<Case> cases = {
        {RetrievalReason::pinned(), R"({"kind":"pinned"})", 1.0f},
        {RetrievalReason::lexical(0.25f), R"({"kind":"lexical_match","score":0.25})", 0.25f},
        {RetrievalReason::embedding(0.7f), R"({"kind":"embedding_match","score":0.7})", 0.7f},
        {RetrievalReason::lineage_hop("orders", 3), R"({"kind":"lineage_hop","from":"orders","hops":3})",
         std::pow(0.7f, 3.0f)},
        {RetrievalReason::catalog_registered(), R"({"kind":"catalog_registered"})", 0.6f},
        {RetrievalReason::inferred_fk_neighbor("customer_id"),
         R"({"kind":"inferred_fk_neighbor","via_column":"customer_id"})", 0.5f},
        {RetrievalReason::fallback(), R"({"kind":"fallback"})", 0.1f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_json_text(encode_retrieval_reason(c.reason)), c.json);
        EXPECT_EQ(c.reason.base_score(), c.base) << c.json;
    }

    // z is set before a and must stay first, since attributes keep insertion order. The column
    // maps below are sorted by table instead: customers precedes orders although it is added
    // later.
    Json attributes = Json::object();
    attributes["z"] = 1;
    attributes["a"] = 2;
    EvidencePack pack{.query = "q"};
    pack.nodes.push_back({{{GraphNodeKind::PipelineRun, "r1"}, "run", attributes}, 1.0f, {}});
    // JSON has no NaN, so a NaN score or edge weight is written as null.
    pack.nodes.push_back({{{GraphNodeKind::Table, "t"}, "t", Json::object()}, NAN, {}});
    pack.edges.push_back({GraphEdgeKind::SoftFk, {GraphNodeKind::Table, "a"}, {GraphNodeKind::Table, "b"}, NAN,
                          Json::object()});
    pack.column_sketches["orders"] = {records::ColumnSketchSummary{.column = "id", .total_count = 2}};
    // A table with an empty list still gets its member; just a wholly empty map is omitted.
    pack.column_sketches["customers"] = {};
    std::string text = serialize_evidence_pack(pack);
    EXPECT_NE(text.find(R"({"node":{"node":{"kind":"pipeline_run","id":"r1"},"label":"run","attributes":{"z":1,"a":2}},"score":1.0,"reasons":[]})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("score":null)"), std::string::npos);
    EXPECT_NE(text.find(R"({"kind":"soft_fk","from":{"kind":"table","id":"a"},"to":{"kind":"table","id":"b"},"weight":null,"payload":{}})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("column_sketches":{"customers":[],"orders":[{"column":"id","ndv_estimate":0,"null_count":0,"total_count":2,"null_freq":0.0}]}})"),
              std::string::npos)
        << text;
    // Node keys use shorter prefixes than the JSON kinds: dataset for catalog_dataset, and run for
    // pipeline_run.
    EXPECT_EQ(node_key({GraphNodeKind::CatalogDataset, "ds_orders"}), "dataset:ds_orders");
    EXPECT_EQ(node_key({GraphNodeKind::PipelineRun, "r"}), "run:r");
}

}  // namespace
}  // namespace korvu
