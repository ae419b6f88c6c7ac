#pragma once
// The scored part of the workspace graph that the schema evidence builder
// picks for one question, and its two JSON layouts: compact (stored packs)
// and pretty (the MCP tool's answer). Nodes and edges are the graph records
// of the catalog and schema graph views.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/bundle_forms.hpp"
#include "app/records/column_sketch.hpp"
#include "common/json.hpp"

namespace korvu {

//! The prefix of a node key ("table", "dataset", "pipeline", "run", ...);
//! not part of any JSON form.
std::string_view key_prefix(GraphNodeKind kind);
//! "<prefix>:<id>", compared exactly.
std::string node_key(const GraphNodeRef& ref);

//! Why a node was retrieved; the fields beside `kind` belong to one variant each.
struct RetrievalReason {
    enum class Kind : std::uint8_t {
        Pinned,
        LexicalMatch,
        EmbeddingMatch,
        LineageHop,
        CatalogRegistered,
        InferredFkNeighbor,
        Fallback
    };
    Kind kind = Kind::Fallback;
    float score = 0;         //!< lexical and embedding match
    std::string from;        //!< lineage hop: where the walk started
    std::uint32_t hops = 0;  //!< lineage hop
    std::string via_column;  //!< inferred foreign-key neighbour

    static RetrievalReason pinned() { return {Kind::Pinned, 0, {}, 0, {}}; }
    static RetrievalReason lexical(float s) { return {Kind::LexicalMatch, s, {}, 0, {}}; }
    static RetrievalReason embedding(float s) { return {Kind::EmbeddingMatch, s, {}, 0, {}}; }
    static RetrievalReason lineage_hop(std::string from, std::uint32_t hops) {
        return {Kind::LineageHop, 0, std::move(from), hops, {}};
    }
    static RetrievalReason catalog_registered() { return {Kind::CatalogRegistered, 0, {}, 0, {}}; }
    static RetrievalReason inferred_fk_neighbor(std::string via) { return {Kind::InferredFkNeighbor, 0, {}, 0, std::move(via)}; }
    static RetrievalReason fallback() { return {Kind::Fallback, 0, {}, 0, {}}; }

    //! The score a node starts with when this is its first reason.
    float base_score() const;
};

struct ScoredNode {
    LabelledNode node;
    float score = 0;
    std::vector<RetrievalReason> reasons;  //!< in the order they were added

    bool has_reason(RetrievalReason::Kind kind) const;
};

using ColumnSketchMap = std::map<std::string, std::vector<records::ColumnSketchSummary>>;
using ColumnFreqMap = std::map<std::string, std::vector<records::ColumnFreqSummary>>;

struct EvidencePack {
    std::string query;
    std::vector<ScoredNode> nodes;
    std::vector<GraphEdge> edges;
    std::string pruned_schema_json;  //!< written as one JSON string
    std::string schema_summary;
    std::vector<std::string> dropped_tables;
    ColumnSketchMap column_sketches;  //!< written only when not empty
    ColumnFreqMap column_freqs;       //!< written only when not empty
};

Json encode_retrieval_reason(const RetrievalReason& reason);
Json encode_scored_node(const ScoredNode& node);
Json encode_evidence_pack(const EvidencePack& pack);

//! No white space at all.
std::string serialize_evidence_pack(const EvidencePack& pack);
//! Two spaces per level, one member or element per line.
std::string serialize_evidence_pack_pretty(const EvidencePack& pack);

}  // namespace korvu
