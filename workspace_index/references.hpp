#pragma once
// Reference checks of a loaded semantic layer: joins to entities that do not
// exist, join keys missing from the entity's attributes, and metrics or
// dimensions whose related entity is not declared. The checks only report;
// the layer is never changed or refused. Names compare byte for byte.
#include <vector>

#include "app/records/answer_forms.hpp"
#include "workspace_index/loader.hpp"

namespace korvu::index {

//! The findings: entity findings first (joins of one entity in list order),
//! then metric, then dimension findings; within a kind, the layer's order.
std::vector<SemanticValidationIssue> check_semantic_references(const SemanticLayer& layer);

//! The same findings as the validation report of a loaded workspace.
SemanticValidationReport validate_semantic_layer(const SemanticLayer& layer);

}  // namespace korvu::index
