#pragma once
// Look-ups in the semantic layer of one schema signature, and the stored data
// profile.
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/semantic/layer_rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The signature's metric named `name`, ASCII letter case ignored; when two
//! names differ only in case, whichever the database yields first.
Result<std::optional<SemanticMetricRow>> find_semantic_metric(const KnowledgeBase& kb,
                                                              std::string_view schema_signature,
                                                              std::string_view name);

//! The stored data profile's text whatever schema it was made for, or none.
Result<std::optional<std::string>> get_stored_data_profile(const KnowledgeBase& kb);

}  // namespace korvu
