#pragma once
// Preparing text for retrieval: fixed-length chunks, the embedding models this
// build knows, and the tags and texts of records that go into the indexes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct TextChunk {
    std::uint64_t index = 0;
    std::string text;
};

//! Pieces of max(max_chars, 64) characters (at most 8,192) of the trimmed text;
//! blank pieces are dropped and take no number.
std::vector<TextChunk> chunk_text(std::string_view text, std::uint64_t max_chars);

struct KnownEmbeddingModel {
    std::string model_id;
    std::uint64_t dim = 0;
    std::uint32_t approx_mb = 0;
    bool initialized = false;

    Json to_json() const;
};

//! The embedder of a known model. This build carries no local embedding runtime:
//! embedding always fails with kLocalEmbeddingDisabled.
struct LocalEmbeddingAdapter {
    std::string model_id;
    std::string revision = "1";
    std::uint64_t dim = 0;
    bool initialized = false;

    Result<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) const;
};

inline constexpr const char* kLocalEmbeddingDisabled = "local embedding is disabled in this build";

//! "bge-base-en-v1.5" (768) and "bge-small-en-v1.5" (384); else
//! "unknown embedding model id: <id>".
Result<LocalEmbeddingAdapter> resolve_embedding_model(std::string_view model_id);

//! "layer:<layer>" when the layer is not empty, then the trimmed non-empty
//! strings of the tags JSON array.
std::vector<std::string> index_doc_tags(std::string_view layer, std::string_view tags_json);

//! "<name> severity=<severity> [scope=..] [<expectation>] [column=..]...".
std::string dq_rule_embedding_text(std::string_view name, std::string_view rule_json, std::string_view severity);

}  // namespace korvu
