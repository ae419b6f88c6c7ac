#pragma once
// Counts over the stores that ground a workspace's answers (evidence-pack
// cache, column sketches, content-root history) and the cache's clearing.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "common/result.hpp"

namespace korvu {

Result<std::int64_t> count_evidence_cache_entries(const KnowledgeBase& kb, std::string_view workspace_id);
//! Removes the workspace's cached evidence packs; answers how many went.
Result<std::uint64_t> clear_evidence_cache(const KnowledgeBase& kb, std::string_view workspace_id);
//! The `computed_at` (Unix milliseconds) of the workspace's newest content
//! root, none when it has none.
Result<std::optional<std::int64_t>> last_root_computed_at(const KnowledgeBase& kb, std::string_view workspace_id);
Result<std::uint64_t> count_column_sketches(const KnowledgeBase& kb, std::string_view workspace_id);

//! The four 32-byte digests of one recomputation of a workspace's content roots.
struct WorkspaceRootDigests {
    std::vector<std::uint8_t> semantic_root;
    std::vector<std::uint8_t> catalog_root;
    std::vector<std::uint8_t> index_meta;
    std::vector<std::uint8_t> root;
};
//! Records the roots as computed at `computed_at` (Unix milliseconds): two
//! recomputations within one second keep both rows; the same millisecond
//! replaces.
Result<void> record_workspace_roots(const KnowledgeBase& kb, std::string_view workspace_id,
                                    const WorkspaceRootDigests& roots, std::int64_t computed_at);

}  // namespace korvu
