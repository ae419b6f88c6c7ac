/*
 * Turns a scored evidence pack into JSON text and supplies the keys and starting scores of its
 * nodes. Encoding nests: the pack encoder calls the node encoder, which calls the reason encoder,
 * and both serializers start from that one tree, so a member added there reaches both layouts. The
 * functions share no state and only read their arguments.
 */
#include "app/evidence/evidence_records.hpp"

#include <cmath>

#include "app/records/json_writer.hpp"
#include "app/records/record.hpp"

namespace korvu {

// The prefixes are all different, so equal ids of two kinds still give different node keys. A
// value outside the enumerators yields an empty prefix.
std::string_view key_prefix(GraphNodeKind kind) {
    switch (kind) {
        case GraphNodeKind::Table: return "table";
        case GraphNodeKind::Column: return "column";
        case GraphNodeKind::CatalogDataset: return "dataset";
        case GraphNodeKind::Pipeline: return "pipeline";
        case GraphNodeKind::PipelineRun: return "run";
        case GraphNodeKind::DqRule: return "dq_rule";
        case GraphNodeKind::RunTarget: return "run_target";
        case GraphNodeKind::SinkProfile: return "sink_profile";
    }
    return "";
}

// A table with id `orders` becomes `table:orders`. No prefix holds a colon, so the first one ends
// the prefix even when the id has colons of its own.
std::string node_key(const GraphNodeRef& ref) {
    std::string key(key_prefix(ref.kind));
    key += ':';
    key += ref.id;
    return key;
}

float RetrievalReason::base_score() const {
    switch (kind) {
        case Kind::Pinned: return 1.0f;
        case Kind::LexicalMatch:
        case Kind::EmbeddingMatch: return score;
        // Decays with distance: 0 hops give 1.0, one 0.7, two 0.49, three about 0.34. From two
        // hops on, a node starts below an inferred-key neighbour's 0.5.
        case Kind::LineageHop: return std::pow(0.7f, static_cast<float>(hops));
        case Kind::CatalogRegistered: return 0.6f;
        case Kind::InferredFkNeighbor: return 0.5f;
        case Kind::Fallback: return 0.1f;
    }
    return 0.0f;
}

bool ScoredNode::has_reason(RetrievalReason::Kind kind) const {
    for (const RetrievalReason& r : reasons)
        if (r.kind == kind) return true;
    return false;
}

// Writes just the fields that belong to the reason's kind; a `hops` set on a pinned reason, say,
// is lost.
Json encode_retrieval_reason(const RetrievalReason& reason) {
    using K = RetrievalReason::Kind;
    Json out = Json::object();
    switch (reason.kind) {
        case K::Pinned: out["kind"] = "pinned"; break;
        case K::LexicalMatch:
            out["kind"] = "lexical_match";
            out["score"] = records::encode(reason.score);
            break;
        case K::EmbeddingMatch:
            out["kind"] = "embedding_match";
            out["score"] = records::encode(reason.score);
            break;
        case K::LineageHop:
            out["kind"] = "lineage_hop";
            out["from"] = reason.from;
            out["hops"] = reason.hops;
            break;
        case K::CatalogRegistered: out["kind"] = "catalog_registered"; break;
        case K::InferredFkNeighbor:
            out["kind"] = "inferred_fk_neighbor";
            out["via_column"] = reason.via_column;
            break;
        case K::Fallback: out["kind"] = "fallback"; break;
    }
    return out;
}

Json encode_scored_node(const ScoredNode& node) {
    Json out = Json::object();
    out["node"] = records::encode(node.node);
    // Written as stored, not recomputed from the reasons.
    out["score"] = records::encode(node.score);
    Json reasons = Json::array();
    for (const RetrievalReason& r : node.reasons) reasons.push_back(encode_retrieval_reason(r));
    out["reasons"] = std::move(reasons);
    return out;
}

Json encode_evidence_pack(const EvidencePack& pack) {
    Json out = Json::object();
    out["query"] = pack.query;
    Json nodes = Json::array();
    for (const ScoredNode& n : pack.nodes) nodes.push_back(encode_scored_node(n));
    out["nodes"] = std::move(nodes);
    out["edges"] = records::encode(pack.edges);
    // Already JSON text, so it lands as an escaped string and a reader must parse it a second
    // time.
    out["pruned_schema_json"] = pack.pruned_schema_json;
    out["schema_summary"] = pack.schema_summary;
    out["dropped_tables"] = records::encode(pack.dropped_tables);
    // With no sketches the key is absent, not an empty object, so readers must accept its absence.
    if (!pack.column_sketches.empty()) out["column_sketches"] = records::encode(pack.column_sketches);
    if (!pack.column_freqs.empty()) out["column_freqs"] = records::encode(pack.column_freqs);
    return out;
}

std::string serialize_evidence_pack(const EvidencePack& pack) { return to_json_text(encode_evidence_pack(pack)); }

std::string serialize_evidence_pack_pretty(const EvidencePack& pack) {
    return records::to_json_text_pretty(encode_evidence_pack(pack));
}

}  // namespace korvu
