#pragma once
// The semantic layer of one schema signature: entities, metrics, joins,
// synonyms and policy bindings, read together as one snapshot.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/operator/rows.hpp"
#include "app/memory/semantic/layer_rows.hpp"
#include "common/result.hpp"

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

namespace korvu {

// Upserts of one record each. The identifier is the only conflict target, so
// a clash with a table's UNIQUE rule fails the statement instead of turning
// into an update; the write and its read-back run in one transaction, so the
// row answered is the row written.

Result<SemanticEntityRow> upsert_semantic_entity(const KnowledgeBase& kb, const SemanticEntityRow& row);
Result<SemanticMetricRow> upsert_semantic_metric(const KnowledgeBase& kb, const SemanticMetricRow& row);
Result<SemanticJoinRow> upsert_semantic_join(const KnowledgeBase& kb, const SemanticJoinRow& row);
Result<SemanticSynonymRow> upsert_semantic_synonym(const KnowledgeBase& kb, const SemanticSynonymRow& row);
Result<SemanticPolicyBindingRow> upsert_semantic_policy_binding(const KnowledgeBase& kb,
                                                                const SemanticPolicyBindingRow& row);

//! The five tables of the layer, each keyed by its own identifier column.
enum class SemanticRecordKind { Entity, Metric, Join, Synonym, PolicyBinding };

//! Deletes the record of `kind` with that identifier (compared exactly) and
//! answers how many rows went: 1 or 0.
Result<std::uint64_t> delete_semantic_record(const KnowledgeBase& kb, SemanticRecordKind kind, std::string_view id);

}  // namespace korvu
