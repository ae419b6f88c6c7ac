#pragma once
// Look-ups in the semantic layer of one schema signature.
#include <optional>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The signature's metric named `name`, ASCII letter case ignored; when two
//! names differ only in case, whichever the database yields first.
Result<std::optional<SemanticMetricRow>> find_semantic_metric(const KnowledgeBase& kb,
                                                              std::string_view schema_signature,
                                                              std::string_view name);

}  // namespace korvu
