#pragma once
// What the model should know about the governed workspace, gathered into one
// record: the catalog summary, the schema with its signature, the listed
// datasets and the corpus snippets retrieved for the goal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct RagSnippetView {
    std::string source_kind;
    std::string source_ref;
    std::string text;
    double score = 0;
};

struct ContextBundle {
    std::string catalog_summary;
    std::string schema_json;       //!< as passed in, not re-serialised
    std::string schema_signature;  //!< SHA-256 of `schema_json`, lower-case hex
    std::vector<std::string> dataset_ids;
    std::vector<RagSnippetView> rag_snippets;
    std::string assembled_at_iso;
};

//! Reseeds the corpus from the schema, summarises the catalog (48 newest
//! datasets, 24 newest promotions, 16 newest facts of the active workspace),
//! signs the schema and retrieves snippets for the trimmed RAG query, else the
//! trimmed goal. Fails with "rag seed: ...", "catalog: ..." or "rag_search: ...".
Result<ContextBundle> assemble_agent_context(const KnowledgeBase& kb, const std::optional<std::string>& goal,
                                             const std::optional<std::string>& rag_query, const std::string& schema_json,
                                             std::int64_t rag_top_k);

Json serialize_context_bundle(const ContextBundle& bundle);
std::string to_json_string_context_bundle(const ContextBundle& bundle);
//! SHA-256 of the compact text form.
std::string hash_context_bundle(const ContextBundle& bundle);
//! The "context_assembled" event payload.
std::string context_assembled_payload(const ContextBundle& bundle, const std::string& hash);

}  // namespace korvu
