/*
 * Translates two callers' requests into the evidence builder's own request, and its pack back into
 * the form each caller expects. Both functions follow the same path: fill the request, move it
 * into build_schema_evidence, reshape the result. One passes a schema object and gets nodes and
 * edges as JSON; the other passes schema text and gets a short node list beside the whole encoded
 * pack.
 */
#include "app/commands/evidence_seams.hpp"

#include "app/evidence/evidence.hpp"

namespace korvu {

llm::EvidencePack sql_schema_evidence(const llm::EvidenceRequest& request) {
    EvidenceRequest ask;
    ask.question = request.query;
    ask.schema = request.schema;
    ask.synonyms = request.synonyms;
    // Tables the semantic layer names are the ones the user's own vocabulary
    // is about: they lead the pack whatever the question's words.
    ask.pinned_tables = request.semantic_tables;
    ask.catalog_entries.reserve(request.catalog.size());
    // The five values are matched by position, so their order must follow the entry's fields.
    for (const auto& c : request.catalog)
        ask.catalog_entries.push_back({c.dataset_id, c.name, c.layer, c.sink_uri, c.engine_table_binding});
    const EvidencePack pack = build_schema_evidence(std::move(ask));

    // Only nodes and edges are taken from the encoded form; the rest is copied from the pack
    // itself.
    Json encoded = encode_evidence_pack(pack);
    llm::EvidencePack out;
    out.query = pack.query;
    out.nodes = std::move(encoded["nodes"]);
    out.edges = std::move(encoded["edges"]);
    out.pruned_schema_json = pack.pruned_schema_json;
    out.schema_summary = pack.schema_summary;
    out.dropped_tables = pack.dropped_tables;
    return out;
}

llm::SchemaEvidence draft_schema_evidence(const llm::SchemaEvidenceRequest& request) {
    EvidenceRequest ask;
    ask.question = request.query;
    ask.schema_json = request.schema_json;
    ask.pinned_tables = request.pinned_tables;
    ask.catalog_entries.reserve(request.datasets.size());
    for (const auto& d : request.datasets)
        ask.catalog_entries.push_back({d.dataset_id, d.name, d.layer, d.sink_uri, d.engine_table_binding});
    const EvidencePack pack = build_schema_evidence(std::move(ask));

    llm::SchemaEvidence out;
    // Nodes of other kinds are left out of this list but not removed from the pack encoded below.
    // Pack order is kept, and only datasets carry an id.
    for (const ScoredNode& n : pack.nodes) {
        const GraphNodeRef& ref = n.node.node;
        if (ref.kind == GraphNodeKind::Table) out.nodes.push_back({"table", n.node.label, ""});
        else if (ref.kind == GraphNodeKind::CatalogDataset) out.nodes.push_back({"dataset", n.node.label, ref.id});
    }
    out.pruned_schema_json = pack.pruned_schema_json;
    out.pack = encode_evidence_pack(pack);
    return out;
}

}  // namespace korvu
