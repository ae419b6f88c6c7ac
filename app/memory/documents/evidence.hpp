#pragma once
// Reads of the workspace index's manifest of semantic-layer objects.
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/documents/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The workspace's manifest rows ordered by kind, then name (byte order).
Result<std::vector<SemanticManifestRow>> list_manifest_rows(const KnowledgeBase& kb, std::string_view workspace_id);

}  // namespace korvu
