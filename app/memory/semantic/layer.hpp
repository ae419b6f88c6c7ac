#pragma once
// The semantic layer of one schema signature: entities, metrics, joins,
// synonyms and policy bindings, read together as one snapshot.
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/operator/rows.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "app/util/result.hpp"

namespace korvu {

//! The stored layer of one signature. Each list is in byte order of its keys:
//! entities, metrics by `name`; joins by `left_table`, then `right_table`;
//! synonyms by `term`; policy bindings by `table_name`, then `column_name`.
struct SemanticLayerSnapshot {
    std::string schema_signature;
    std::vector<SemanticEntityRow> entities;
    std::vector<SemanticMetricRow> metrics;
    std::vector<SemanticJoinRow> joins;
    std::vector<SemanticSynonymRow> synonyms;
    std::vector<SemanticPolicyBindingRow> policy_bindings;
};

//! Reads the layer of `schema_signature` (matched exactly, case included). A
//! signature without rows gives five empty lists. The five reads are separate
//! statements, not one transaction; any failing read fails the whole load.
Result<SemanticLayerSnapshot> load_semantic_layer(const KnowledgeBase& kb, std::string_view schema_signature);

}  // namespace korvu
