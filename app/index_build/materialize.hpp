#pragma once
// Fills the workspace index: one document per catalog dataset and per
// semantic entity, metric or dimension, embedded in batches of 64 when new or
// changed (the source hash decides), plus the datasets' tags. Nothing is ever
// deleted here.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/documents/index_documents.hpp"
#include "app/records/answer_forms.hpp"
#include "common/result.hpp"

namespace korvu::index {

//! One vector per text, in order, or an error.
using Embedder = std::function<Result<std::vector<std::vector<float>>>(const std::vector<std::string>& texts)>;

inline constexpr std::size_t kEmbedBatchSize = 64;
inline constexpr const char* kActiveModelKey = "index.active_embedding_model";
inline constexpr const char* kDefaultEmbeddingModel = "bge-small-en-v1.5";

//! The stored active model, or the default when there is none or the read fails.
std::string active_model_id(const KnowledgeBase& kb);

//! Builds, compares, embeds and writes the workspace's documents. Fails only
//! when the dataset listing or the stale query fails.
Result<IndexRebuildStats> materialize_workspace_index(const KnowledgeBase& kb, IndexDocStore& store,
                                                      const Embedder& embedder, std::string_view workspace_id);

//! The rebuild with the active model's local embedder on the knowledge base's
//! own document store; "unknown embedding model id: {}" for another model.
Result<IndexRebuildStats> rebuild_index_with_active_model(const KnowledgeBase& kb, std::string_view workspace_id);

}  // namespace korvu::index
